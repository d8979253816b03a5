#include "updates/services.h"

#include "base/evlog.h"

namespace updates {

std::atomic<int> UPDATE_STATE{kUpdatePending};

namespace {
constexpr std::int64_t kCeilingMs = 12'000;
constexpr auto kPoll = std::chrono::milliseconds(120);
}  // namespace

void update_gate_wait(const fw::Clock& clock) {
  const std::int64_t start = clock.steady_ms();
  for (;;) {
    const int state = UPDATE_STATE.load(std::memory_order_acquire);
    if (state == kUpdateSettled) return;
    // A pending check gets a ceiling; an install in progress gets none.
    if (state == kUpdatePending && clock.steady_ms() - start >= kCeilingMs) {
      base::evlog("update", fw::Json{{"stage", "ceiling"}, {"waited_ms", kCeilingMs}});
      UPDATE_STATE.store(kUpdateSettled, std::memory_order_release);
      return;
    }
    // Stopped: the application is ending and nothing waits for the gate.
    if (!clock.sleep_for(kPoll)) return;
  }
}

}  // namespace updates
