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

}  // namespace
}  // namespace fw
