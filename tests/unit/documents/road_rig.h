#pragma once
// A scripted companion for walking the document roads on the headless
// backend with a driven clock: the test's script answers each page the
// companion is sent to with a page report, a download or silence, and the
// shelf answers posts as the test says.

#include "documents/companion.h"
#include "documents/probe.h"
#include "documents/road_env.h"
#include "documents/road_state.h"
#include "documents/state.h"
#include "framework/clock.h"
#include "framework/env.h"
#include "framework/headless/headless_app.h"
#include "support/private_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace documents::testing {

namespace fs = std::filesystem;

inline const std::string kHome = "http://127.0.0.1:4100";

class RoadRig : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zav-road-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    env_ = std::make_unique<fw::ScopedEnv>(
        test_support::make_private_env(dir_, {.carrier_portals = kHome + "/portal/"}));
    fw::AppSpec spec;
    spec.info = {"zav test", "0", "zav.test"};
    app_ = fw::HeadlessApp::create(std::move(spec));
    fw::WindowOptions w;
    w.label = "main";
    w.width = 1280;
    w.height = 800;
    ASSERT_TRUE(app_->create_window(w).ok());
    road_env_.clock = &clock_;
    road_env_.post = [this](const std::string& pdf, const fw::Json& meta) {
      posts_.push_back({pdf, meta});
      return shelf_answer_;
    };
    road_env_.cookie_header = [](const std::string&) -> std::optional<std::string> {
      return std::nullopt;
    };
    road_env_.fetch = [](const std::string&, const std::string&) -> fw::Result<FetchAnswer> {
      return fw::err("no fetch in this test");
    };
    road_env_.capture = []() -> fw::Result<std::string> {
      return fw::err("no capture in this test");
    };
  }
  void TearDown() override {
    app_.reset();
    env_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // What a visit of the companion gets.
  using Script = std::function<void(const std::string& url, int visit)>;

  // Runs `walk` on a thread of its own and plays the companion and the clock
  // until it ends: each new page of the companion goes to `script`; whenever
  // the walk sleeps, the clock moves on by one poll.
  void walk(const std::function<void()>& body, const Script& script) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      body();
      done = true;
    });
    std::uint64_t seen = 0;
    int visits = 0;
    int next_sleep = clock_.sleeps() + 1;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < give_up) {
      app_->pump();
      if (auto view = app_->headless_webview(kCompanionLabel);
          view && view->page_generation() != seen) {
        seen = view->page_generation();
        const std::string url = view->url();
        visited_.push_back(url);
        if (url != "about:blank") script(url, visits++);
        app_->pump();
      }
      // One poll per pause: the walk is asleep again after the last advance.
      if (clock_.wait_sleeps(next_sleep, std::chrono::milliseconds(1))) {
        next_sleep = clock_.sleeps() + 1;
        clock_.advance(std::chrono::milliseconds(400));
      }
    }
    worker.join();
    app_->pump();
  }

  // The companion's reactions, for scripts (main thread).
  void page(const fw::Json& detail, const std::string& from = kCompanionLabel) {
    fw::Caller caller{"main", from, {}};
    ASSERT_TRUE(
        command::probe_report(*app_, caller, Probe{"fgread2-page", true, detail.dump()}).ok());
  }
  // Starts a download, writes `bytes` where the handler put it, finishes it.
  void download(const std::string& bytes, bool ok = true) {
    auto id = begin_download();
    if (id) finish(*id, bytes, ok);
  }
  std::optional<std::uint64_t> begin_download() {
    auto begun =
        app_->begin_download(kCompanionLabel, kHome + "/file", "file.pdf", "application/pdf");
    EXPECT_TRUE(begun.ok());
    if (!begun || !*begun) return std::nullopt;
    destinations_[(*begun)->id] = (*begun)->destination;
    return (*begun)->id;
  }
  void finish(std::uint64_t id, const std::string& bytes, bool ok = true) {
    std::ofstream(destinations_[id], std::ios::binary) << bytes;
    EXPECT_TRUE(app_->finish_download(id, ok).ok());
  }

  fs::path dir_;
  std::unique_ptr<fw::ScopedEnv> env_;
  std::shared_ptr<fw::HeadlessApp> app_;
  fw::ManualClock clock_;
  RoadEnv road_env_;
  fw::Json shelf_answer_ = {{"error", nullptr}, {"id", "doc-1"}, {"ok", true}};
  std::vector<std::pair<std::string, fw::Json>> posts_;
  std::vector<std::string> visited_;
  std::map<std::uint64_t, std::string> destinations_;

  fw::Json outcome() { return state(*app_).FGREAD2.lock()->outcome; }
};

}  // namespace documents::testing
