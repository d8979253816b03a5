#pragma once
// The tab operations: building, switching and reloading carrier tabs.

#include "framework/platform.h"

#include <optional>
#include <string>
#include <string_view>

namespace dock {

// Makes sure the carrier tab's webview exists, building it (at `address`
// when given and parseable, else at the tab's home) and registering the
// carrier as live and the tab as open. A tab whose web process the shell
// gave up is closed and built anew (at `address`, else at what it showed),
// with a fresh recovery budget. False without the window `main`, while
// another build of the same key runs, or when the build fails.
bool ensure_tab(fw::App& app, std::string_view id, std::string_view tab,
                std::optional<std::string> address);
// Makes a carrier active: its portal tab exists, `dock-active` names it, the
// window is re-laid out and `dock` is emitted. With `pop` it also counts the
// pop, focuses the window and arms the 1.6 s pop-net. Unknown ids do nothing.
void open_carrier(fw::App& app, std::string_view id, bool pop);

// Makes the tab the carrier's active tab, creating it or pointing it at the
// address; re-lays out and emits `dock`. False when the tab cannot be made.
bool switch_tab(fw::App& app, std::string_view id, std::string_view tab,
                std::optional<std::string> address);
// Reloads the webview of the active carrier's active tab; nothing when there
// is none. Failures are dropped.
void reload_active_dock(fw::App& app);
// Reloads the webview of that label in the window `main`; nothing when the
// window or the webview is missing.
void reload_webview(fw::App& app, std::string_view label);

}  // namespace dock
