#pragma once
// Building, opening, switching, placing, hiding and closing carrier tabs.
// These are the only roads by which dock webviews come to exist and to be
// shown. Any thread unless a function says otherwise: webview work is handed
// to the main thread, and no dock lock is held across it.

#include "dock/guarded.h"
#include "framework/json.h"
#include "framework/platform.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dock {

// Carrier id -> the rounded box ("x,y,w,h") last logged as "dock-placed"
// for it. Own lock: the record is written while it is held, so two
// placements never log out of order. Never pruned, not even by a hide.
extern Guarded<std::map<std::string, std::string>> LAST_PLACE;

// Makes sure the carrier tab's webview exists, building it (at `address`
// when given and parseable, else at the tab's home) and registering the
// carrier as live and the tab as open. False without the window `main`,
// while another build of the same key runs, or when the build fails.
bool ensure_tab(fw::App& app, std::string_view id, std::string_view tab, std::optional<std::string> address);

// Makes a carrier active: its portal tab exists, `dock-active` names it, the
// window is re-laid out and `dock` is emitted. With `pop` it also counts the
// pop, focuses the window and arms the 1.6 s pop-net. Unknown ids do nothing.
void open_carrier(fw::App& app, std::string_view id, bool pop);

// Makes the tab the carrier's active tab, creating it or pointing it at the
// address; re-lays out and emits `dock`. False when the tab cannot be made.
bool switch_tab(fw::App& app, std::string_view id, std::string_view tab, std::optional<std::string> address);
// As switch_tab without changing the active tab.
void open_tab_quiet(fw::App& app, std::string_view id, std::string_view tab, std::optional<std::string> address);

// The cockpit's placement rectangle (its page pixels): the dock is shown
// there. Re-lays out.
void carrier_place(fw::App& app, double x, double y, double w, double h);
// Hides the dock and forgets the placement. Re-lays out; emits nothing.
void carrier_hide(fw::App& app, std::optional<std::string> why, std::optional<std::string> what);
// Closes a carrier's tabs, refusing one in flight unless confirmed.
fw::Json carrier_close(fw::App& app, std::string_view id, std::optional<bool> confirm);
// Opens a carrier and switches it to one of its own tabs.
fw::Json carrier_tab(fw::App& app, std::string_view id, std::string_view tab);

// Writes the id to `dock-active` in the application data folder, creating
// the folder; failures are ignored.
void write_dock_active(std::string_view id);

}  // namespace dock
