#pragma once
// Downloads of every view: `download-started` is a signal of the web context,
// so one watcher serves all views and finds the owner by its WebKitWebView.

#include "framework/glib_ptr.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

namespace fw::gtk {

class NativeWebview;

using DownloadOwnerLookup = std::function<std::shared_ptr<NativeWebview>(WebKitWebView*)>;

// Reports each download to its view's download handler: Requested at
// `decide-destination` (a refusal or an empty destination cancels it), then
// Finished after `finished` (failed when `failed` came first), or failed as
// soon as the network process that carried it dies (WebKit tells nothing
// then), with WebKit's working file taken away. A download without an owner
// or handler is cancelled: nothing is saved unasked.
SignalConnection watch_downloads(WebKitWebContext* context, DownloadOwnerLookup owner);

}  // namespace fw::gtk
