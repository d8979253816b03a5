// run_on_main and the main loop's end: a value, or an error sentence, never a hang.

#include "framework/headless/headless_app.h"
#include "framework/main_wait.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Checks how work handed to the main thread ends: with a value, or with an error whose text and
// kind say why. The test's own thread is the main thread, and queued jobs run only while it pumps;
// workers call run_on_main() and wait. The tests therefore order the steps by hand: start a
// worker, wait until queued() shows its job, then pump, stop or exit. The MainQueueBound tests
// fill the bounded queue to see what a refusal says and when a place comes free.
class MainThreadTest : public ::testing::Test {
 protected:
  // Runs `body` on a worker while this (main) thread pumps until it is done.
  template <typename F>
  auto on_worker_while_pumping(F body) {
    // The async policy is needed: a deferred task would start only at get(), and wait_for() would
    // never report it ready.
    auto fut = std::async(std::launch::async, std::move(body));
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // If the pump gives up, get() still blocks until the worker is done.
    EXPECT_TRUE(
        app_->pump_until([&] { return fut.wait_for(0s) == std::future_status::ready; }, 5s));
    return fut.get();
  }

  std::shared_ptr<HeadlessApp> app_ = HeadlessApp::create({});
};

TEST_F(MainThreadTest, WorkerGetsTheJobsValueFromTheMainThread) {
  const auto main_id = std::this_thread::get_id();
  auto r = on_worker_while_pumping([&] {
    return app_->run_on_main<std::string>(
        [&] { return std::string(std::this_thread::get_id() == main_id ? "main" : "elsewhere"); },
        5000ms);
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "main");
}

TEST_F(MainThreadTest, OnTheMainThreadTheJobRunsAtOnce) {
  // A zero time limit does no harm here: the job runs inside the call and never enters the queue.
  auto r = app_->run_on_main<int>([] { return 7; }, 0ms);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
  EXPECT_EQ(app_->queued(), 0u);
}

TEST_F(MainThreadTest, AJobThatTimedOutNeverRuns) {
  std::atomic<bool> ran{false};
  auto start = SteadyClock::now();
  // The get() at the end blocks the main thread, so nothing pumps and the 50 ms must run out.
  auto r = std::async(std::launch::async, [&] {
             return app_->run_on_main<int>(
                 [&] {
                   ran = true;
                   return 1;
                 },
                 50ms);
           }).get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), main_timeout_text());
  // The kind lets a caller tell a job that never began from one that may have had effects.
  EXPECT_NE(r.error_kind(), ErrorKind::JobStarted);
  EXPECT_LT(SteadyClock::now() - start, 3s);
  // The loop comes back: the job is still queued, and still does not run.
  EXPECT_EQ(app_->queued(), 1u);
  app_->pump();
  EXPECT_FALSE(ran);
}

TEST_F(MainThreadTest, AJobThatStartedInTimeIsWaitedForOrReportedAsStarted) {
  // A job of 130 ms passes the first 100 ms but ends within the 200 ms in all, so its value
  // arrives. One of 600 ms outlasts both, and the waiter leaves while the job is still running.
  struct Case {
    const char* name;
    std::chrono::milliseconds job_takes;
    bool value_expected;
  };
  // The waiter's bound is 100 ms; a started job gets a second 100 ms.
  const Case cases[] = {{"finishes within the second bound", 130ms, true},
                        {"outlasts both bounds", 600ms, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> finished{false};
    auto fut = std::async(std::launch::async, [&] {
      return app_->run_on_main<int>(
          [&] {
            std::this_thread::sleep_for(c.job_takes);
            finished = true;
            return 5;
          },
          100ms);
    });
    // The job is claimed before the first bound passes, then runs here.
    test_support::eventually([&] { return app_->queued() != 0; }, 5s);
    ASSERT_EQ(app_->queued(), 1u);
    app_->pump();
    // True in both cases: a waiter that gives up does not cut short a job that has begun, and
    // pump() returns only after it.
    EXPECT_TRUE(finished);
    ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
    auto r = fut.get();
    if (c.value_expected) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, 5);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), main_started_text());
      EXPECT_EQ(r.error_kind(), ErrorKind::JobStarted);
    }
  }
}

