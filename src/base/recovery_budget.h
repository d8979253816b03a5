#pragma once
// A small budget of recoveries on a clock: at most `allowed` within any
// stretch of `window`, so a fault that comes back on every try stops being
// tried instead of spinning. Not thread-safe: one owner uses it.

#include "framework/clock.h"

#include <chrono>
#include <cstdint>
#include <deque>

namespace base {

class RecoveryBudget {
 public:
  // `clock` outlives the budget (the App's clock outlives the App).
  RecoveryBudget(const fw::Clock& clock, int allowed, std::chrono::milliseconds window);

  // Takes one recovery now: true when fewer than `allowed` were taken in the
  // window that ends now. A refused try takes nothing.
  bool take();
  // The recoveries taken in the window that ends now.
  int taken() const;
  int allowed() const { return allowed_; }
  std::chrono::milliseconds window() const { return window_; }

 private:
  void forget_old(std::int64_t now) const;

  const fw::Clock& clock_;
  int allowed_;
  std::chrono::milliseconds window_;
  mutable std::deque<std::int64_t> taken_at_;  // steady ms, oldest first
};

}  // namespace base
