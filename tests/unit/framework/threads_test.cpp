// Owned threads: a stop ends a long sleep at once, and the owner joins in
// bounded time and names any thread that ignored the stop.

#include "framework/threads.h"

#include "framework/clock.h"
#include "framework/headless/headless_app.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Whether the thread `tid` of this process is blocked in the kernel ("S" in
// its stat line), as a thread inside a timed wait is.
bool blocked(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');  // the name may hold blanks and brackets
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

TEST(ThreadGroupTest, AStopDuringALongClockSleepEndsTheThreadAtOnce) {
  ManualClock manual;
  const Clock* clocks[] = {&real_clock(), &manual};
  for (const Clock* clock : clocks) {
    SCOPED_TRACE(clock == &manual ? "driven clock" : "real clock");
    ThreadGroup group("test");
    std::atomic<int> passed{-1};
    std::promise<pid_t> started;
    ASSERT_TRUE(group.start("sleeper", [&] {
      started.set_value(::gettid());
      passed = clock->sleep_for(std::chrono::hours(1)) ? 1 : 0;
    }));
    const pid_t tid = started.get_future().get();
    // The stop comes inside the hour's sleep, never before it.
    if (clock == &manual) {
      ASSERT_TRUE(manual.wait_for_sleepers(1, 60s));
    } else {
      test_support::eventually([&] { return blocked(tid); }, 60s);
      ASSERT_TRUE(blocked(tid)) << "the sleeper never went to sleep";
    }
    // Only the stop can end an hour's sleep within the join's bound.
    EXPECT_TRUE(group.stop_and_join(60s).empty());
    EXPECT_EQ(passed, 0);
    EXPECT_EQ(group.running(), 0u);
  }
}

TEST(ThreadGroupTest, AThreadThatIgnoresItsStopIsNamedNotWaitedForWithoutEnd) {
  ThreadGroup group("test");
  std::atomic<bool> release{false};
  ASSERT_TRUE(group.start("stubborn", [&] {
    while (!release) std::this_thread::sleep_for(1ms);
  }));
  ASSERT_TRUE(group.start("polite", [] {
    while (!stop_requested()) std::this_thread::sleep_for(1ms);
  }));
  const auto start = Steady::now();
  auto late = group.stop_and_join(100ms);
  EXPECT_LT(Steady::now() - start, 2s);
  EXPECT_EQ(late, std::vector<std::string>{"stubborn"});
  EXPECT_EQ(group.running(), 1u);
  // Refused once stopping; the stubborn one is still owned and joined later.
  EXPECT_FALSE(group.start("late", [] {}));
  release = true;
  EXPECT_TRUE(group.stop_and_join(3s).empty());
}

TEST(ThreadGroupTest, EndedThreadsAreReapedAndAThrowingBodyDoesNotEscape) {
  ThreadGroup group("test");
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(group.start("short", [] {}));
  ASSERT_TRUE(group.start("thrower", [] { throw std::runtime_error("boom"); }));
  test_support::eventually([&] { return group.running() == 0; }, 5s);
  EXPECT_EQ(group.running(), 0u);
  EXPECT_TRUE(group.stop_and_join(1s).empty());
}

TEST(ThreadGroupTest, OffAnOwnedThreadNothingEverStops) {
  EXPECT_FALSE(current_stop_token().stop_possible());
  ManualClock clock;
  std::stop_source source;
  bool passed = true;
  with_stop_token(source.get_token(), [&] {
    source.request_stop();
    EXPECT_TRUE(stop_requested());
    passed = clock.sleep_for(std::chrono::hours(1));
  });
  EXPECT_FALSE(passed);
  EXPECT_FALSE(stop_requested());
}

// The application's own threads: the loop's end stops them, and a thread
// that drops the last handle of the application on its way out is no
// deadlock.
TEST(AppThreadsTest, TheLastHandleDroppedByAnOwnedThreadEndsCleanly) {
  auto app = HeadlessApp::create({});
  std::weak_ptr<HeadlessApp> weak = app;
  std::promise<void> holding;
  std::atomic<bool> go{false};
  ASSERT_TRUE(app->start_thread("holder", [keep = app, &holding, &go]() mutable {
    holding.set_value();
    while (!go) std::this_thread::sleep_for(1ms);
    keep.reset();  // may be the last handle
  }));
  holding.get_future().wait();
  app.reset();
  go = true;
  test_support::eventually([&] { return weak.expired(); }, 5s);
  EXPECT_TRUE(weak.expired());
}

TEST(AppThreadsTest, NoThreadStartsOnceTheLoopHasEnded) {
  auto app = HeadlessApp::create({});
  app->exit(0);
  std::atomic<bool> ran{false};
  EXPECT_FALSE(app->start_thread("late", [&] { ran = true; }));
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(ran);
}

// A thread the system will not start is an error value for the one who asked,
// on both roads, never an exception that would end the process.
TEST(ThreadGroupTest, AThreadTheSystemRefusesIsAnErrorNotAnAbort) {
  RefuseThreadStarts refused;
  ThreadGroup group("test");
  std::atomic<bool> ran{false};
  auto grouped = group.start("refused", [&] { ran = true; });
  ASSERT_FALSE(grouped);
  EXPECT_TRUE(grouped.error().starts_with("failed to spawn thread: ")) << grouped.error();
  EXPECT_EQ(group.running(), 0u);
  auto bare = start_jthread([&](const std::stop_token&) { ran = true; });
  ASSERT_FALSE(bare);
  EXPECT_TRUE(bare.error().starts_with("failed to spawn thread: ")) << bare.error();
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace fw