TEST_F(MainThreadTest, AThrowingJobKeepsItsTextAndCountsAsStarted) {
  auto r = on_worker_while_pumping([&] {
    return app_->run_on_main<int>([]() -> int { throw std::runtime_error("disk on fire"); },
                                  5000ms);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the main-thread job failed: disk on fire");
  // A job that threw may have done part of its work, so it is reported as started.
  EXPECT_EQ(r.error_kind(), ErrorKind::JobStarted);
  // The same on the main thread itself.
  auto here =
      app_->run_on_main<int>([]() -> int { throw std::runtime_error("disk on fire"); }, 0ms);
  ASSERT_FALSE(here);
  EXPECT_EQ(here.error(), "the main-thread job failed: disk on fire");
}

TEST_F(MainThreadTest, AStopReleasesTheWaiterAtOnceAndTheJobNeverRuns) {
  std::atomic<bool> ran{false};
  std::promise<std::string> answer;
  // The thread is started through the app, so stop_threads() can reach it; a std::async thread
  // would be unknown to the app.
  ASSERT_TRUE(app_->start_thread("waiter", [&] {
    auto r = app_->run_on_main<int>(
        [&] {
          ran = true;
          return 1;
        },
        60000ms);
    answer.set_value(r ? std::string("ran") : r.error());
  }));
  test_support::eventually([&] { return app_->queued() != 0; }, 5s);
  ASSERT_EQ(app_->queued(), 1u);
  const auto start = SteadyClock::now();
  // An empty result means that no thread outlived the join.
  EXPECT_TRUE(app_->stop_threads(3s).empty());
  // The waiter's own limit is 60 s, so ending within 2 s shows that the stop released it.
  EXPECT_LT(SteadyClock::now() - start, 2s);
  EXPECT_EQ(answer.get_future().get(), main_stopped_text());
  // Pumping after the stop shows that an abandoned job is passed over, not run late.
  app_->pump();
  EXPECT_FALSE(ran);
}

TEST_F(MainThreadTest, StatusFormReportsTheTimeout) {
  // The form without a value type returns only success or an error. The main thread is blocked in
  // get(), so the 20 ms must expire.
  auto s = std::async(std::launch::async, [&] { return app_->run_on_main([] {}, 20ms); }).get();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), main_timeout_text());
}

TEST_F(MainThreadTest, AfterExitEveryJobAnswersLoopEnded) {
  // The loop ends within this call, with no pump needed, and the code is kept for exit_code().
  app_->exit(3);
  EXPECT_EQ(app_->exit_code(), 3);
  EXPECT_TRUE(app_->loop_ended());
  EXPECT_FALSE(app_->post_to_main([] {}));
  auto r = std::async(std::launch::async, [&] {
             return app_->run_on_main<int>([] { return 1; }, 10000ms);
           }).get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), loop_ended_text());
  EXPECT_EQ(r.error_kind(), ErrorKind::LoopEnded);
}

TEST_F(MainThreadTest, AJobDroppedUnrunAnswersAtOnceNotAfterTheTimeout) {
  std::atomic<bool> ran{false};
  auto start = SteadyClock::now();
  auto fut = std::async(std::launch::async, [&] {
    return app_->run_on_main<int>(
        [&] {
          ran = true;
          return 1;
        },
        60000ms);
  });
  // Exit once the job is queued; the waiter must be released by the drop.
  test_support::eventually([&] { return app_->queued() != 0; }, 5s);
  ASSERT_EQ(app_->queued(), 1u);
  // Exit destroys the queued job without running it, and that drop has to wake the waiter, whose
  // own limit is 60 s.
  app_->exit(0);
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), loop_ended_text());
  EXPECT_EQ(r.error_kind(), ErrorKind::LoopEnded);
  EXPECT_FALSE(ran);
  EXPECT_LT(SteadyClock::now() - start, 10s);
}

