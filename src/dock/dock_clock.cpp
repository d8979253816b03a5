#include "dock/dock_clock.h"

#include <atomic>

namespace dock {

namespace {
std::atomic<const fw::Clock*> g_clock{nullptr};
}  // namespace

const fw::Clock& dock_clock() {
  const fw::Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : fw::real_clock();
}

void set_dock_clock(const fw::Clock* clock) { g_clock.store(clock, std::memory_order_release); }

std::uint64_t dock_now_ms() {
  const std::int64_t ms = dock_clock().system_ms();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::int64_t dock_steady_ms() { return dock_clock().steady_ms(); }

std::uint64_t steady_secs_since(std::int64_t since_ms) {
  const std::int64_t d = dock_steady_ms() - since_ms;
  return d > 0 ? static_cast<std::uint64_t>(d / 1000) : 0;
}

}  // namespace dock
