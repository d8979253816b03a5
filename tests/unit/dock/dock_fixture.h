#pragma once
// The dock's unit-test fixture: a headless application with the window
// `main` and its cockpit (whose page listens for `dock`), the shell's command
// table, fresh application data and evidence folders, a driven dock clock,
// and every process-wide dock table as a fresh process has it.

#include "context/wiring.h"
#include "dock/dock_clock.h"
#include "dock/labels.h"
#include "dock/login_walls.h"
#include "dock/pages.h"
#include "dock/routing.h"
#include "dock/services.h"
#include "framework/clock.h"
#include "framework/env.h"
#include "framework/headless/headless_app.h"
#include "shell/commands.h"
#include "shell/setup.h"
#include "support/dock_internals.h"
#include "support/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dock_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::slurp;
using test_support::write_text;

// Every process-wide table of the dock back to its start value.
inline void reset_dock_tables() {
  {
    auto d = dock::DOCK.lock();
    *d = dock::Dock{};
    d->active = "nationallife";
  }
  dock::PAGE_REPORTS.lock()->clear();
  dock::PAGE_PDF_URLS.lock()->clear();
  dock::PAGE_LOGGED.lock()->clear();
  dock::LOGIN_WALLS.lock()->clear();
  dock::LOGIN_SUBMITS.lock()->clear();
  dock::LOGIN_DISCARDED.lock()->clear();
  dock::RECOVERY_COUNTS.lock()->clear();
  dock::RECOVERY_TIMES.lock()->clear();
  dock::LAST_SHOWN_SIZE.lock()->clear();
  *dock::LAST_DOCK_AUDIT.lock() = std::nullopt;
  dock::LAST_PLACE.lock()->clear();
  dock::LAST_PLACE_CLAMPED.store(false);
  dock::SIM_ZOOM.set(std::nullopt);
  dock::FG_SIGNIN_RECOVERY_UNTIL.store(0);
  dock::STAND_IN_SEQ.store(1);
  dock::STAND_IN_ALIVE.store(0);
}

class DockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    env_ = std::make_unique<fw::ScopedEnv>(std::map<std::string, std::string>{
        {"HOME", (root_ / "home").string()},
        {"ZAV_APP_DATA_DIR", data_dir().string()},
        {"ZAV_EVIDENCE_DIR", evidence_dir().string()},
        {"TMPDIR", (root_ / "tmp").string()},
    });
    fs::create_directories(root_ / "tmp");
    dock::set_dock_clock(&clock_);
    reset_dock_tables();
  }

  void TearDown() override {
    // The application owns the dock's threads (pop-nets, stand-in closers):
    // ending it stops them, waking their sleeps on the driven clock, and
    // joins them before the clock goes.
    if (app_) {
      app_->exit(0);
      EXPECT_TRUE(app_->stop_threads().empty());
    }
    app_.reset();
    dock::set_dock_clock(nullptr);
    env_.reset();
  }

  // The application with the window `main` of w × h points and the cockpit,
  // whose page listens for `dock`.
  fw::HeadlessApp& make_app(double width = 1000, double height = 700) {
    fw::AppSpec s;
    s.info = {"Zav Helmora Staging", "0.1.89", "com.orvanel.helmora.desktop.staging"};
    s.commands = shell::command_handler();
    app_ = fw::HeadlessApp::create(s);
    // What the shell hands the dock at start: the geometry log among it.
    shell::wire_subsystems(*app_);
    auto w = app_->create_window(
        {.label = "main", .title = "Zav Helmora STAGING", .width = width, .height = height});
    EXPECT_TRUE(w) << (w ? "" : w.error());
    fw::WebviewOptions cockpit;
    cockpit.label = "cockpit";
    cockpit.url = fw::local_url("cockpit.html");
    cockpit.bounds = {0, 28, width, height - 28};
    EXPECT_TRUE((*w)->add_webview(std::move(cockpit)));
    app_->pump();
    auto listen = app_->invoke("cockpit", "event:listen", fw::Json{{"event", "dock"}});
    EXPECT_TRUE(listen.ok()) << listen.error();
    return *app_;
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

  // The application's wiring; before there is one, the test's own.
  context::Wiring& wiring() { return app_ ? context::wiring(*app_) : own_wiring_; }

  fs::path data_dir() const { return root_ / "data"; }
  fs::path evidence_dir() const { return root_ / "evidence"; }

  // The data of the event-log records of `kind`, oldest first.
  std::vector<fw::Json> logged(const std::string& kind) const {
    return test_support::logged(evidence_dir(), kind);
  }

  test_support::TempDir tmp_{"zav-dock"};
  const fs::path root_ = tmp_.path();
  fw::ManualClock clock_;
  std::unique_ptr<fw::ScopedEnv> env_;
  std::shared_ptr<fw::HeadlessApp> app_;
  context::Wiring own_wiring_;
};

}  // namespace dock_test