TEST(MainQueueBound, AFullQueueRefusesTheNextJobAndEveryWaiterHearsWhy) {
  const size_t kDefault = RuntimeSizes{}.main_queue;
  ASSERT_GT(kDefault, 0u);
  for (size_t bound : {size_t{1}, size_t{3}, kDefault}) {
    SCOPED_TRACE(bound);
    AppSpec spec;
    // For the default the spec is left alone, so that round checks the size an app gets when
    // nobody sets one.
    if (bound != kDefault) spec.runtime.main_queue = bound;
    auto app = HeadlessApp::create(std::move(spec));
    std::atomic<int> ran{0};
    for (size_t i = 0; i < bound; ++i) ASSERT_TRUE(app->post_to_main([&] { ++ran; })) << i;

    // The refused job is destroyed at once, unrun: no copy of it is kept.
    auto token = std::make_shared<int>(0);
    bool refused_ran = false;
    EXPECT_FALSE(app->post_to_main([token, &refused_ran] { refused_ran = true; }));
    // A count of 1 leaves only the local pointer: the refused lambda and the token it held are
    // already destroyed.
    EXPECT_EQ(token.use_count(), 1);
    // Where post_to_main() only says false, offer_to_main() also gives the reason.
    auto why = app->offer_to_main([] {});
    ASSERT_FALSE(why);
    EXPECT_EQ(why.error(), "the main thread's queue is full");

    // A waiter is answered at once, not after its time-out.
    const auto start = SteadyClock::now();
    auto r = std::async(std::launch::async, [&] {
               return app->run_on_main<int>([] { return 1; }, 60000ms);
             }).get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), main_queue_full_text());
    EXPECT_NE(r.error_kind(), ErrorKind::JobStarted);
    auto s = std::async(std::launch::async, [&] { return app->run_on_main([] {}, 60000ms); }).get();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), main_queue_full_text());
    // The third way to wait must hear the same reason as the two forms of run_on_main() above.
    auto answer = std::async(std::launch::async, [&] {
                    return wait_for_main_answer<int>(
                        *app, [](const MainAnswer<int>& a) { a(1); }, 60000ms);
                  }).get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), main_queue_full_text());
    // One wait that ran to its 60 s limit would already break this bound for all three together.
    EXPECT_LT(SteadyClock::now() - start, 30s);
    // The refused jobs left nothing behind in the queue.
    EXPECT_EQ(app->queued(), bound);

    // Each job run gives its place back.
    EXPECT_EQ(app->pump(), bound);
    EXPECT_EQ(ran.load(), static_cast<int>(bound));
    EXPECT_FALSE(refused_ran);
    // The whole bound can be filled again, so no place was lost to the refusals.
    for (size_t i = 0; i < bound; ++i) ASSERT_TRUE(app->post_to_main([&] { ++ran; })) << i;
    EXPECT_FALSE(app->post_to_main([] {}));
  }
}

TEST(MainQueueBound, AJobDestroyedUnrunGivesItsPlaceBack) {
  AppSpec spec;
  spec.runtime.main_queue = 2;
  auto app = HeadlessApp::create(std::move(spec));
  // A job whose waiter gave up never runs, and its place comes back once the
  // loop has passed it.
  auto r = std::async(std::launch::async, [&] {
             // The main thread is blocked here, so the job times out but stays queued and holds
             // one of the two places. The next post takes the second, and the one after that is
             // refused until pump() frees both.
             return app->run_on_main<int>([] { return 1; }, 10ms);
           }).get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), main_timeout_text());
  ASSERT_TRUE(app->post_to_main([] {}));
  EXPECT_FALSE(app->post_to_main([] {}));
  app->pump();
  ASSERT_TRUE(app->post_to_main([] {}));
  ASSERT_TRUE(app->post_to_main([] {}));
  EXPECT_FALSE(app->post_to_main([] {}));
  // After the end the refusal says the loop ended, not that it is full.
  app->exit(0);
  auto after = app->offer_to_main([] {});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), loop_ended_text());
}

TEST_F(MainThreadTest, PumpRunsJobsInOrderIncludingOnesTheyQueue) {
  std::vector<int> order;
  app_->post_to_main([&] {
    order.push_back(1);
    // Queued while the pump runs, this job goes behind the second one, which is already waiting,
    // and still counts in the same pump() result of 3.
    app_->post_to_main([&] { order.push_back(3); });
  });
  app_->post_to_main([&] { order.push_back(2); });
  EXPECT_EQ(app_->pump(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainThreadTest, AJobThatAlwaysRequeuesCannotHangThePump) {
  // Each run posts a fresh copy, so the queue never runs empty and pump() cannot wait for that to
  // return.
  std::function<void()> again = [&] { app_->post_to_main(again); };
  app_->post_to_main(again);
  EXPECT_GT(app_->pump(), 0u);
  app_->exit(0);  // drops the last copy
}

TEST_F(MainThreadTest, RestartIsRecordedAndEndsTheLoop) {
  // A restart is counted apart from the exit code, which stays 0.
  app_->restart();
  EXPECT_EQ(app_->restarts(), 1);
  EXPECT_TRUE(app_->loop_ended());
  EXPECT_EQ(app_->exit_code(), 0);
}

}  // namespace
}  // namespace fw
