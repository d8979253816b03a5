// Each page's share of the pools and the child places: the lines are served
// in turn, a page holds no more than its share, the line past it is bounded
// and refused with the page's bound, the cockpit and the shell keep room of
// their own, and a thread waits for a place no longer than its deadline.
#include "framework/shares.h"
#include "framework/process.h"
#include "framework/runtime.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace fw {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;

Share page(const std::string& view) { return Share{"main/" + view + " https://x:", false}; }
Share cockpit() { return Share{"main/cockpit https://c: cockpit", true}; }

// Holds the jobs that wait on it until opened.
class Gate {
 public:
  void wait() {
    std::unique_lock lk(mu_);
    ++waiting_;
    cv_.wait(lk, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard lk(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  int waiting() {
    std::lock_guard lk(mu_);
    return waiting_;
  }
  ~Gate() { open(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

ShareBounds bounds(size_t places, size_t page_places, size_t own_places, size_t waiting,
                   size_t page_waiting) {
  return ShareBounds{.pot = "the test pool",
                     .places = places,
                     .page_places = page_places,
                     .own_places = own_places,
                     .waiting = waiting,
                     .page_waiting = page_waiting,
                     .own_waiting = waiting / 4};
}

// One worker: a flood of one page queued first, two other pages' jobs after
// it. They run in turn, one job a page, and each page's in its own order.
TEST(SharesTest, ThePagesLinesAreServedInTurn) {
  ThreadPool pool("test", bounds(1, 1, 0, 64, 32));
  Gate gate;
  ASSERT_TRUE(pool.submit([&] { gate.wait(); }, "hold", page("other")));
  ASSERT_TRUE(eventually([&] { return gate.waiting() == 1; }));
  std::mutex mu;
  std::vector<std::string> order;
  auto job = [&](const std::string& name) {
    return [&mu, &order, name] {
      std::lock_guard lk(mu);
      order.push_back(name);
    };
  };
  for (int i = 1; i <= 5; ++i)
    ASSERT_TRUE(pool.submit(job("a" + std::to_string(i)), "", page("a")));
  for (int i = 1; i <= 2; ++i)
    ASSERT_TRUE(pool.submit(job("b" + std::to_string(i)), "", page("b")));
  ASSERT_TRUE(pool.submit(job("c1"), "", page("c")));
  gate.open();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(mu);
    return order.size() == 8;
  }));
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3", "a4", "a5"}));
}

// A page that asks more than its share: its share runs, the rest waits in
// its line, the line past its bound is refused with a text that names the
// bound, and another page's job runs at once beside it.
TEST(SharesTest, APagePastItsShareWaitsInItsLineAndIsRefusedPastIt) {
  ThreadPool pool("test", ShareBounds{.pot = "the test pool",
                                      .places = 8,
                                      .page_places = 3,
                                      .own_places = 2,
                                      .waiting = 64,
                                      .page_waiting = 4,
                                      .own_waiting = 8});
  Gate gate;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit([&] { gate.wait(); }, "", page("flood")));
  ASSERT_TRUE(eventually([&] { return gate.waiting() == 3; }));
  std::vector<Status> asked;
  asked.reserve(6);
  for (int i = 0; i < 6; ++i) asked.push_back(pool.submit([&] { gate.wait(); }, "", page("flood")));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gate.waiting(), 3) << "the page ran past its share";
  EXPECT_EQ(pool.running_of(page("flood").key), 3u);
  EXPECT_EQ(pool.queued(), 4u);
  for (size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(i);
    if (i < 4) {
      EXPECT_TRUE(asked[i]) << asked[i].error();
    } else {
      ASSERT_FALSE(asked[i]);
      EXPECT_EQ(asked[i].error(),
                "this page's share of the test pool is full (3 at once and 4 waiting); try again");
    }
  }
  std::promise<void> ran;
  ASSERT_TRUE(pool.submit([&] { ran.set_value(); }, "", page("other")));
  EXPECT_EQ(ran.get_future().wait_for(2s), std::future_status::ready)
      << "another page waited for the flood";
  // The flood is served, every job it was let in with.
  gate.open();
  ASSERT_TRUE(
      eventually([&] { return pool.queued() == 0 && pool.running_of(page("flood").key) == 0; }));
}

// Carrier pages together never take the cockpit's room: with every
// carrier's share full, the cockpit's job and the shell's run at once, and
// a further carrier waits.
TEST(SharesTest, TheCockpitAndTheShellKeepRoomNoPageTakes) {
  ThreadPool pool("test", ShareBounds{.pot = "the test pool",
                                      .places = 8,
                                      .page_places = 2,
                                      .own_places = 2,
                                      .waiting = 64,
                                      .page_waiting = 8,
                                      .own_waiting = 8});
  Gate gate;
  for (const char* p : {"a", "b", "c", "d"})
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.submit([&] { gate.wait(); }, "", page(p)));
  ASSERT_TRUE(eventually([&] { return gate.waiting() == 6; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gate.waiting(), 6) << "the pages took the cockpit's room";
  std::promise<void> mine, shells;
  ASSERT_TRUE(pool.submit([&] { mine.set_value(); }, "", cockpit()));
  ASSERT_TRUE(pool.submit([&] { shells.set_value(); }, ""));
  EXPECT_EQ(mine.get_future().wait_for(2s), std::future_status::ready);
  EXPECT_EQ(shells.get_future().wait_for(2s), std::future_status::ready);
  gate.open();
  ASSERT_TRUE(eventually([&] { return pool.queued() == 0; }));
}

// Carrier pages together never fill the cockpit's places in the queue
// either: past what they may hold waiting in all, a further carrier is told
// the queue is full while the cockpit's job still queues and runs.
TEST(SharesTest, TheCockpitKeepsQueuePlacesNoPageTakes) {
  ThreadPool pool("test", ShareBounds{.pot = "the test pool",
                                      .places = 2,
                                      .page_places = 1,
                                      .own_places = 1,
                                      .waiting = 16,
                                      .page_waiting = 8,
                                      .own_waiting = 4});
  Gate gate;
  ASSERT_TRUE(pool.submit([&] { gate.wait(); }, "", page("a")));
  ASSERT_TRUE(pool.submit([&] { gate.wait(); }, "", cockpit()));
  ASSERT_TRUE(eventually([&] { return gate.waiting() == 2; }));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(pool.submit([] {}, "", page("a")));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.submit([] {}, "", page("b")));
  Status more = pool.submit([] {}, "", page("c"));
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error(), queue_full_text());
  std::promise<void> mine;
  ASSERT_TRUE(pool.submit([&] { mine.set_value(); }, "", cockpit()));
  gate.open();
  EXPECT_EQ(mine.get_future().wait_for(2s), std::future_status::ready);
  ASSERT_TRUE(eventually([&] { return pool.queued() == 0; }));
}

