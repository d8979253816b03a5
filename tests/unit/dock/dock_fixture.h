#pragma once
// The dock's unit-test fixture: a headless application with the window
// `main` and its cockpit (whose page listens for `dock`), fresh application
// data and evidence folders and a driven clock. The dock's tables are the
// application's: each application the fixture makes starts with them as a
// fresh process has them. What the application holds beyond the dock is the
// executable's choice (new_dock_app): the dock's own tests link the dock
// alone, the shell's tests the dock as the shell wires it.

#include "dock/dock_clock.h"
#include "dock/labels.h"
#include "dock/login_walls.h"
#include "dock/pages.h"
#include "dock/routing.h"
#include "dock/services.h"
#include "dock/state.h"
#include "framework/clock.h"
#include "framework/env.h"
#include "framework/headless/headless_app.h"
#include "support/dock_internals.h"
#include "support/files.h"
#include "support/private_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dock_test {

// A new application on `clock`, without windows, as the executable makes it.
std::shared_ptr<fw::HeadlessApp> new_dock_app(const fw::Clock& clock);

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::slurp;
using test_support::write_text;

class DockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    env_ = std::make_unique<fw::ScopedEnv>(test_support::make_private_env(root_));
  }

  void TearDown() override {
    end_app();
    env_.reset();
  }

  // The application owns the dock's threads (pop-nets, stand-in closers):
  // ending it stops them, waking their sleeps on the driven clock, and joins
  // them before the clock goes.
  static void end(std::shared_ptr<fw::HeadlessApp>& app) {
    if (app) {
      app->exit(0);
      EXPECT_TRUE(app->stop_threads().empty());
    }
    app.reset();
  }
  void end_app() { end(app_); }

  // An application on `clock` with no window yet. Its dock tables are its own.
  static std::shared_ptr<fw::HeadlessApp> new_bare_app(const fw::Clock& clock) {
    return new_dock_app(clock);
  }
  // The same with the window `main` of w × h points and the cockpit, whose
  // page listens for `dock`.
  static std::shared_ptr<fw::HeadlessApp> new_app(const fw::Clock& clock, double width,
                                                  double height) {
    auto app = new_bare_app(clock);
    auto w = app->create_window(
        {.label = "main", .title = "Zav Helmora STAGING", .width = width, .height = height});
    EXPECT_TRUE(w) << (w ? "" : w.error());
    if (!w) return app;
    fw::WebviewOptions cockpit;
    cockpit.label = "cockpit";
    cockpit.url = fw::local_url("cockpit.html");
    cockpit.bounds = {0, 28, width, height - 28};
    EXPECT_TRUE((*w)->add_webview(std::move(cockpit)));
    app->pump();
    auto listen = app->invoke("cockpit", "event:listen", fw::Json{{"event", "dock"}});
    EXPECT_TRUE(listen.ok()) << listen.error();
    return app;
  }

  // The test's application, on the driven clock: a new one replaces the one
  // before, and with it every dock table.
  fw::HeadlessApp& make_bare_app() {
    end_app();
    app_ = new_bare_app(clock_);
    return *app_;
  }
  fw::HeadlessApp& make_app(double width = 1000, double height = 700) {
    end_app();
    app_ = new_app(clock_, width, height);
    return *app_;
  }

  // F&G's portal home, where its tabs start.
  static constexpr const char* kFgHome = "https://portal.fglife-sales.test/Home/Home";
  // The carrier `id`'s home page is `url` (for the tabs built from now on).
  void set_home(std::string_view id, const std::string& url) {
    env_->set(test_support::carrier_home_var(id), url);
  }

  // A carrier webview the test makes itself, outside the dock's builder.
  std::shared_ptr<fw::Webview> add_view(const std::string& label,
                                        const std::string& url = "about:blank",
                                        fw::Rect bounds = {0, 0, 100, 100}) {
    fw::WebviewOptions o;
    o.label = label;
    o.url = url;
    o.bounds = bounds;
    auto v = app_->window("main")->add_webview(std::move(o));
    EXPECT_TRUE(v) << (v ? "" : v.error());
    app_->pump();
    return v ? *v : nullptr;
  }

  // A command from the page `from`, which answers at once; the loop then
  // runs what it posted.
  fw::PendingCall call(const std::string& command, fw::Json args,
                       const std::string& from = "cockpit") {
    auto pending = app_->invoke(from, command, std::move(args));
    EXPECT_TRUE(pending.answered()) << command << " is synchronous";
    app_->pump();
    return pending;
  }
  // Its value; an error fails the test.
  fw::Json answer(const std::string& command, fw::Json args) {
    auto p = call(command, std::move(args));
    EXPECT_TRUE(p.ok()) << p.error();
    return p.ok() ? p.value() : fw::Json();
  }

  fw::Rect bounds_of(const std::string& label) {
    auto v = app_->webview(label);
    if (!v) return {};
    auto b = v->bounds();
    return b ? *b : fw::Rect{};
  }

  // The `dock` events the cockpit page received so far.
  std::vector<fw::PageEvent> dock_events() const {
    std::vector<fw::PageEvent> out;
    for (auto& e : app_->events("cockpit"))
      if (e.name == "dock") out.push_back(e);
    return out;
  }

  // The application, made bare on first use.
  fw::HeadlessApp& app() { return app_ ? *app_ : make_bare_app(); }
  // Its dock tables, and the board that the subsystems above the dock write.
  dock::State& state() { return dock::state(app()); }
  dock::Board& board() { return dock::board(app()); }

  fs::path data_dir() const { return test_support::PrivateFolders{root_}.data(); }
  fs::path evidence_dir() const { return test_support::PrivateFolders{root_}.evidence(); }

  // The data of the event-log records of `kind`, oldest first.
  std::vector<fw::Json> logged(const std::string& kind) const {
    return test_support::logged(evidence_dir(), kind);
  }

  test_support::TempDir tmp_{"zav-dock"};
  const fs::path root_ = tmp_.path();
  fw::ManualClock clock_;
  std::unique_ptr<fw::ScopedEnv> env_;
  std::shared_ptr<fw::HeadlessApp> app_;
};

// The application made, and F&G's portal tab built on the carrier's home.
class FgPortalTest : public DockTest {
 protected:
  void SetUp() override {
    DockTest::SetUp();
    make_app();
    set_home("fg", kFgHome);
    ASSERT_TRUE(dock::ensure_tab(*app_, "fg", "portal", std::nullopt));
    app_->pump();
  }
};

}  // namespace dock_test
