#pragma once
// The menu bar: three submenus of the shell's own ("Refresh", "Carrier",
// "View") with bilingual items and Ctrl accelerators, shown in the strip
// above the cockpit, and the handler that carries out the nine items.

#include "framework/platform.h"

#include <string>
#include <vector>

namespace shell {

// The three submenus, in order.
std::vector<fw::MenuItem> refresh_menu();

// Installs the menu bar into the window's strip above the cockpit. A failure
// is logged as "refresh-menu-error" and goes no further.
void install_refresh_menu(fw::Window& window);

// The menu handler (the framework's menu hook): the nine ids, exactly.
void on_menu(fw::App& app, const std::string& id);

}  // namespace shell
