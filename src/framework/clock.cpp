/*
 * Gives time from two sources: the system's clocks, and a manual clock that moves only when
 * advance or advance_and_wait is called. Manual sleepers wait on one condition variable until the
 * time reaches their deadline or a stop is requested. The same variable wakes threads waiting for
 * sleepers to appear, so each change notifies all.
 */
#include "framework/clock.h"

namespace fw {
namespace {

class RealClock final : public Clock {
 public:
  int64_t steady_ms() const override {
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  int64_t system_ms() const override {
    auto ms =
        std::chrono::duration_cast<Ms>(std::chrono::system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : ms;
  }
  using Clock::sleep_for;
  bool sleep_for(Ms d, std::stop_token stop) const override {
    // A token that can never be stopped needs no interruptible wait.
    if (!stop.stop_possible()) {
      std::this_thread::sleep_for(d);
      return true;
    }
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    // The predicate is never true, so only the timeout or a stop ends the wait; a stop seen by
    // then makes the result false.
    return !cv.wait_for(lk, stop, d, [] { return false; }) && !stop.stop_requested();
  }
};

const RealClock kReal;

}  // namespace

const Clock& real_clock() { return kReal; }

ManualClock::ManualClock(int64_t system_start_ms) : system_start_(system_start_ms) {}

int64_t ManualClock::steady_ms() const {
  std::lock_guard lk(mu_);
  return steady_;
}

int64_t ManualClock::system_ms() const {
  std::lock_guard lk(mu_);
  return system_start_ + steady_;
}

bool ManualClock::sleep_for(Ms d, std::stop_token stop) const {
  std::unique_lock lk(mu_);
  // At 100 ms a 50 ms sleep ends at 150: advancing 30 is not enough, 20 more is.
  const int64_t deadline = steady_ + d.count();
  ++sleepers_;
  ++sleeps_;
  cv_.notify_all();
  // After a stop this is still true if the deadline was already reached.
  const bool passed = cv_.wait(lk, stop, [&] { return steady_ >= deadline; });
  --sleepers_;
  cv_.notify_all();
  return passed;
}

void ManualClock::advance(Ms d) {
  std::lock_guard lk(mu_);
  steady_ += d.count();
  cv_.notify_all();
}

int ManualClock::sleepers() const {
  std::lock_guard lk(mu_);
  return sleepers_;
}

bool ManualClock::wait_for_sleepers(int n, std::chrono::milliseconds real_timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, real_timeout, [&] { return sleepers_ >= n; });
}

int ManualClock::sleeps() const {
  std::lock_guard lk(mu_);
  return sleeps_;
}

bool ManualClock::wait_sleeps(int n, std::chrono::milliseconds real_timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, real_timeout, [&] { return sleeps_ >= n && sleepers_ > 0; });
}

bool ManualClock::advance_and_wait(Ms d, std::chrono::milliseconds real_timeout) {
  int before = 0;
  {
    std::lock_guard lk(mu_);
    // Read under the lock that moves the time, so a sleep begun by a woken thread counts as new:
    // from 3 sleeps, it waits for the fourth.
    before = sleeps_;
    steady_ += d.count();
    cv_.notify_all();
  }
  return wait_sleeps(before + 1, real_timeout);
}

}  // namespace fw
