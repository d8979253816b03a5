#pragma once
// Downloads of every view: `download-started` is a signal of the web context,
// so one watcher serves all views and finds the owner by its WebKitWebView.

#include "framework/glib_ptr.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fw::gtk {

class NativeWebview;

using DownloadOwnerLookup = std::function<std::shared_ptr<NativeWebview>(WebKitWebView*)>;

struct Running;

// The watch of a context's downloads; dropping it disconnects the watch.
class DownloadWatch {
 public:
  DownloadWatch() = default;
  DownloadWatch(SignalConnection connection, std::shared_ptr<Running> running)
      : connection_(std::move(connection)), running_(std::move(running)) {}

  // At quit, before the views go: every download still under way fails,
  // is cancelled and its files are removed here and now, whether or not
  // its network process still answers.
  void abandon_all();

 private:
  SignalConnection connection_;
  std::shared_ptr<Running> running_;
};

// Reports each download to its view's download handler: Requested at
// `decide-destination` (a refusal or an empty destination cancels it), then
// Finished after `finished` (failed when `failed` came first), or failed as
// soon as the network process that carried it dies (WebKit tells nothing
// then), with what it left unfinished taken away. A download without an
// owner or handler is cancelled: nothing is saved unasked. The destinations
// under way are noted in `record` (empty: not noted), whose leftovers of an
// earlier run inside `folders` are removed first.
DownloadWatch watch_downloads(WebKitWebContext* context, DownloadOwnerLookup owner,
                              const std::string& record, const std::vector<std::string>& folders);

}  // namespace fw::gtk
