// The speech grant in real WebKit views: the cockpit's own page gets the
// microphone without a prompt; the cockpit on another origin, a portal
// webview and every other kind of request are refused.

#include "page_test.h"

#include "devserver/server.h"
#include "framework/env.h"
#include "framework/gtk/gtk_app.h"
#include "input/services.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace input_test {
namespace {

using namespace std::chrono_literals;
using fw::Json;

class SpeechGrantTest : public fw::gtk::test::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    auto port = server_.start(0);
    ASSERT_TRUE(port) << port.error();
    env_ = std::make_unique<fw::ScopedEnv>(std::map<std::string, std::string>{
        {"ZAV_COCKPIT_URL", url("127.0.0.1", "/")},
        {"ZAV_EVIDENCE_DIR", data_dir_ + "/evidence"},
    });
    start_main(base_spec());
  }
  void TearDown() override {
    PageTest::TearDown();
    env_.reset();
  }

  std::string url(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(server_.port()) + path;
  }

  // A view on the page, with the engine's stand-in microphone and camera, so
  // a request reaches the permission decision on a machine without devices.
  std::shared_ptr<fw::Webview> open(const std::string& label, const std::string& address) {
    auto v = view(*main_, label, address, {0, 0, 400, 300});
    if (!v) return v;
    WebKitSettings* s = webkit_web_view_get_settings(fw::gtk::native_view(*v));
    g_object_set(s, "enable-mock-capture-devices", TRUE, "enable-media-stream", TRUE, nullptr);
    EXPECT_TRUE(wait_loaded(*v));
    return v;
  }

  // What the page learned of a request: "granted" or the error's name.
  std::string ask(fw::Webview& v, const std::string& request) {
    auto started = eval(
        v, "window.__asked = ''; " + request +
               ".then(function () { window.__asked = 'granted'; },"
               "      function (e) { window.__asked = e && e.name ? e.name : 'denied'; }); true");
    EXPECT_TRUE(started) << started.error();
    EXPECT_TRUE(wait_true(v, "window.__asked !== ''"));
    auto r = eval(v, "window.__asked");
    return r && r->is_string() ? r->get<std::string>() : std::string("(none)");
  }

  static constexpr const char* kMicrophone = "navigator.mediaDevices.getUserMedia({audio: true})";
  static constexpr const char* kCamera = "navigator.mediaDevices.getUserMedia({video: true})";

  devserver::Server server_;
  std::unique_ptr<fw::ScopedEnv> env_;
};

TEST_F(SpeechGrantTest, TheCockpitOriginGetsTheMicrophoneAndNothingElse) {
  auto cockpit = open("cockpit", url("127.0.0.1", "/pin/human"));
  auto portal = open("carrier_fg", url("127.0.0.1", "/pin/human"));
  ASSERT_NE(cockpit, nullptr);
  ASSERT_NE(portal, nullptr);
  input::grant_speech_recognition(*app_);

  EXPECT_EQ(ask(*cockpit, kMicrophone), "granted");
  EXPECT_EQ(ask(*cockpit, kCamera), "NotAllowedError");
  EXPECT_EQ(ask(*portal, kMicrophone), "NotAllowedError");
}

TEST_F(SpeechGrantTest, TheCockpitOnAnotherOriginIsRefused) {
  auto cockpit = open("cockpit", url("localhost", "/pin/human"));
  ASSERT_NE(cockpit, nullptr);
  input::grant_speech_recognition(*app_);
  EXPECT_EQ(ask(*cockpit, kMicrophone), "NotAllowedError");
}

}  // namespace
}  // namespace input_test
