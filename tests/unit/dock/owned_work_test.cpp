// The dock's threads and main-thread jobs: a job whose waiter gave up never
// runs, so what the dock tells and what stands agree; and the application's
// end stops and joins every dock thread in bounded time.
#include "dock_fixture.h"

#include "dock/main_job.h"
#include "dock/standin_closer.h"
#include "dock/tabs.h"
#include "dock/watch.h"
#include "support/eventually.h"

#include <future>

namespace dock_test {
namespace {

using Steady = std::chrono::steady_clock;

class OwnedWorkTest : public DockTest {};

// The main loop stalls past the dock's bound while one worker builds a tab
// and another closes one. Neither job may run when the loop comes back.
TEST_F(OwnedWorkTest, ABuildAndACloseThatTimedOutLeaveViewsAndRegistryAgreeing) {
  make_app();
  ASSERT_TRUE(dock::ensure_tab(*app_, "fg", "portal", std::nullopt));
  app_->pump();
  ASSERT_TRUE(app_->webview("carrier_fg"));

  auto build = std::async(std::launch::async,
                          [&] { return dock::ensure_tab(*app_, "moo", "portal", std::nullopt); });
  auto close =
      std::async(std::launch::async, [&] { return dock::carrier_close(*app_, "fg", true); });
  // Nobody pumps: both waiters give up after the dock's bound.
  ASSERT_EQ(build.wait_for(dock::kMainJob * 3), std::future_status::ready);
  ASSERT_EQ(close.wait_for(dock::kMainJob * 3), std::future_status::ready);
  EXPECT_FALSE(build.get());
  const fw::Json closed = close.get();
  EXPECT_EQ(closed,
            (fw::Json{{"closed", false}, {"ok", false}, {"reason", fw::main_timeout_text()}}));

  app_->pump();
  EXPECT_FALSE(app_->webview("carrier_moo")) << "a build told as failed made a view later";
  EXPECT_TRUE(app_->webview("carrier_fg")) << "a close told as failed closed the view later";
  const auto live = state().DOCK.lock()->live;
  EXPECT_EQ(live, (std::vector<std::string>{"fg"}));
  ASSERT_EQ(logged("dock-create-failed").size(), 1u);
  EXPECT_EQ(logged("dock-create-failed")[0]["error"], fw::main_timeout_text());
  EXPECT_TRUE(logged("dock-closed").empty());
}

// The application's end with pop-nets asleep, the address watcher, stand-in
// closers and builds waiting on the main thread: every thread ends within
// the bound, and none is left running.
TEST_F(OwnedWorkTest, ShutdownUnderLoadJoinsEveryThreadInTime) {
  make_app(1600, 1000);
  auto& app = *app_;
  const std::weak_ptr<fw::App> weak = app_;
  for (const char* id : {"fg", "moo", "fg", "nationallife"}) {
    auto p = dock::command::carrier_focus(app, id);
    app.pump();
    ASSERT_TRUE(p) << p.error();
  }
  ASSERT_TRUE(app.start_thread("watcher", [weak] {
    if (auto a = weak.lock()) dock::watch_dock_urls(std::move(a));
  }));
  for (int i = 0; i < 3; ++i)
    dock::start_stand_in_closer(app_, "standin_" + std::to_string(i), clock_);
  // Builds in flight: their jobs wait in the queue, nobody pumps.
  for (const char* id : {"amer", "ib", "moo"})
    ASSERT_TRUE(app.start_thread("builder", [weak, id] {
      if (auto a = weak.lock()) (void)dock::ensure_tab(*a, id, "portal", std::nullopt);
    }));
  ASSERT_TRUE(clock_.wait_for_sleepers(8, 3s)) << clock_.sleepers() << " asleep";
  test_support::eventually([&] { return app.queued() != 0; }, 3s);
  ASSERT_GE(app.queued(), 1u) << "no build waits on the main thread";
  const size_t running = app.running_threads();
  EXPECT_GE(running, 10u);

  const auto start = Steady::now();
  app.exit(0);
  EXPECT_TRUE(app.stop_threads(std::chrono::seconds(3)).empty());
  EXPECT_LT(Steady::now() - start, 2s);
  EXPECT_EQ(app.running_threads(), 0u);
  EXPECT_TRUE(logged("pop-fallback").empty()) << "a stopped pop-net acted";
}

}  // namespace
}  // namespace dock_test
