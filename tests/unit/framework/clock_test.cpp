/*
 * Drives a hand-advanced clock while other threads sleep on it, so no test waits out a simulated
 * deadline in real time. Each test that starts a thread waits for its sleep to register before
 * advancing; otherwise the advance could precede the sleep and its deadline would lie further
 * ahead. The sleeper count falls on waking, while the sleep count keeps growing, which tells a
 * renewed sleep from one still pending.
 */
#include "framework/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTest, SleeperWakesOnlyWhenTheClockPassesItsDeadline) {
  ManualClock clock;
  const int64_t start = clock.steady_ms();
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(600s);
    woke = true;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
  clock.advance(599'999ms);
  // Real time, so that a thread woken too early has a chance to set the flag before it is read.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke);
  EXPECT_EQ(clock.sleepers(), 1);
  clock.advance(1ms);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.sleepers(), 0);
  EXPECT_EQ(clock.steady_ms() - start, 600'000);
}

TEST(ManualClockTest, WallClockMovesWithTheSteadyClock) {
  ManualClock clock(1'000);
  clock.advance(250ms);
  EXPECT_EQ(clock.system_ms(), 1'250);
  EXPECT_EQ(clock.steady_ms(), 250);
}

TEST(ManualClockTest, WaitForSleepersTimesOutWhenNobodySleeps) {
  ManualClock clock;
  EXPECT_FALSE(clock.wait_for_sleepers(1, 10ms));
}

TEST(ManualClockTest, ASleeperStillOnItsOldDeadlineIsNotASleepAfterTheAdvance) {
  ManualClock clock;
  std::atomic<int> turns{0};
  std::jthread loop([&](const std::stop_token& stop) {
    while (clock.sleep_for(100ms, stop)) ++turns;
  });
  ASSERT_TRUE(clock.wait_sleeps(1));
  // Short of the deadline the loop sleeps on: one sleeper, but no new sleep.
  clock.advance(99ms);
  EXPECT_EQ(clock.sleepers(), 1);
  EXPECT_FALSE(clock.wait_sleeps(2, 20ms));
  // Each step past a deadline is one turn, acted on before the wait returns.
  for (int i = 1; i <= 3; ++i) {
    // The first deadline is 100 ms and 99 have passed, so 1 ms reaches it; each later sleep starts
    // there and needs 100.
    ASSERT_TRUE(clock.advance_and_wait(i == 1 ? 1ms : 100ms));
    EXPECT_EQ(turns.load(), i);
    EXPECT_EQ(clock.sleeps(), i + 1);
  }
  loop.request_stop();
  loop.join();
  EXPECT_EQ(turns.load(), 3) << "the stop is no turn";
}

TEST(ManualClockTest, AdvanceAndWaitTellsWhenNobodySleepsAgain) {
  ManualClock clock;
  std::thread once([&] { clock.sleep_for(1s); });
  ASSERT_TRUE(clock.wait_sleeps(1));
  EXPECT_FALSE(clock.advance_and_wait(1s, 20ms));
  once.join();
}

}  // namespace
}  // namespace fw
