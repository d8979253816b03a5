#pragma once
// The shell core's unit-test fixture: a headless application wired like the
// real one (command table, window events, menu, second launch), fresh
// application data and evidence folders, an environment of the test's own,
// and readers for the event log and the geometry log.

#include "dock/services.h"
#include "framework/clock.h"
#include "framework/env.h"
#include "framework/headless/headless_app.h"
#include "framework/threads.h"
#include "shell/assembly.h"
#include "shell/commands.h"
#include "shell/subsystems.h"
#include "support/dock_internals.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/private_env.h"
#include "updates/services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace shell_core_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::slurp;
using test_support::write_text;

using test_support::eventually;

// A worker thread joined at the end of its scope. It runs with a stop token
// of its own, as the application's threads do, so a stop wakes it from any
// sleep on a clock, driven or real.
class Worker {
 public:
  explicit Worker(std::function<void()> body)
      : t_([this, body = std::move(body)](std::stop_token stop) {
          fw::with_stop_token(std::move(stop), body);
          done_ = true;
        }) {}
  ~Worker() = default;  // std::jthread: asks the stop, then joins
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Waits for the worker to end by itself; one that has not within 3 s is
  // stopped.
  void join() {
    eventually([this] { return done_.load(); }, 3s);
    t_.request_stop();
    t_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::jthread t_;
};

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zav-core-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    home_ = folders().home();
    // Every folder the shell may choose is below root_: a test adds to this
    // environment (env_->set) rather than replacing it, or its logs and
    // private folders would land in the machine's shared /tmp.
    env_ = std::make_unique<fw::ScopedEnv>(test_support::make_private_env(root_));
  }

  void TearDown() override {
    if (app_) {
      app_->exit(0);
      // Joined before this test's folders go: a thread still in a pass would
      // otherwise write into the next test's.
      (void)app_->stop_threads();
      app_.reset();
    }
    env_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fw::AppSpec spec() const {
    return shell::assemble_app({
        .info = {"Zav Helmora Staging", "0.1.89-11", "com.orvanel.helmora.desktop.staging"},
        .grants = grants_,
        .runtime = runtime_sizes_,
    });
  }

  // The application with the window `main` (1600 x 1000 unless told) and
  // its cockpit webview at the place the setup step gives it.
  fw::HeadlessApp& make_app(double width = 1600, double height = 1000) {
    bare_app();
    auto w = app_->create_window({.label = "main",
                                  .title = "Zav Helmora STAGING",
                                  .width = width,
                                  .height = height,
                                  .min_width = 900,
                                  .min_height = 640});
    EXPECT_TRUE(w) << (w ? "" : w.error());
    fw::WebviewOptions cockpit;
    cockpit.label = "cockpit";
    cockpit.url = fw::local_url("connecting.html");
    cockpit.bounds = {0, 28, width, height - 28};
    EXPECT_TRUE((*w)->add_webview(std::move(cockpit)));
    app_->pump();
    return *app_;
  }
  // With the subsystems wired as setup wires them: the geometry log among
  // what the shell hands the dock.
  fw::HeadlessApp& bare_app() {
    app_ = fw::HeadlessApp::create(spec());
    EXPECT_TRUE(shell::wire_subsystems(*app_));
    return *app_;
  }

  void add_view(const std::string& label, fw::Rect bounds = {0, 0, 100, 100}) {
    fw::WebviewOptions o;
    o.label = label;
    o.url = "https://example.invalid/" + label;
    o.bounds = bounds;
    ASSERT_TRUE(app_->window("main")->add_webview(std::move(o)));
  }

  test_support::PrivateFolders folders() const { return {root_}; }
  fs::path data_dir() const { return folders().data(); }
  fs::path evidence_dir() const { return folders().evidence(); }
  fs::path downloads() const { return home_ / "Downloads"; }

  // Event-log records, oldest first; of one kind when `kind` is given.
  std::vector<fw::Json> records(const std::string& kind = "") const {
    std::vector<fw::Json> out;
    std::istringstream in(slurp(evidence_dir() / "fill-log.jsonl"));
    for (std::string line; std::getline(in, line);) {
      auto j = fw::parse_json(line);
      if (!j) continue;
      if (kind.empty() || j->value("kind", "") == kind) out.push_back(*j);
    }
    return out;
  }
  std::vector<fw::Json> data_of(const std::string& kind) const {
    return test_support::logged(evidence_dir(), kind);
  }
  std::vector<fw::Json> geometry() const {
    std::vector<fw::Json> out;
    std::istringstream in(slurp(data_dir() / "geometry.log"));
    for (std::string line; std::getline(in, line);)
      if (auto j = fw::parse_json(line)) out.push_back(*j);
    return out;
  }

  // The pools and the grants of the application make_app builds (none:
  // only local content may call).
  fw::RuntimeSizes runtime_sizes_;
  std::shared_ptr<const fw::GrantTable> grants_;
  fs::path root_;
  fs::path home_;
  std::unique_ptr<fw::ScopedEnv> env_;
  std::shared_ptr<fw::HeadlessApp> app_;
};

}  // namespace shell_core_test
