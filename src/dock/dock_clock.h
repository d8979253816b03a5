#pragma once
// The clock every timed rule of the dock reads: the real one in the
// application, a driven one in tests. Monotonic readings are for the
// watchers' thresholds, wall readings for the stamps the cockpit sees.

#include "framework/clock.h"

#include <cstdint>

namespace dock {

const fw::Clock& dock_clock();
// Tests install their own clock; null goes back to the real one. The clock
// must outlive every dock thread that may still read it.
void set_dock_clock(const fw::Clock* clock);

// Wall-clock milliseconds since the Unix epoch (0 before it).
std::uint64_t dock_now_ms();
// Monotonic milliseconds since an arbitrary start.
std::int64_t dock_steady_ms();
// Whole seconds from `since` to now on the monotonic clock, truncated, never
// negative.
std::uint64_t steady_secs_since(std::int64_t since_ms);

}  // namespace dock
