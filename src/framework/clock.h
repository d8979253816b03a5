#pragma once
// Every component that waits or times reads a Clock it is given, so tests can
// drive long edges (600 s, 12 s ceilings) in microseconds.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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
  virtual void sleep_for(Ms d) const = 0;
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
  void sleep_for(Ms d) const override;
  void advance(Ms d);
  // Number of threads currently inside sleep_for; lets a test wait until a
  // worker has reached its pause before advancing.
  int sleepers() const;
  // Blocks (really) until at least n threads are sleeping or `real_timeout` passes.
  bool wait_for_sleepers(int n, std::chrono::milliseconds real_timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int64_t steady_ = 0;
  int64_t system_start_;
  mutable int sleepers_ = 0;
};

}  // namespace fw
