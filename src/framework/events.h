#pragma once
// Host events: the pages an event is for, and how it waits for a page
// that is not reading.

#include "framework/acl.h"

#include <functional>
#include <string>

namespace fw {

class Webview;

// One page that listens for an event, as the framework took it natively: its
// webview, and the window and origin of the document that listened.
struct EventPage {
  const Webview& view;  // its label() and url() only: any thread reads them
  const std::string& window;
  const CallerOrigin& origin;
  const GrantTable* grants;  // the application's; null: only local content may call

  // Whether the grants let this page call `command`.
  bool granted(const std::string& command) const;
};
// The pages a host event is for, judged at delivery for each listening page
// (on the emitting thread or the main one).
using Audience = std::function<bool(const EventPage& page)>;
// How an event waits for a page that is not reading: each one in turn, or,
// for a state (each newer one says all that an older one said), only the
// newest: its unsent older one goes when it comes.
enum class EventKind { Message, State };

}  // namespace fw
