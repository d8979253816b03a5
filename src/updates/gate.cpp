#include "updates/services.h"

#include "base/evlog.h"
#include "updates/roads.h"
#include "updates/state.h"

namespace updates {

std::atomic<int>& update_state(fw::App& app) { return state(app).UPDATE_STATE; }

namespace {
constexpr std::int64_t kCeilingMs = 12'000;
constexpr auto kPoll = std::chrono::milliseconds(120);
}  // namespace

void update_gate_wait(fw::App& app, const fw::Clock& clock) {
  State& st = state(app);
  const std::int64_t start = clock.steady_ms();
  for (;;) {
    const int now = st.UPDATE_STATE.load(std::memory_order_acquire);
    if (now == kUpdateSettled) return;
    // A pending check gets a ceiling; an install in progress gets none. The
    // ceiling settles only a state still pending, in one step against the
    // check's own move to installing: whichever comes first decides, and an
    // install that began first is waited for.
    if (now == kUpdatePending && clock.steady_ms() - start >= kCeilingMs) {
      if (st.gate_before_ceiling_for_tests) st.gate_before_ceiling_for_tests();
      int expected = kUpdatePending;
      if (st.UPDATE_STATE.compare_exchange_strong(expected, kUpdateSettled,
                                                  std::memory_order_acq_rel)) {
        base::evlog("update", fw::Json{{"stage", "ceiling"}, {"waited_ms", kCeilingMs}});
        return;
      }
      continue;
    }
    // Stopped: the application is ending and nothing waits for the gate.
    if (!clock.sleep_for(kPoll)) return;
  }
}

}  // namespace updates
