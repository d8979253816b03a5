/*
 * Keeps the times of granted recoveries in a queue and drops expired ones before each count.
 */
#include "base/recovery_budget.h"

namespace base {

RecoveryBudget::RecoveryBudget(const fw::Clock& clock, int allowed,
                               std::chrono::milliseconds window)
    : clock_(clock), allowed_(allowed), window_(window) {}

// The front is the oldest, so the loop stops at the first time still inside. With a 1000 ms
// window, one taken at 0 is gone at 1000.
void RecoveryBudget::forget_old(std::int64_t now) const {
  while (!taken_at_.empty() && now - taken_at_.front() >= window_.count()) taken_at_.pop_front();
}

bool RecoveryBudget::take() {
  const std::int64_t now = clock_.steady_ms();
  forget_old(now);
  if (static_cast<int>(taken_at_.size()) >= allowed_) return false;
  taken_at_.push_back(now);
  return true;
}

int RecoveryBudget::taken() const {
  forget_old(clock_.steady_ms());
  return static_cast<int>(taken_at_.size());
}

}  // namespace base
