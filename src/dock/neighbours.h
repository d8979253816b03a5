#pragma once
// What the subsystems above the dock hand it: their parts of a dock tab's
// page scripts, the download handler of its tabs, the geometry log that a
// re-layout writes, and who hears of a tab's new page or its close. The dock
// ranks lowest of the subsystems and includes none of theirs; the shell's
// setup installs these into each application's wiring before any tab is
// built. Until then (and in the dock's own tests) the scripts are empty and
// left out, a download is refused, and a re-layout, a commit or a close
// tells nobody.

#include "context/wiring.h"

namespace dock {

using Neighbours = context::DockNeighbours;

// Replaces what the neighbours hand the application's dock; a member left
// empty keeps the default described above. Safe from any thread.
void install_neighbours(fw::App& app, Neighbours neighbours);
// A copy of what is installed in the application now, every member callable.
Neighbours neighbours(fw::App& app);

}  // namespace dock
