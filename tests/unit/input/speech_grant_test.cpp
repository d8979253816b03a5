// The speech grant on the headless backend: installed only on the cockpit,
// it grants audio capture to the cockpit's own origin and nothing else;
// a webview without it refuses everything.

#include "input_fixture.h"

#include "framework/headless/headless_views.h"
#include "input/services.h"

namespace input_test {
namespace {

using fw::PermissionKind;

// Checks which permission requests a headless webview grants once the speech grant has been
// installed. Each test sets the cockpit address in the environment, builds the app and then
// installs the grant. From there go() moves a view to a page and ask() puts a permission request
// to it as that page. The "speech-permission" log records show how often an install was reported.
class SpeechGrantTest : public InputTest {
 protected:
  // A missing or non-headless view records a test failure and also returns false, so an expected
  // refusal cannot pass unnoticed on a wrong label.
  bool ask(const std::string& label, PermissionKind kind) {
    auto v = std::dynamic_pointer_cast<fw::HeadlessWebview>(app_->webview(label));
    EXPECT_NE(v, nullptr);
    return v && v->request_permission(kind);
  }
  // ASSERT_TRUE needs a void function, and its failure leaves only this helper: the calling test
  // runs on.
  void go(const std::string& label, const std::string& url) {
    ASSERT_TRUE(app_->webview(label)->load(url));
    app_->pump();
  }
};

TEST_F(SpeechGrantTest, OnlyTheCockpitsOwnOriginGetsTheMicrophone) {
  env_->set("ZAV_COCKPIT_URL", "https://cockpit.zav.test/app/");
  make_app();
  // Added before the grant is installed, so the refusal at the end shows that views already
  // present are not all covered.
  add_view("carrier_fg", "https://cockpit.zav.test/app/");
  input::grant_speech_recognition(*app_);
  EXPECT_EQ(logged("speech-permission"),
            (std::vector<fw::Json>{{{"class", "permission-request"}, {"ok", true}}}));

  // An origin is scheme, host and port. The path and query of the first row don't matter, and :443
  // is the https default, so both match the configured address; http, port 8443 or another host
  // does not.
  struct Case {
    const char* url;
    PermissionKind kind;
    bool granted;
  } cases[] = {
      {"https://cockpit.zav.test/live?call=1", PermissionKind::Microphone, true},
      {"https://cockpit.zav.test:443/", PermissionKind::Microphone, true},
      {"https://cockpit.zav.test/", PermissionKind::Camera, false},
      {"https://cockpit.zav.test/", PermissionKind::Geolocation, false},
      {"https://cockpit.zav.test/", PermissionKind::Notifications, false},
      {"https://cockpit.zav.test/", PermissionKind::Other, false},
      {"http://cockpit.zav.test/", PermissionKind::Microphone, false},
      {"https://cockpit.zav.test:8443/", PermissionKind::Microphone, false},
      {"https://evil.zav.test/", PermissionKind::Microphone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The grant was installed once, before these loads, so each answer has to follow the page
    // shown at the time of the request.
    go("cockpit", c.url);
    EXPECT_EQ(ask("cockpit", c.kind), c.granted);
  }
  // A portal page on the cockpit's own origin still has no microphone.
  EXPECT_FALSE(ask("carrier_fg", PermissionKind::Microphone));
}

TEST_F(SpeechGrantTest, NothingWithoutTheCockpitOrWithAnUnreadableCockpitAddress) {
  env_->set("ZAV_COCKPIT_URL", "");
  make_app();
  input::grant_speech_recognition(*app_);
  go("cockpit", "https://cockpit.zav.test/");
  EXPECT_FALSE(ask("cockpit", PermissionKind::Microphone));

  EXPECT_TRUE(app_->webview("cockpit")->close());
  app_->pump();
  input::grant_speech_recognition(*app_);
  // The count spans both calls: installing again after the cockpit has closed must not add a
  // second record.
  EXPECT_EQ(logged("speech-permission").size(), 1u);
}

}  // namespace
}  // namespace input_test
