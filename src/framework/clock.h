#pragma once
// Every component that waits or times reads a Clock it is given, so tests can
// drive long edges (600 s, 12 s ceilings) in microseconds. Every sleep wakes
// when the sleeping thread is asked to stop (framework/threads.h).

#include "framework/threads.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace fw {

class Clock {
 public:
  using Ms = std::chrono::milliseconds;
  virtual ~Clock() = default;
  // Monotonic milliseconds since an arbitrary start.
  virtual int64_t steady_ms() const = 0;
  // Wall-clock milliseconds since the Unix epoch (0 before the epoch).
  virtual int64_t system_ms() const = 0;
  // Sleeps for `d` or until `stop` is requested; true when the whole pause
  // passed, false when it was cut short by the stop.
  virtual bool sleep_for(Ms d, std::stop_token stop) const = 0;
  // The same on the calling thread's own stop token.
  bool sleep_for(Ms d) const { return sleep_for(d, current_stop_token()); }
};

// The real clocks of the process.
const Clock& real_clock();

// A clock that only moves when a test advances it. Sleepers wake when the
// clock passes their deadline.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t system_start_ms = 1'700'000'000'000);
  int64_t steady_ms() const override;
  int64_t system_ms() const override;
  using Clock::sleep_for;
  bool sleep_for(Ms d, std::stop_token stop) const override;
  void advance(Ms d);
  // Number of threads currently inside sleep_for; lets a test wait until a
  // worker has reached its pause before advancing.
  int sleepers() const;
  // Blocks (really) until at least n threads are sleeping or `real_timeout` passes.
  bool wait_for_sleepers(int n, std::chrono::milliseconds real_timeout) const;
  // How often a thread has gone to sleep on this clock in all. A thread still
  // asleep on an old deadline has not acted on the last advance; one that
  // raised this count after it has.
  int sleeps() const;
  // Blocks (really) until threads have gone to sleep n times in all and one
  // is asleep now, or `real_timeout` passes.
  bool wait_sleeps(int n, std::chrono::milliseconds real_timeout = std::chrono::seconds(3)) const;
  // Advances by `d` and waits until a sleeper has gone to sleep again after
  // it; false when none did within `real_timeout`.
  bool advance_and_wait(Ms d, std::chrono::milliseconds real_timeout = std::chrono::seconds(3));

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  int64_t steady_ = 0;
  int64_t system_start_;
  mutable int sleepers_ = 0;
  mutable int sleeps_ = 0;
};

}  // namespace fw
