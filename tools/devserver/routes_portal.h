#pragma once
// The carrier portal stand-ins: one page under /portal/<carrier>/... that
// reports itself and its heartbeat, and runs the actions a test queues for
// it (open a window, go to an address). The queue is process-wide: the
// end-to-end fixture holds the server in-process and fills it directly.

#include "framework/json.h"

#include <string>

namespace devserver {

// The next page of that carrier and tab ("portal", "doc", or "" for any)
// to ask for an action gets `action` ({"open": url} or {"go": url}).
void queue_portal_action(const std::string& carrier, const std::string& tab, fw::Json action);
void clear_portal_actions();

}  // namespace devserver
