#pragma once
// The keychain commands' doors: an application with a keychain store and a
// product server of the test's own, and calls from the top frame of a view.

#include "input_fixture.h"

#include "input/keychain_items.h"
#include "input/services.h"

#include <string>

namespace input_test {

class KeychainDoorTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    store_.set(input::kCarrierService, "agent-7/fg", input::keychain_blob("fg-user", "fg-pass"));
    make_app();
    input::use_key_store(*app_, &store_);
    ASSERT_TRUE(input::install_neighbours(*app_, {server_.request()}));
  }
  // A call from the top frame of the view showing `url`.
  fw::Json call(const std::string& label, const std::string& url, const fw::Json& req,
                const std::string& frame_url = "") {
    if (label != "cockpit" && !app_->webview(label)) add_view(label, url);
    if (auto v = app_->webview(label)) {
      EXPECT_TRUE(v->load(url));
      app_->pump();
    }
    fw::Caller c;
    c.window = "main";
    c.webview = label;
    c.origin = fw::CallerOrigin::from_url(frame_url.empty() ? url : frame_url, fw::kLocalScheme);
    auto out = input::command::carrier_keychain(*app_, c, req);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out ? *out : fw::Json();
  }
  fw::Json signin(const std::string& label, const std::string& url, const fw::Json& req) {
    if (label != "cockpit" && !app_->webview(label)) add_view(label, url);
    EXPECT_TRUE(app_->webview(label)->load(url));
    app_->pump();
    fw::Caller c;
    c.window = "main";
    c.webview = label;
    c.origin = fw::CallerOrigin::from_url(url, fw::kLocalScheme);
    auto out = input::command::zav_login_keychain(*app_, c, req);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out ? *out : fw::Json();
  }
  static fw::Json refused(const char* why) { return fw::Json{{"ok", false}, {"why", why}}; }

  FakeStore store_;
  FakeServer server_;
};

}  // namespace input_test
