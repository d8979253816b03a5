#pragma once
// What a webview and a window are built from: their options and the
// callbacks a webview answers (navigation, new windows, downloads, page
// loads, permissions).

#include "framework/geometry.h"
#include "framework/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw {

class Webview;

// ---------------------------------------------------------------- webview callbacks
enum class NavigationType { Link, FormSubmit, BackForward, Reload, FormResubmit, Other };
struct NavigationRequest {
  // The address asked for, valid during the handler's call only: a page's
  // data: address may be page-sized, so a handler copies just what it keeps.
  std::string_view url;
  bool main_frame = true;
  bool user_gesture = false;
  NavigationType type = NavigationType::Other;
};
// Returns true to allow the navigation.
using NavigationHandler = std::function<bool(Webview& view, const NavigationRequest& req)>;

struct WindowOptions;
struct WebviewOptions;

// The place and size a page asked for its new window (window.open's
// left/top and width/height), each only when the page gave both numbers;
// logical points.
struct WindowFeatures {
  std::optional<std::pair<double, double>> position;
  std::optional<std::pair<double, double>> size;
};

struct NewWindowRequest {
  std::string url;         // may be empty or about:blank for window.open() without address
  std::string frame_name;  // the target name given by the page
  bool user_gesture = false;
  // What the page asked for, when the engine tells it with the request.
  // WebKitGTK tells it only once the new view exists: there a window built
  // without a position of its own takes the page's just before the page
  // would show it.
  WindowFeatures features;
  // Builds the page's new window now, during the handler's call: `window`
  // holding one webview related to the opener (same web process: the page
  // gets a working window object), labelled `webview.label`; only the label
  // and callbacks of `webview` are used. Once per request; the error is the
  // framework's text when the window cannot be built. The handler then
  // answers StandIn to hand the window to the page.
  std::function<Status(const WindowOptions& window, const WebviewOptions& webview)> build;
  // The window's options with the page's features applied: its position and
  // size when asked for, the framework's defaults otherwise.
  WindowOptions asked_window() const;
  // The view build() puts in `window`: the label and callbacks of `webview`,
  // filling the window.
  static WebviewOptions built_view(const WindowOptions& window, const WebviewOptions& webview);
};

// The answer to a page's request for a new window. Deny returns no window to
// the page (a window already built for it is closed). StandIn hands the page
// the window the handler built through `build`; without one it is a deny.
struct NewWindowDecision {
  enum class Kind { Deny, StandIn } kind = Kind::Deny;
  static NewWindowDecision deny() { return {}; }
  static NewWindowDecision stand_in() { return {Kind::StandIn}; }
};
using NewWindowHandler =
    std::function<NewWindowDecision(Webview& opener, const NewWindowRequest& req)>;

enum class DownloadStage { Requested, Finished };
struct DownloadEvent {
  DownloadStage stage = DownloadStage::Requested;
  std::string url;             // bounded_address of the download's address
  std::string suggested_name;  // Requested: from the response (may be empty)
  std::string mime;            // Requested: response MIME type when known
  // Requested: the handler sets the destination path; Finished: where it went.
  std::string destination;
  bool success = false;  // Finished only
  // The same number at Requested and Finished of one download.
  std::uint64_t id = 0;
  // Requested: stops the download later (main thread); Finished follows
  // with success false. Does nothing once the download has finished.
  std::function<void()> cancel;
};
// Requested: return false to cancel (and leave destination empty), true to
// save into event.destination. Finished: the return value is ignored.
using DownloadHandler = std::function<bool(Webview& view, DownloadEvent& event)>;

// ProcessEnded: the page's web process is gone (a crash, the memory limit,
// the engine's own kill); the view shows nothing until it is loaded again.
enum class PageLoadStage { Started, Committed, Finished, Failed, ProcessEnded };
struct PageLoadEvent {
  PageLoadStage stage = PageLoadStage::Started;
  std::string url;
  std::string error;  // Failed: the load's error; ProcessEnded: why the process ended
  // Committed and Finished: the HTTP status of the main document's final
  // answer (after any redirects); 0 when the load is not http(s) or has none.
  int http_status = 0;
};
using PageLoadHandler = std::function<void(Webview& view, const PageLoadEvent& ev)>;

// What a page asks leave to use. The engine names no requesting frame, so
// `url` is the webview's current (top-frame) address when it asked.
enum class PermissionKind {
  Microphone,  // audio capture alone
  Camera,      // video capture, with or without audio
  Geolocation,
  Notifications,
  Other,  // screen capture, device names, pointer lock, storage access, ...
};
struct PermissionRequest {
  PermissionKind kind = PermissionKind::Other;
  std::string url;
};
// Returns true to grant. A webview without a handler refuses every request,
// and none is ever shown to the user as a prompt.
using PermissionHandler = std::function<bool(Webview& view, const PermissionRequest& req)>;

// ---------------------------------------------------------------- options
struct InitScript {
  std::string source;
  bool all_frames = false;  // false: top frame only. Always at document start.
};

struct WebviewOptions {
  std::string label;
  std::string url;  // absolute address, or a local page via local_url()
  Rect bounds;      // inside the window's content area
  bool visible = true;
  std::vector<InitScript> init_scripts;  // run in this order
  std::optional<std::string> user_agent;
  double zoom = 1.0;
  // Pages may open windows from script without a user gesture.
  bool script_windows = false;
  // Addresses whose pages the engine paints on the CPU, without its GL
  // compositing: where GL is software (a virtual machine, a remote desktop)
  // each composited frame costs tens of milliseconds however little moves,
  // and a page that animates while it waits burns most of a core. The view
  // follows the page it has committed; every other page keeps the engine's
  // default. Compared without query and fragment.
  std::vector<std::string> cpu_painted;
  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  DownloadHandler on_download;
  PageLoadHandler on_page_load;
};

struct WindowOptions {
  std::string label;
  std::string title;
  double width = 800, height = 600;  // inner size
  std::optional<double> min_width, min_height;
  std::optional<std::pair<double, double>> position;  // outer; centred when absent
  bool visible = true;
  bool focused = true;  // false: neither the window nor its content takes the focus
  bool decorations = true;
  bool skip_taskbar = false;
  bool resizable = true;
};

inline WindowOptions NewWindowRequest::asked_window() const {
  WindowOptions o;
  o.position = features.position;
  if (features.size) {
    o.width = features.size->first;
    o.height = features.size->second;
  }
  return o;
}

inline WebviewOptions NewWindowRequest::built_view(const WindowOptions& window,
                                                   const WebviewOptions& webview) {
  WebviewOptions o;
  o.label = webview.label;
  o.bounds = Rect{0, 0, window.width, window.height};
  o.on_navigation = webview.on_navigation;
  o.on_new_window = webview.on_new_window;
  o.on_download = webview.on_download;
  o.on_page_load = webview.on_page_load;
  return o;
}

}  // namespace fw
