#pragma once
// The clock every timed rule of the dock reads is the application's own
// (fw::App::clock): the real one in the shell, a driven one in tests.
// Monotonic readings are for the watchers' thresholds, wall readings for the
// stamps the cockpit sees.

#include "framework/platform.h"

#include <cstdint>

namespace dock {

// Wall-clock milliseconds since the Unix epoch (0 before it).
std::uint64_t dock_now_ms(const fw::App& app);
// Monotonic milliseconds since an arbitrary start.
std::int64_t dock_steady_ms(const fw::App& app);
// Whole seconds from `since` to now on the monotonic clock, truncated, never
// negative.
std::uint64_t steady_secs_since(const fw::App& app, std::int64_t since_ms);

}  // namespace dock
