// Waiting for an answer the main thread gives from a later callback: the
// value, or at once an error when the job or its answer is dropped, the
// driven time limit, and a stop that ends the wait in the middle.

#include "framework/main_wait.h"

#include "framework/headless/headless_app.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;

class MainWaitTest : public ::testing::Test {
 protected:
  // Waits on a worker (an owned thread, so a stop reaches it) for the answer
  // `start` gives on the main thread.
  std::future<Result<int>> wait_on_worker(std::function<void(MainAnswer<int>)> start,
                                          std::chrono::milliseconds timeout = 60s) {
    auto answer = std::make_shared<std::promise<Result<int>>>();
    auto fut = answer->get_future();
    EXPECT_TRUE(app_->start_thread("waiter", [this, answer, start = std::move(start), timeout] {
      answer->set_value(wait_for_main_answer<int>(*app_, start, timeout, clock_));
    }));
    return fut;
  }
  // Until the worker's job is queued on the main thread.
  void until_queued() {
    test_support::eventually([&] { return app_->queued() != 0; }, 5s);
    ASSERT_EQ(app_->queued(), 1u);
  }

  ManualClock clock_;
  std::shared_ptr<HeadlessApp> app_ = HeadlessApp::create({});
};

TEST_F(MainWaitTest, TheAnswerOfALaterCallbackComesBack) {
  std::function<void()> later;
  auto fut =
      wait_on_worker([&](const MainAnswer<int>& answer) { later = [answer] { answer(42); }; });
  until_queued();
  app_->pump();
  ASSERT_TRUE(later);
  ASSERT_EQ(fut.wait_for(0ms), std::future_status::timeout) << "answered before the callback";
  app_->post_to_main(later);
  app_->pump();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  auto r = fut.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 42);
}

TEST_F(MainWaitTest, ADroppedJobOrAnswerEndsTheWaitAtOnce) {
  struct Case {
    const char* name;
    bool end_loop;  // the loop ends with the job queued
    std::string error;
    ErrorKind kind;
  } cases[] = {
      {"the callback is dropped uncalled", false, main_unanswered_text(), ErrorKind::Failed},
      {"the loop ends with the job queued", true, loop_ended_text(), ErrorKind::LoopEnded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_ = HeadlessApp::create({});
    auto fut = wait_on_worker([](const MainAnswer<int>&) {});
    until_queued();
    if (c.end_loop)
      app_->exit(0);
    else
      app_->pump();
    // The driven clock never moves: only the drop can end the wait.
    ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
    auto r = fut.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(r.error_kind(), c.kind);
  }
}

// The waiter hears the failure it was given with its kind: a text that reads
// like the loop's end is not the loop's end.
TEST_F(MainWaitTest, AFailureKeepsItsKindWhateverItsText) {
  auto fut =
      wait_on_worker([](const MainAnswer<int>& answer) { answer.fail(err(loop_ended_text())); });
  until_queued();
  app_->pump();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), loop_ended_text());
  EXPECT_EQ(r.error_kind(), ErrorKind::Failed);
}

TEST_F(MainWaitTest, NoAnswerWithinTheLimitIsATimeoutAndALateAnswerIsDropped) {
  std::function<void()> later;
  auto fut =
      wait_on_worker([&](const MainAnswer<int>& answer) { later = [answer] { answer(1); }; }, 10s);
  until_queued();
  app_->pump();
  ASSERT_TRUE(clock_.wait_for_sleepers(1, 5s));
  clock_.advance(9999ms);
  ASSERT_EQ(fut.wait_for(50ms), std::future_status::timeout) << "gave up before its limit";
  clock_.advance(1ms);
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), main_timeout_text());
  later();  // nobody waits any more
}

TEST_F(MainWaitTest, AStopEndsTheWaitWithoutTheClockMoving) {
  std::function<void()> later;
  auto fut =
      wait_on_worker([&](const MainAnswer<int>& answer) { later = [answer] { answer(1); }; });
  until_queued();
  app_->pump();
  ASSERT_TRUE(clock_.wait_for_sleepers(1, 5s));
  EXPECT_TRUE(app_->stop_threads(3s).empty()) << "the waiter outlived the join";
  ASSERT_EQ(fut.wait_for(0ms), std::future_status::ready);
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), main_stopped_text());
}

TEST_F(MainWaitTest, TheMainThreadIsRefusedRatherThanWaitingOnItself) {
  auto r = wait_for_main_answer<int>(
      *app_, [](const MainAnswer<int>& answer) { answer(1); }, 1s, clock_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), main_wait_on_main_text());
  EXPECT_EQ(app_->queued(), 0u);
}

}  // namespace
}  // namespace fw
