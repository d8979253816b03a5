#pragma once
// The dock's view of its own state, and showing or hiding the dock.

#include "framework/platform.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dock {

// The dock's state as the shell reads it.
struct DockView {
  std::string active;  // the active carrier
  bool visible = false;
  std::optional<fw::Rect> placement;        // none: the default rectangle
  std::map<std::string, std::string> urls;  // registry key -> last noted address
  std::vector<std::string> live;            // carriers with a registered tab, in opening order
  std::map<std::string, std::string> tab_active;  // carrier id -> its active tab (see active_tab)
};
DockView dock_view(fw::App& app);
// The front of the dock as one reading under DOCK: the active carrier,
// whether the dock is shown, and whether the active carrier has a tab on the
// e-application platform's pages.
struct DockFront {
  std::string active;
  bool visible = false;
  bool active_in_flight = false;
};
DockFront dock_front(fw::App& app);
// Shows or hides the dock; with `forget_placement` the next layout uses the
// default rectangle. Re-lays out nothing.
void set_dock_visible(fw::App& app, bool visible, bool forget_placement);
// Hides the dock as a close does: forgets the placement and counts the close.
void close_dock(fw::App& app);

// Whether the last placement of the shown tab had to be moved or resized to
// fit the window. Written only by tile.
bool last_place_clamped(fw::App& app);

}  // namespace dock
