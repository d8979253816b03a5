#include "framework/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeTest, SpawnedTaskRunsOnAnotherThread) {
  Runtime rt(2, 2);
  std::promise<std::thread::id> where;
  ASSERT_TRUE(rt.spawn([&] { where.set_value(std::this_thread::get_id()); }));
  auto fut = where.get_future();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  EXPECT_NE(fut.get(), std::this_thread::get_id());
}

TEST(RuntimeTest, BlockOnHandsBackTheValueOrTheException) {
  Runtime rt(2, 2);
  std::promise<std::pair<Result<int>, Result<int>>> out;
  rt.spawn([&] {
    auto good = rt.block_on([] { return 42; });
    auto bad = rt.block_on([]() -> int { throw std::runtime_error("disk on fire"); });
    out.set_value({std::move(good), std::move(bad)});
  });
  auto fut = out.get_future();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  auto [good, bad] = fut.get();
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 42);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "disk on fire");
}

// Records whether the job it rides in was destroyed.
struct DropWitness {
  std::shared_ptr<std::atomic<bool>> destroyed = std::make_shared<std::atomic<bool>>(false);
  DropWitness() = default;
  DropWitness(const DropWitness& o) : destroyed(o.destroyed), armed(false) {}
  DropWitness(DropWitness&& o) noexcept : destroyed(o.destroyed), armed(o.armed) { o.armed = false; }
  ~DropWitness() {
    if (armed) *destroyed = true;
  }
  bool armed = true;
};

TEST(RuntimeTest, ShutdownFinishesTheRunningJobAndDropsTheQueuedOnes) {
  ThreadPool pool(1);
  std::promise<void> gate;
  auto gate_open = gate.get_future().share();
  std::atomic<bool> first_done{false}, second_ran{false};
  std::promise<void> first_started;
  ASSERT_TRUE(pool.submit([&, gate_open] {
    first_started.set_value();
    gate_open.wait();
    first_done = true;
  }));
  first_started.get_future().wait();
  DropWitness witness;
  auto destroyed = witness.destroyed;
  ASSERT_TRUE(pool.submit([&second_ran, w = std::move(witness)] { second_ran = true; }));

  std::thread stopper([&] { pool.shutdown(); });
  // The queued job is dropped before shutdown waits for the running one.
  for (int i = 0; i < 5000 && !*destroyed; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(*destroyed);
  gate.set_value();
  stopper.join();

  EXPECT_TRUE(first_done);
  EXPECT_FALSE(second_ran);
  EXPECT_FALSE(pool.submit([] {}));
}

TEST(RuntimeTest, AfterShutdownNothingStarts) {
  Runtime rt(1, 1);
  rt.shutdown();
  EXPECT_FALSE(rt.spawn([] {}));
  auto r = rt.block_on([] { return 1; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the runtime has shut down");
}

TEST(RuntimeTest, ATaskThatThrowsLeavesTheWorkerAlive) {
  Runtime rt(1, 1);
  rt.spawn([]() { throw std::runtime_error("task failed"); });
  std::promise<void> ran;
  rt.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace fw
