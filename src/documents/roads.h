#pragma once
// The document roads' door: the four road messages the documents add to the
// cockpit link's table, each answered only to its own carrier's pages.

#include "cockpit_link/services.h"

namespace documents {

// "zav-fg-docroad" and "zav-fg-docroad-status" (F&G tabs only),
// "zav-moo-docroad" and "zav-moo-docroad-status" (Mutual of Omaha tabs
// only); the companion never counts as a sender.
void add_road_rows(cockpit_link::BgTable& table);

}  // namespace documents
