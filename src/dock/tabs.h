#pragma once
// Building, opening, switching, placing, hiding and closing carrier tabs.
// These are the only roads by which dock webviews come to exist and to be
// shown. Any thread unless a function says otherwise: webview work is handed
// to the main thread, and no dock lock is held across it.

#include "base/guarded.h"
#include "dock/services.h"
#include "framework/json.h"
#include "framework/platform.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dock {

// Hides the dock and forgets the placement. Re-lays out; emits nothing.
void carrier_hide(fw::App& app, const std::optional<std::string>& why,
                  const std::optional<std::string>& what);
// Closes a carrier's tabs, refusing one in flight unless confirmed.
fw::Json carrier_close(fw::App& app, std::string_view id, std::optional<bool> confirm);
// Opens a carrier and switches it to one of its own tabs.
fw::Json carrier_tab(fw::App& app, std::string_view id, std::string_view tab);

// As switch_tab without changing the active tab.
void open_tab_quiet(fw::App& app, std::string_view id, std::string_view tab,
                    std::optional<std::string> address);

// Closes the tab's webview, when there is one, and tells the neighbours.
// Main thread.
void close_tab_view(fw::App& app, std::string_view id, std::string_view tab);

// Whether the shell gave up the web process of the tab with this registry
// key: it stands blank until ensure_tab builds it anew.
bool tab_given_up(fw::App& app, std::string_view key);
// Builds a given-up tab anew (ensure_tab), re-lays out and emits `dock`.
// False when it was not built.
bool rebuild_given_up(fw::App& app, std::string_view id, std::string_view tab,
                      std::optional<std::string> address);

// Writes the id to `dock-active` in the application data folder, creating
// the folder; failures are ignored.
void write_dock_active(std::string_view id);

}  // namespace dock
