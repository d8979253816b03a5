#pragma once
// Where every webview of the window `main` goes. The cockpit fills the
// window below the 28-point title strip; the active carrier's active tab lies
// over it in the rectangle the cockpit asked for (or a default one), kept
// inside the window; every other dock webview is parked just beyond the
// right edge, alive and loading, or hidden in the legacy mode.

#include "base/guarded.h"
#include "dock/services.h"
#include "framework/json.h"
#include "framework/platform.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace dock {

// The pop-net's decision 1.6 s after a pop: whether the dock must be shown
// now because the cockpit neither placed nor hid it since.
bool pop_net_should_place(bool visible, std::uint64_t place_seq_then, std::uint64_t place_seq_now);

// What the window's webviews are and where, compared with the registry.
// Main thread; changes nothing.
fw::Json dock_audit_value(fw::App& app, fw::Window& window);

}  // namespace dock
