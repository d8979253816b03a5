#pragma once
// The carrier portal stand-ins: pages under /portal/<carrier>/... (and the
// signed-out page under /samlp/) that report themselves and their heartbeat,
// and run the actions a test queues for them (open a window, go to an
// address, take a new address without a new document). The queue is
// process-wide: the end-to-end fixture holds the server in-process and fills
// it directly.

#include "framework/json.h"

#include <string>

namespace devserver {

// The next page of that carrier and tab ("portal", "doc", or "" for any)
// to ask for an action gets `action` ({"open": url}, {"go": url} or
// {"push": url}).
void queue_portal_action(const std::string& carrier, const std::string& tab, fw::Json action);
// Forgets the queued actions and the posts counted.
void clear_portal_actions();
// How many POSTs (applications sent) a portal path has had.
int portal_posts(const std::string& path);

}  // namespace devserver
