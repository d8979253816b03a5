#pragma once
// The keychain's unit-test fixture: fresh data and evidence folders, a driven
// clock, the dock's host table as built, and on request a headless application with the
// window `main` and the cockpit. What the application holds beyond the
// subsystem is the executable's choice (new_input_app): input's own tests
// link input and what it includes, the shell's tests input as the shell
// wires it, with the shell's command table.

#include "keychain_fakes.h"

#include "context/grants.h"
#include "dock/services.h"
#include "framework/clock.h"
#include "framework/env.h"
#include "framework/headless/headless_app.h"
#include "input/keychain_carrier.h"
#include "input/state.h"
#include "support/files.h"
#include "support/private_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace input_test {

// A new application without windows, as the executable makes it, whose
// pages' calls pass the access check of `grants` (null: only local content
// may call).
std::shared_ptr<fw::HeadlessApp> new_input_app(std::shared_ptr<const fw::GrantTable> grants);

namespace fs = std::filesystem;

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<fw::ScopedEnv>(test_support::make_private_env(root_));
  }

  void TearDown() override {
    if (app_) app_->exit(0);
    app_.reset();
    env_.reset();
  }

  // With `grants` (the build's, say) the pages' calls pass the access check
  // as the shell's do; without, only local content may call.
  fw::HeadlessApp& make_app(std::shared_ptr<const fw::GrantTable> grants = nullptr) {
    app_ = new_input_app(std::move(grants));
    auto w = app_->create_window(
        {.label = "main", .title = "Zav Helmora STAGING", .width = 1000, .height = 700});
    EXPECT_TRUE(w) << (w ? "" : w.error());
    add_view("cockpit", fw::local_url("cockpit.html"));
    auto listen = app_->invoke("cockpit", "event:listen", fw::Json{{"event", "dock"}});
    EXPECT_TRUE(listen.ok()) << listen.error();
    return *app_;
  }

  std::shared_ptr<fw::Webview> add_view(const std::string& label, const std::string& url) {
    return add_view_to(*app_, label, url);
  }
  static std::shared_ptr<fw::Webview> add_view_to(fw::HeadlessApp& app, const std::string& label,
                                                  const std::string& url) {
    fw::WebviewOptions o;
    o.label = label;
    o.url = url;
    o.bounds = {0, 0, 100, 100};
    auto v = app.window("main")->add_webview(std::move(o));
    EXPECT_TRUE(v) << (v ? "" : v.error());
    app.pump();
    return v ? *v : nullptr;
  }

  // The data of the event-log records of `kind`, oldest first.
  std::vector<fw::Json> logged(const std::string& kind) const {
    return test_support::logged(test_support::PrivateFolders{root_}.evidence(), kind);
  }

  // The `dock` events the cockpit page received so far.
  std::size_t dock_events() const {
    std::size_t n = 0;
    for (auto& e : app_->events("cockpit"))
      if (e.name == "dock") ++n;
    return n;
  }

  // The application's dock board; before there is one, the test's own.
  dock::Board& board() { return app_ ? dock::board(*app_) : own_board_; }
  // The application's AGENT_ACCOUNT; before there is one, the test's own.
  base::Guarded<input::AgentAccount>& account() {
    return app_ ? input::state(*app_).AGENT_ACCOUNT : own_account_;
  }

  fw::ManualClock clock_;
  test_support::TempDir tmp_{"zav-input"};
  const fs::path root_ = tmp_.path();
  std::unique_ptr<fw::ScopedEnv> env_;
  std::shared_ptr<fw::HeadlessApp> app_;
  dock::Board own_board_;
  base::Guarded<input::AgentAccount> own_account_;
};

}  // namespace input_test
