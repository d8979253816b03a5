#pragma once
// A headless application with the window `main`, fresh evidence and
// temporary folders, a driven clock and an empty dock, for the tests of
// what the documents take from the active carrier tab: imports, cookies and
// screenshots.

#include "dock/dock_clock.h"
#include "dock/pages.h"
#include "dock/services.h"
#include "framework/clock.h"
#include "framework/env.h"
#include "framework/headless/headless_app.h"
#include "support/dock_internals.h"
#include "support/files.h"
#include "support/private_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace documents::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CarrierRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    set_env({});
    fw::AppSpec spec;
    spec.info = {"zav test", "0", "zav.test"};
    spec.runtime = runtime_sizes_;
    spec.clock = &clock_;
    app_ = fw::HeadlessApp::create(std::move(spec));
    // No carrier active, not even the remembered one.
    *dock::state(*app_).DOCK.lock() = dock::Dock{};
    ASSERT_TRUE(app_->create_window({.label = "main", .title = "t", .width = 1000, .height = 700}));
  }
  void TearDown() override {
    app_->exit(0);
    EXPECT_TRUE(app_->stop_threads().empty());
    app_.reset();
    env_.reset();
  }

  // The fixture's folders, with `extra` laid over them.
  void set_env(const std::map<std::string, std::string>& extra) {
    auto env = test_support::make_private_env(root_);
    for (const auto& [k, v] : extra) env[k] = v;
    env_.reset();
    env_ = std::make_unique<fw::ScopedEnv>(env);
  }
  fs::path evidence() const { return folders().evidence(); }
  fs::path private_tmp() const { return folders().tmp() / ("zav-" + std::to_string(::getuid())); }
  test_support::PrivateFolders folders() const { return {root_}; }

  // Makes `id` the active carrier with its portal tab at `url`.
  std::shared_ptr<fw::Webview> open_portal(const std::string& id, const std::string& url) {
    dock::state(*app_).DOCK.lock()->active = id;
    fw::WebviewOptions o;
    o.label = "carrier_" + id;
    o.url = url;
    auto v = app_->window("main")->add_webview(std::move(o));
    EXPECT_TRUE(v);
    app_->pump();
    return v ? *v : nullptr;
  }

  // Runs `body` on a worker thread while the main loop turns, as the
  // commands' blocking workers run. The bound only ends a hang: a 30 MiB
  // fetch and store at -O0 on a busy machine has taken over 20 s. Past it
  // the loop is ended, so the worker's waits on the main thread fail at
  // once with the loop-ended text and the join returns.
  template <typename T>
  T on_worker(std::function<T()> body) {
    std::atomic<bool> done{false};
    std::optional<T> out;
    std::thread worker([&] {
      out.emplace(body());
      done = true;
    });
    const bool finished = app_->pump_until([&] { return done.load(); }, 120s);
    EXPECT_TRUE(finished);
    if (!finished) app_->exit(0);
    worker.join();
    return std::move(*out);
  }

  std::vector<fw::Json> records(const std::string& kind) const {
    return test_support::logged(evidence(), kind);
  }

  test_support::TempDir tmp_{"zav-docs"};
  const fs::path root_ = tmp_.path();
  std::unique_ptr<fw::ScopedEnv> env_;
  fw::ManualClock clock_;
  // The pools of the application SetUp builds.
  fw::RuntimeSizes runtime_sizes_;
  std::shared_ptr<fw::HeadlessApp> app_;
};

}  // namespace documents::testing
