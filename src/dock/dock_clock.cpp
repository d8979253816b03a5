/*
 * Reads the application's clock for the dock, turning negative wall readings and spans into 0
 * because as unsigned numbers they would become huge.
 */
#include "dock/dock_clock.h"

namespace dock {

std::uint64_t dock_now_ms(const fw::App& app) {
  const std::int64_t ms = app.clock().system_ms();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::int64_t dock_steady_ms(const fw::App& app) { return app.clock().steady_ms(); }

std::uint64_t steady_secs_since(const fw::App& app, std::int64_t since_ms) {
  const std::int64_t d = dock_steady_ms(app) - since_ms;
  return d > 0 ? static_cast<std::uint64_t>(d / 1000) : 0;
}

}  // namespace dock
