// Waits that a quit must end at once: the road's step wait, the capture's
// settle wait and, all together with a retrying GET and a screenshot, every
// waiter in flight when the shell closes. The driven clock stands still
// throughout, so only the stop can end them.

#include "cockpit_link/http_client.h"
#include "documents/render_capture.h"
#include "documents/road_wait.h"
#include "documents/services.h"
#include "documents/shots.h"
#include "road_rig.h"
#include "support/eventually.h"
#include "support/ports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <variant>

namespace documents::testing {
namespace {

using namespace std::chrono_literals;

class QuitWaits : public RoadRig {
 protected:
  // The companion built, its page started and never finished.
  void companion_loading() {
    ASSERT_TRUE(fgread2_ensure_companion_on_main(*app_).ok());
    auto view = app_->webview(kCompanionLabel);
    ASSERT_TRUE(view);
    app_->pump();  // its first load, of about:blank
    companion_on_page_load (*app_)(
        *view, fw::PageLoadEvent{fw::PageLoadStage::Started, kHome + "/doc", "", 0});
  }
  // Stops every owned thread as a quit does; true when all ended in time.
  bool quit_ends_in_time() {
    const auto start = std::chrono::steady_clock::now();
    const auto late = app_->stop_threads(fw::ThreadGroup::kJoinLimit);
    for (const auto& name : late) ADD_FAILURE() << name << " did not end in time";
    EXPECT_LT(std::chrono::steady_clock::now() - start, fw::ThreadGroup::kJoinLimit);
    return late.empty();
  }
  // A thread still running after a failed quit: let its clock run out.
  void release_late_threads() {
    test_support::eventually(
        [&] {
          if (app_->running_threads() == 0) return true;
          clock_.advance(1s);
          return false;
        },
        2s, 10ms);
  }
};

TEST_F(QuitWaits, AStopEndsTheRoadsStepWaitAsATimeOut) {
  auto answer = std::make_shared<std::optional<StepAnswer>>();
  ASSERT_TRUE(app_->start_thread(
      "road", [this, answer] { *answer = fgread2_wait(*app_, 45'000, 0, clock_); }));
  EXPECT_TRUE(clock_.wait_for_sleepers(1, 5s));
  if (!quit_ends_in_time()) return release_late_threads();
  ASSERT_TRUE(*answer);
  EXPECT_TRUE(std::holds_alternative<FgStepAnswer::Timeout>(**answer));
}

TEST_F(QuitWaits, AStopEndsTheCapturesSettleWait) {
  companion_loading();
  auto pdf = std::make_shared<std::optional<fw::Result<std::string>>>();
  ASSERT_TRUE(app_->start_thread("capture",
                                 [this, pdf] { *pdf = moo_capture_rendered_pdf(*app_, clock_); }));
  EXPECT_TRUE(clock_.wait_for_sleepers(1, 5s)) << "the settle wait does not sleep on its clock";
  if (!quit_ends_in_time()) return release_late_threads();
  ASSERT_TRUE(*pdf);
  ASSERT_FALSE(**pdf);
  EXPECT_EQ((*pdf)->error(), "the companion's page has not finished loading");
}

TEST_F(QuitWaits, APageThatNeverSettlesIsRefusedWhenTheMainThreadsTenSecondsAreUp) {
  companion_loading();
  std::optional<fw::Result<std::string>> pdf;
  std::atomic<bool> done{false};
  std::thread capture([&] {
    pdf = moo_capture_rendered_pdf(*app_, clock_);
    done = true;
  });
  ASSERT_TRUE(clock_.wait_for_sleepers(1, 5s));
  // The settle wait shares the main thread's 10 s: at 10 s it is over, with
  // no further wait stacked on top of the capture's 10 s + 30 s.
  clock_.advance(10s);
  test_support::eventually([&] { return done.load(); }, 5s);
  EXPECT_TRUE(done.load()) << "still waiting after 10 s";
  test_support::eventually(
      [&] {
        if (done) return true;
        clock_.advance(1s);
        app_->pump();
        return false;
      },
      1s, 10ms);
  capture.join();
  ASSERT_TRUE(pdf);
  ASSERT_FALSE(*pdf);
  EXPECT_EQ(pdf->error(), "the companion's page has not finished loading");
  EXPECT_EQ(app_->queued(), 0u) << "the main-thread job was still posted";
}

TEST_F(QuitWaits, QuittingWithEveryKindOfWaitInFlightEndsWithinTheJoin) {
  env_->set("ZAV_COCKPIT_URL",
            "http://127.0.0.1:" + std::to_string(test_support::dead_loopback_port()));
  fw::WebviewOptions tab;
  tab.label = "carrier_fg";
  tab.url = "about:blank";
  ASSERT_TRUE(app_->window("main")->add_webview(tab));
  app_->pump();
  companion_loading();

  const cockpit_link::HttpDeps deps{.clock = &clock_};
  ASSERT_TRUE(app_->start_thread("retrying-get", [this, deps] {
    (void)cockpit_link::http_call(*app_, "GET", "/api/state", std::nullopt, {}, 2, deps);
  }));
  ASSERT_TRUE(
      app_->start_thread("road-wait", [this] { (void)fgread2_wait(*app_, 45'000, 0, clock_); }));
  ASSERT_TRUE(app_->start_thread("render-capture",
                                 [this] { (void)moo_capture_rendered_pdf(*app_, clock_); }));
  ASSERT_TRUE(app_->start_thread(
      "status-shot", [this] { (void)snapshot_tab(*app_, "carrier_fg", fw::ImageFormat::Png); }));
  // Every one waiting: three on the clock, the shot on the main thread,
  // which does not run its job before the quit.
  EXPECT_TRUE(clock_.wait_for_sleepers(3, 5s));
  test_support::eventually([&] { return app_->queued() != 0; }, 5s);
  EXPECT_EQ(app_->queued(), 1u);
  if (!quit_ends_in_time()) release_late_threads();
}

TEST_F(QuitWaits, AStepRetiredAfterTheLoopEndedDeletesItsFileWithoutCallingWebKit) {
  ASSERT_TRUE(fgread2_ensure_companion_on_main(*app_).ok());
  app_->pump();
  auto road = claim_road(*app_, kHome + "/doc");
  ASSERT_TRUE(road);
  auto step = begin_step(*app_, *road, "download", true);
  ASSERT_TRUE(step);
  auto id = begin_download();
  ASSERT_TRUE(id);
  const fs::path half = destinations_[*id];
  std::ofstream(half, std::ios::binary) << "%PDF-1.4 half";
  app_->exit(0);
  std::thread road_thread([&] { retire_step_downloads(*app_, step->stamp); });
  road_thread.join();
  EXPECT_FALSE(fs::exists(half));
  EXPECT_FALSE(app_->download_cancelled(*id))
      << "the download was cancelled from the road's thread";
}

}  // namespace
}  // namespace documents::testing
