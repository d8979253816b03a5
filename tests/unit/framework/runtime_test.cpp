#include "framework/runtime.h"

#include "framework/clock.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeTest, SpawnedTaskRunsOnAnotherThread) {
  Runtime rt(RuntimeSizes{2, 8, 2, 8});
  std::promise<std::thread::id> where;
  ASSERT_TRUE(rt.spawn([&] { where.set_value(std::this_thread::get_id()); }));
  auto fut = where.get_future();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  EXPECT_NE(fut.get(), std::this_thread::get_id());
}

TEST(RuntimeTest, BlockOnHandsBackTheValueOrTheException) {
  Runtime rt(RuntimeSizes{2, 8, 2, 8});
  std::promise<std::pair<Result<int>, Result<int>>> out;
  (void)rt.spawn([&] {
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

TEST(RuntimeTest, BlockOnFromABlockingJobRunsInPlace) {
  // One blocking thread: a job that queued its inner job behind itself
  // would wait for ever.
  Runtime rt(RuntimeSizes{1, 8, 1, 8});
  std::promise<Result<std::thread::id>> out;
  std::thread::id outer;
  ASSERT_TRUE(rt.spawn_blocking([&] {
    outer = std::this_thread::get_id();
    out.set_value(rt.block_on([] { return std::this_thread::get_id(); }));
  }));
  auto fut = out.get_future();
  ASSERT_EQ(fut.wait_for(3s), std::future_status::ready);
  auto inner = fut.get();
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_EQ(*inner, outer);
}

TEST(RuntimeTest, AWorkerLateAtShutdownIsNamedWithItsJob) {
  ThreadPool pool("blocking", 2, 8);
  std::promise<void> started;
  std::atomic<bool> release{false};
  // A job that ignores its stop.
  ASSERT_TRUE(pool.submit(
      [&] {
        started.set_value();
        while (!release) std::this_thread::sleep_for(1ms);
      },
      "fgread2-walk"));
  started.get_future().wait();
  auto late = pool.shutdown(50ms);
  release = true;
  ASSERT_EQ(late.size(), 1u);
  EXPECT_TRUE(late[0].starts_with("blocking-")) << late[0];
  EXPECT_TRUE(late[0].ends_with(" (fgread2-walk)")) << late[0];
  EXPECT_TRUE(pool.shutdown(3s).empty());
}

// Records whether the job it rides in was destroyed.
struct DropWitness {
  std::shared_ptr<std::atomic<bool>> destroyed = std::make_shared<std::atomic<bool>>(false);
  DropWitness() = default;
  DropWitness(const DropWitness& o) : destroyed(o.destroyed), armed(false) {}
  DropWitness(DropWitness&& o) noexcept : destroyed(std::move(o.destroyed)), armed(o.armed) {
    o.armed = false;
  }
  ~DropWitness() {
    if (armed) *destroyed = true;
  }
  bool armed = true;
};

TEST(RuntimeTest, ShutdownFinishesTheRunningJobAndDropsTheQueuedOnes) {
  ThreadPool pool("test", 1, 8);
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
  test_support::eventually([&] { return destroyed->load(); }, 5s);
  EXPECT_TRUE(*destroyed);
  gate.set_value();
  stopper.join();

  EXPECT_TRUE(first_done);
  EXPECT_FALSE(second_ran);
  EXPECT_FALSE(pool.submit([] {}));
}

TEST(RuntimeTest, AfterShutdownNothingStarts) {
  Runtime rt(RuntimeSizes{1, 8, 1, 8});
  rt.shutdown();
  auto refused = rt.spawn([] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), runtime_ended_text());
  auto r = rt.block_on([] { return 1; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the runtime has shut down");
}

TEST(RuntimeTest, ATaskThatThrowsLeavesTheWorkerAlive) {
  Runtime rt(RuntimeSizes{1, 8, 1, 8});
  ASSERT_TRUE(rt.spawn([]() { throw std::runtime_error("task failed"); }));
  std::promise<void> ran;
  ASSERT_TRUE(rt.spawn([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

TEST(RuntimeTest, AFullQueueAnswersAnErrorAndDropsNothingItTook) {
  ThreadPool pool("test", 1, 2);
  std::promise<void> gate;
  auto gate_open = gate.get_future().share();
  std::promise<void> busy;
  std::atomic<int> ran{0};
  ASSERT_TRUE(pool.submit([&, gate_open] {
    busy.set_value();
    gate_open.wait();
  }));
  busy.get_future().wait();
  // The worker is held: two jobs fit in the queue, the third is refused.
  ASSERT_TRUE(pool.submit([&] { ++ran; }));
  ASSERT_TRUE(pool.submit([&] { ++ran; }));
  auto refused = pool.submit([&] { ran += 100; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), queue_full_text());
  EXPECT_EQ(pool.queued(), 2u);
  gate.set_value();
  test_support::eventually([&] { return ran >= 2; }, 5s);
  EXPECT_EQ(ran, 2);
  // Room again once the queue drained.
  EXPECT_TRUE(pool.submit([] {}));
}

// Threads of this process, as the kernel counts them.
size_t process_threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(RuntimeTest, WorkersStartAsJobsNeedThemUpToThePoolsSize) {
  const size_t before = process_threads();
  ThreadPool pool("test", 3, 8);
  EXPECT_EQ(process_threads(), before) << "an unused pool starts no thread";
  EXPECT_EQ(pool.started(), 0u);

  // Three jobs that wait for each other: they can only end if all three run
  // at once, so the pool must grow to its size.
  std::atomic<int> arrived{0};
  std::promise<void> all_in;
  auto all = all_in.get_future().share();
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(pool.submit([&, all] {
      if (++arrived == 3) all_in.set_value();
      all.wait();
      ++done;
    }));
  ASSERT_EQ(all.wait_for(5s), std::future_status::ready);
  test_support::eventually([&] { return done >= 3; }, 5s);
  EXPECT_EQ(done, 3);

  // Idle workers take the next jobs; the pool never passes its size.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(pool.submit([&] { ++done; }));
  test_support::eventually([&] { return done >= 9; }, 5s);
  EXPECT_EQ(done, 9);
  EXPECT_EQ(pool.started(), 3u);
  EXPECT_EQ(process_threads(), before + 3);
  EXPECT_TRUE(pool.shutdown(3s).empty());
}

TEST(RuntimeTest, ShutdownWakesATaskAsleepOnAClock) {
  Runtime rt(RuntimeSizes{1, 8, 1, 8});
  ManualClock clock;
  std::promise<bool> slept;
  ASSERT_TRUE(rt.spawn([&] { slept.set_value(clock.sleep_for(std::chrono::hours(24))); }));
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(rt.shutdown(3s).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(slept.get_future().get());  // cut short, not passed
}

// The system refuses the pool its first worker (too many threads, too little
// memory for a stack): the job is refused with the reason at once, and a
// waiter is told, where it would otherwise wait for ever on a queue no
// worker takes. Once threads can start again the pool grows as before.
TEST(RuntimeTest, AJobNoWorkerCanTakeIsRefusedNotLeftWaiting) {
  Runtime rt(RuntimeSizes{2, 8, 2, 8});
  std::atomic<bool> ran{false};
  {
    RefuseThreadStarts refused;
    auto spawned = rt.spawn([&] { ran = true; });
    ASSERT_FALSE(spawned) << "a job was queued with no worker to take it";
    EXPECT_TRUE(spawned.error().starts_with("failed to spawn thread")) << spawned.error();
    auto waited = rt.block_on([] { return 7; });
    ASSERT_FALSE(waited);
    EXPECT_TRUE(waited.error().starts_with("failed to spawn thread")) << waited.error();
  }
  std::promise<int> later;
  ASSERT_TRUE(rt.spawn([&] { later.set_value(1); }));
  auto fut = later.get_future();
  EXPECT_EQ(fut.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace fw