// The share travels with the job: a job a page's job starts counts against
// that page, and the thread is the shell's again after it.
TEST(SharesTest, AJobRunsInTheShareOfWhoSubmittedIt) {
  Runtime rt;
  std::promise<std::pair<std::string, std::string>> seen;
  ASSERT_TRUE(rt.spawn_blocking(
      [&] {
        const std::string outer = current_share().key;
        (void)rt.spawn_blocking([&seen, outer] { seen.set_value({outer, current_share().key}); });
      },
      "", page("a")));
  auto fut = seen.get_future();
  ASSERT_EQ(fut.wait_for(3s), std::future_status::ready);
  auto [outer, inner] = fut.get();
  EXPECT_EQ(outer, page("a").key);
  EXPECT_EQ(inner, page("a").key);
  EXPECT_TRUE(current_share().shell());
}

// A thread that waits for a place past its deadline leaves the line: the
// place given back later goes to nobody who has gone, and a thread of
// another page takes a place at once beside a page at its share.
TEST(SharesTest, AWaitForAPlaceEndsAtItsDeadlineAndLeavesTheLine) {
  FairPlaces places(bounds(4, 2, 1, 16, 4));
  ASSERT_EQ(places.take(page("a"), std::chrono::steady_clock::now()), FairPlaces::Taken::Yes);
  ASSERT_EQ(places.take(page("a"), std::chrono::steady_clock::now()), FairPlaces::Taken::Yes);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(places.take(page("a"), t0 + 100ms), FairPlaces::Taken::Busy);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
  EXPECT_EQ(places.take(page("b"), std::chrono::steady_clock::now()), FairPlaces::Taken::Yes);
  places.give_back(page("a"));
  EXPECT_EQ(places.running_of(page("a").key), 1u) << "a place went to a wait that had ended";
  EXPECT_EQ(places.running(), 2u);
}

// A page's line of waiting threads is bounded too; the refused thread is
// told so at once.
TEST(SharesTest, APagesLineOfThreadsIsBounded) {
  FairPlaces places(bounds(4, 1, 1, 16, 2));
  ASSERT_EQ(places.take(page("a"), std::chrono::steady_clock::now()), FairPlaces::Taken::Yes);
  std::vector<std::future<FairPlaces::Taken>> waits;
  waits.reserve(2);
  for (int i = 0; i < 2; ++i)
    waits.push_back(std::async(std::launch::async, [&] {
      return places.take(page("a"), std::chrono::steady_clock::now() + 5s);
    }));
  ASSERT_TRUE(eventually([&] { return places.waiting_of(page("a").key) == 2; }));
  EXPECT_EQ(places.take(page("a"), std::chrono::steady_clock::now()), FairPlaces::Taken::PageFull);
  // Served in turn: each given-back place goes to the first in the line.
  places.give_back(page("a"));
  places.give_back(page("a"));
  for (auto& w : waits) EXPECT_EQ(w.get(), FairPlaces::Taken::Yes);
  places.give_back(page("a"));
  EXPECT_EQ(places.running(), 0u);
}

// The real child places: a page that asks for as many slow children as the
// whole pot holds gets its share of them; another page's child starts
// at once and its run answers in well under the flood's.
TEST(SharesTest, APagesFloodOfChildrenLeavesAnotherPagesRunItsPlace) {
  std::atomic<int> done{0};
  std::vector<std::thread> flood;
  const int kFlood = static_cast<int>(kChildrenAtOnce);
  flood.reserve(kFlood);
  for (int i = 0; i < kFlood; ++i)
    flood.emplace_back([&] {
      ShareScope scope(page("flood"));
      ProcessOptions opts;
      opts.timeout = 20s;
      (void)run_process({"sleep", "1.5"}, opts);
      ++done;
    });
  EXPECT_TRUE(
      eventually([&] { return children_running_of(page("flood").key) == kPageChildrenAtOnce; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(children_running_of(page("flood").key), kPageChildrenAtOnce);
  const auto t0 = std::chrono::steady_clock::now();
  Result<ProcessResult> ran = [&] {
    ShareScope scope(page("other"));
    ProcessOptions opts;
    opts.timeout = 20s;
    return run_process({"true"}, opts);
  }();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(ran && ran->exit_code == 0) << (ran ? "" : ran.error());
  EXPECT_LT(took, 750ms) << "the other page's child waited for the flood";
  for (auto& t : flood) t.join();
  EXPECT_EQ(done.load(), kFlood) << "the flooding page was not served";
}

}  // namespace
}  // namespace fw
