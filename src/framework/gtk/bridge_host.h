#pragma once
// The UI-process side of the page API bridge. The web-process extension
// sends each page call as a user message naming the command, its JSON
// arguments and the top frame's address at call time; here it becomes an
// Invoke whose caller (window, webview, origin) is filled in natively, and
// its Reply answers on the retained message. Host events go the other way as
// data: (name, payload JSON, listener ids).

#include "framework/platform.h"

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace fw::gtk {

class NativeWebview;

// Handles one message from `view`'s page (main thread). False for a message
// that is not ours (WebKit then answers it as unhandled).
gboolean handle_bridge_message(App& app, NativeWebview& view, WebKitUserMessage* message);

void send_bridge_event(WebKitWebView* view, const std::string& name,
                       const std::string& payload_json, const std::vector<uint64_t>& ids);

}  // namespace fw::gtk
