#pragma once
// The desktop webview framework: one interface, two backends (gtk/ for the
// real GTK 3 + WebKitGTK windows, headless/ for unit tests). Subsystem code
// talks to windows, webviews, events and the main loop only through this file.
//
// Threading contract: Window and Webview methods, and every callback below,
// run on the main thread. Other threads use App::post_to_main or
// App::run_on_main. App::emit, post_to_main, run_on_main and Reply are safe
// from any thread.

#include "framework/acl.h"
#include "framework/assets.h"
#include "framework/clock.h"
#include "framework/json.h"
#include "framework/native_input.h"
#include "framework/result.h"
#include "framework/runtime.h"
#include "framework/threads.h"

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace fw {

class App;
class Window;
class Webview;
class CallLines;

// ---------------------------------------------------------------- geometry
// Logical points unless a name says physical.
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};
struct PhysicalSize {
  uint32_t w = 0, h = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  int32_t x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct Monitor {
  std::string name;
  double scale = 1.0;
  PhysicalPosition position;  // physical pixels
  PhysicalSize size;          // physical pixels
};

// ---------------------------------------------------------------- calls
// Who called, filled in natively. No field comes from anything a page sends.
struct Caller {
  std::string window;   // label of the window holding the calling webview
  std::string webview;  // label of the calling webview
  CallerOrigin origin;  // the calling (top) frame's origin
};

// The answer channel of one page call. Exactly one answer reaches the page:
// the first resolve/reject wins, later ones are ignored, and a Reply dropped
// unanswered rejects with "the command gave no answer". Safe from any thread.
class Reply {
 public:
  // sink(ok, json): ok → resolve with the value that JSON text holds; !ok →
  // reject with it. The text keeps the key order it was written in.
  using Sink = std::function<void(bool ok, std::string json)>;
  Reply() = default;
  explicit Reply(Sink sink);
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(const Json& value);
  // A typed record whose keys go out in their declared order.
  void resolve_ordered(const OrderedJson& value);
  void reject(const Json& value);  // a JSON string as a rule
  void reject(const std::string& text) { reject(Json(text)); }
  void reject(const char* text) { reject(Json(text)); }
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One admitted call, as the command handler receives it.
struct Invoke {
  std::string command;
  Json args;  // the page's argument value (an object as a rule; anything else when malformed)
  Caller caller;
  Reply reply;
};

// Takes an admitted call. Returns true when the command is known (it then owns
// call.reply and answers it now or later), false for an unknown name (the
// framework then answers with its unknown-command rejection).
using CommandHandler = std::function<bool(App& app, Invoke& call)>;

std::string unknown_command_text(std::string_view command);

// ---------------------------------------------------------------- webview callbacks
enum class NavigationType { Link, FormSubmit, BackForward, Reload, FormResubmit, Other };
struct NavigationRequest {
  std::string url;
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
  std::string url;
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
  std::string error;    // Failed: the load's error; ProcessEnded: why the process ended
  int http_status = 0;  // Finished: the main resource's HTTP status, 0 when none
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

// ---------------------------------------------------------------- menu
struct MenuItem {
  std::string id;  // reported to the menu handler; empty for a submenu
  std::string label;
  std::string accelerator;  // e.g. "Ctrl+=", "Ctrl+Shift+R"; empty for none
  bool separator = false;
  std::vector<MenuItem> children;  // non-empty: a submenu
};
using MenuHandler = std::function<void(App& app, const std::string& id)>;

// ---------------------------------------------------------------- cookies
// One cookie of the website data store all webviews share.
struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // as stored: a leading dot marks a domain cookie
  std::string path;
  std::optional<double> expires;  // seconds since the Unix epoch; none: a browser-session cookie
  bool secure = false;            // sent over https only
};
// Called once, on the main thread, with the store's cookies in its order.
using CookiesDone = std::function<void(Result<std::vector<Cookie>>)>;

// ---------------------------------------------------------------- window events
struct WindowEvent {
  enum class Kind { Resized, ScaleFactorChanged, Moved, Focused, CloseRequested, Destroyed } kind;
  PhysicalSize size;          // Resized, ScaleFactorChanged: the new inner size
  double scale = 1.0;         // ScaleFactorChanged
  PhysicalPosition position;  // Moved
  bool focused = false;       // Focused
};
using WindowEventHandler = std::function<void(App& app, Window& window, const WindowEvent& ev)>;

// ---------------------------------------------------------------- handles
enum class ImageFormat { Png, Jpeg };

// The public methods check once what every backend needs (the handle is
// open, the call is on the main thread, the arguments make sense) and then
// hand over to the backend's *_impl, which may take them as given.
class Webview {
 public:
  virtual ~Webview() = default;
  Webview(const Webview&) = delete;
  Webview& operator=(const Webview&) = delete;

  const std::string& label() const { return label_; }
  std::string window_label() const { return window_label_; }
  // After close() every operation is a no-op answering closed_text(). Any thread.
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  std::string closed_text() const;

  // The current address ("" when none or closed). Main thread; where the app
  // delivers events from any thread (App::delivers_from_any_thread), any
  // thread too, reading the address as the main thread last saw it change.
  std::string url() const;
  Status load(const std::string& url);
  Status reload();
  // Fire-and-forget script evaluation in the top frame's page world.
  Status eval(const std::string& script);
  // Evaluates and hands back the script's value as JSON (main thread). On a
  // closed view `done` is answered at once.
  void eval_with_result(const std::string& script, std::function<void(Result<Json>)> done);
  // The same in a script world of the shell's own: page scripts cannot reach
  // it, and whatever a page replaced in its own world (document methods,
  // prototypes, getters) this world still sees the engine's own. The DOM is
  // the page's.
  void eval_in_shell_world(const std::string& script, std::function<void(Result<Json>)> done);

  Result<Rect> bounds() const;
  Status set_bounds(const Rect& r);
  Status show();
  Status hide();
  bool visible() const;  // false once closed
  Status set_zoom(double factor);
  double zoom() const;  // 1 once closed
  Status focus();
  Status close();
  // Whether the engine lets pages open windows from script without a user
  // gesture; an error when the backend has no such setting.
  Result<bool> script_windows() const;
  // Installs the answer to the page's permission requests (null: refuse all).
  // A view with a handler may ask for capture devices at all.
  Status set_permission_handler(PermissionHandler handler);
  // The visible content as an encoded image (main thread; `done` runs later,
  // on the main thread, or at once on a closed view).
  void snapshot(ImageFormat format, std::function<void(Result<std::string>)> done);
  // PNG of the visible content.
  void snapshot(std::function<void(Result<std::string>)> done) {
    snapshot(ImageFormat::Png, std::move(done));
  }
  // The page printed to a PDF document (its bytes).
  void print_pdf(std::function<void(Result<std::string>)> done);

 protected:
  Webview(std::string label, std::string window_label)
      : label_(std::move(label)), window_label_(std::move(window_label)) {}
  // True for the call that closed it.
  bool mark_closed() { return !closed_.exchange(true, std::memory_order_acq_rel); }

  // The shell's own pages are the shell's alone to show: a navigation to the
  // local scheme passes only as the page the shell itself asked for (load(),
  // reload(), the view's first address) or from local content (its own
  // links). Web content never reaches one, nor a history entry of one. The
  // backends ask this before anything else decides (main thread).
  bool local_navigation_admitted(const std::string& url);
  // The shell asks for `url` itself: load(), reload(), or the view's first
  // address, which the backend loads itself.
  void shell_loads(const std::string& url);
  // What the backend does about a call off the main thread; `what` names it.
  virtual void require_main_thread(const char* what) const = 0;

  // Called open, on the main thread, with the arguments checked.
  virtual std::string url_impl() const = 0;  // its thread rule is the backend's
  virtual Status load_impl(const std::string& url) = 0;
  virtual Status reload_impl() = 0;
  virtual Status eval_impl(const std::string& script) = 0;
  virtual void eval_with_result_impl(const std::string& script,
                                     std::function<void(Result<Json>)> done) = 0;
  virtual void eval_in_shell_world_impl(const std::string& script,
                                        std::function<void(Result<Json>)> done) = 0;
  virtual Result<Rect> bounds_impl() const = 0;
  virtual Status set_bounds_impl(const Rect& r) = 0;
  virtual Status show_impl() = 0;
  virtual Status hide_impl() = 0;
  virtual bool visible_impl() const = 0;
  virtual Status set_zoom_impl(double factor) = 0;
  virtual double zoom_impl() const = 0;
  virtual Status focus_impl() = 0;
  virtual Status close_impl() = 0;
  virtual Result<bool> script_windows_impl() const = 0;
  virtual Status set_permission_handler_impl(PermissionHandler handler) = 0;
  virtual void snapshot_impl(ImageFormat format, std::function<void(Result<std::string>)> done) = 0;
  virtual void print_pdf_impl(std::function<void(Result<std::string>)> done) = 0;

 private:
  // Open and on the main thread, or the error to answer.
  Status usable(const char* what) const;

  const std::string label_;
  const std::string window_label_;
  std::atomic<bool> closed_{false};
  std::string shell_local_;  // the local page the shell asked for, not yet begun (main thread)
};

class Window {
 public:
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  // After close() every operation answers closed_text(). Any thread.
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  std::string closed_text() const;

  Result<double> scale_factor() const;
  Result<PhysicalSize> inner_size() const;
  Result<PhysicalPosition> outer_position() const;
  // The frame's size (title bar and borders included). Backends that cannot
  // tell answer an error.
  Result<PhysicalSize> outer_size() const;
  Status set_inner_size(double w, double h);      // logical
  Status set_outer_position(double x, double y);  // logical
  Result<std::optional<Monitor>> current_monitor() const;
  Status set_title(const std::string& title);
  Result<std::string> title() const;
  Status show();
  Status hide();
  Status unminimize();
  Status minimize();
  Status set_focus();
  Status toggle_maximize();
  Result<bool> is_visible() const;
  Result<bool> is_minimized() const;
  Status close();

  // Installs the menu bar in the strip of the given height at the top of the
  // content area (webviews are placed below it by their own bounds).
  Status set_menu(const std::vector<MenuItem>& menu, double strip_height);

  Result<std::shared_ptr<Webview>> add_webview(WebviewOptions opts);
  // Main thread; empty once closed.
  std::vector<std::shared_ptr<Webview>> webviews() const;

 protected:
  explicit Window(std::string label) : label_(std::move(label)) {}
  // True for the call that closed it.
  bool mark_closed() { return !closed_.exchange(true, std::memory_order_acq_rel); }
  // What the backend does about a call off the main thread; `what` names it.
  virtual void require_main_thread(const char* what) const = 0;

  // Called open, on the main thread, with the arguments checked.
  virtual Result<double> scale_factor_impl() const = 0;
  virtual Result<PhysicalSize> inner_size_impl() const = 0;
  virtual Result<PhysicalPosition> outer_position_impl() const = 0;
  virtual Result<PhysicalSize> outer_size_impl() const = 0;
  virtual Status set_inner_size_impl(double w, double h) = 0;
  virtual Status set_outer_position_impl(double x, double y) = 0;
  virtual Result<std::optional<Monitor>> current_monitor_impl() const = 0;
  virtual Status set_title_impl(const std::string& title) = 0;
  virtual Result<std::string> title_impl() const = 0;
  virtual Status show_impl() = 0;
  virtual Status hide_impl() = 0;
  virtual Status unminimize_impl() = 0;
  virtual Status minimize_impl() = 0;
  virtual Status set_focus_impl() = 0;
  virtual Status toggle_maximize_impl() = 0;
  virtual Result<bool> is_visible_impl() const = 0;
  virtual Result<bool> is_minimized_impl() const = 0;
  virtual Status close_impl() = 0;
  virtual Status set_menu_impl(const std::vector<MenuItem>& menu, double strip_height) = 0;
  virtual Result<std::shared_ptr<Webview>> add_webview_impl(WebviewOptions opts) = 0;
  virtual std::vector<std::shared_ptr<Webview>> webviews_impl() const = 0;
  // The application the window belongs to; null once it has gone.
  virtual std::shared_ptr<App> owner() const = 0;

  // Open and on the main thread, or the error to answer.
  Status usable(const char* what) const;
  // What add_webview requires before a view is made, for a backend's other
  // ways to add one: a live loop, a free label, finite bounds. A zoom that
  // is no factor becomes 1.
  Status admit_webview(WebviewOptions& opts) const;

 private:
  const std::string label_;
  std::atomic<bool> closed_{false};
};

// ---------------------------------------------------------------- host events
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

struct AppInfo {
  std::string name;        // product name
  std::string version;     // configured version
  std::string identifier;  // bundle identifier: names the single-instance guard and folders
};

using SetupHook = std::function<Status(App& app)>;
using SecondLaunchHandler =
    std::function<void(App& app, const std::vector<std::string>& args, const std::string& cwd)>;

// What an application is built from (the builder's pieces).
struct AppSpec {
  AppInfo info;
  std::shared_ptr<const GrantTable> grants;  // null: only local content may call
  std::shared_ptr<const Assets> assets;      // embedded local content
  SecondLaunchHandler second_launch;         // set: the single-instance guard is on
  CommandHandler commands;
  SetupHook setup;
  WindowEventHandler window_events;
  MenuHandler menu;
  // A message bus ("session", "system") went away under the running
  // application, with the bus library's reason (main thread). The
  // application goes on without it.
  std::function<void(App& app, const std::string& bus, const std::string& reason)> bus_closed;
  // Where the web-process extension lives (gtk backend); empty: next to the
  // executable, then the build-time folder.
  std::string webext_dir;
  // Folder for the shared website data (persistent cookies, SQLite). Empty:
  // an ephemeral store.
  std::string data_dir;
  // The file where the destinations of the downloads under way are noted
  // (gtk backend), so a start after a run that died removes what they left
  // unfinished. Empty: not noted.
  std::string downloads_record;
  // The runtime's two pools.
  RuntimeSizes runtime;
  // What the application's parts time and wait on; null: the real clocks.
  // The clock outlives the application.
  const Clock* clock = nullptr;
};

// The application handle. Shared: threads keep their own handle.
class App : public std::enable_shared_from_this<App> {
 public:
  virtual ~App();

  const AppInfo& info() const { return spec_.info; }
  // What a page may ask of the event operations: its document holds at most
  // kMaxListeners listeners, each for a name of at most kMaxEventName bytes.
  static constexpr std::size_t kMaxListeners = 10000;
  static constexpr std::size_t kMaxEventName = 128;
  // What event:listen and event:unlisten do for a webview's page: the new
  // listener's id, or the refusal's text.
  Result<uint64_t> add_listener(const Caller& caller, const std::string& event);
  void remove_listener(const std::string& webview, uint64_t id);
  Runtime& runtime() { return *runtime_; }
  // The clock the application was built with, else the real one (any thread).
  const Clock& clock() const { return spec_.clock ? *spec_.clock : real_clock(); }

  // Windows and webviews by label (main thread).
  Result<std::shared_ptr<Window>> create_window(WindowOptions opts);
  std::shared_ptr<Window> window(const std::string& label) const;
  std::shared_ptr<Webview> webview(const std::string& label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  std::vector<std::shared_ptr<Webview>> webviews() const;

  // A host event to the pages of `audience` that listen for `name` (any
  // thread); a page outside it, or one that listens for another event, hears
  // nothing, and an empty audience is nobody. The payload travels as data
  // (JSON), never as script text. A page gets the events and answers sent
  // from one thread in the order they were sent. Where the backend can
  // (delivers_from_any_thread), an event from another thread goes out on that
  // thread at once, without waiting for the main loop. `from` is the webview
  // whose page's call the event passes on (empty: the shell's own), named
  // when a page that does not read loses the event. Its cost is that of the
  // listeners for `name`, judged once a document.
  void emit(const std::string& name, const Json& payload, const Audience& audience,
            EventKind kind = EventKind::Message, const std::string& from = {});
  // The same for a typed record that keeps its declared key order. A
  // template, so that a plain value (null, a number) still means Json.
  template <typename T>
  requires std::same_as<T, OrderedJson>
  void emit(const std::string& name, const T& payload, const Audience& audience,
            EventKind kind = EventKind::Message, const std::string& from = {}) {
    // Cast, so the call is resolved here and not at each use.
    emit_ordered(name, static_cast<const OrderedJson&>(payload), audience, kind, from);
  }
  // The same for a payload already written as JSON text (by dump_json), so a
  // producer thread can pay for the writing instead of the main thread.
  void emit_json(const std::string& name, std::shared_ptr<const std::string> payload_json,
                 const Audience& audience);
  // Whether deliver_event may run on any thread; otherwise an event from
  // another thread is posted to the main loop first.
  virtual bool delivers_from_any_thread() const { return false; }

  // Queues a job on the main thread (any thread). False when the loop has
  // ended or the main thread's queue is full (spec.runtime.main_queue jobs
  // wait already); the job is then destroyed without running.
  bool post_to_main(std::function<void()> job) { return offer_to_main(std::move(job)).ok(); }
  // The same, saying why a job was refused: loop_ended_text() or
  // main_queue_full_text().
  Status offer_to_main(std::function<void()> job);
  // Reads every cookie of the shared store (main thread). `done` runs later,
  // on the main thread, at most once; a store that never answers never calls it.
  virtual void all_cookies(CookiesDone done) = 0;
  bool on_main_thread() const;

  // Runs `job` on the main thread and hands back its value. The job runs at
  // most once, and never after its waiter gave up: job and waiter race once
  // for it (pending → running, or pending → abandoned). The errors say which
  // side won (a started one is of kind JobStarted, one the ended loop never
  // ran of kind LoopEnded):
  //  - not run: the loop has ended, the main thread's queue is full, no
  //    answer within `timeout`, or the waiting thread was asked to stop;
  //  - started: the job threw (its text is kept), or it began in time but
  //    did not finish within a second `timeout`.
  // On the main thread the job runs at once.
  template <typename T>
  Result<T> run_on_main(std::function<T()> job, std::chrono::milliseconds timeout);
  Status run_on_main(std::function<void()> job, std::chrono::milliseconds timeout);

  // Starts an owned thread (see framework/threads.h). It is asked to stop
  // when the loop ends and joined before the application goes.
  Status start_thread(std::string name, std::function<void()> body);
  // Asks the owned threads and the runtime's workers to stop.
  void request_stop_threads();
  // Stops and joins them, waiting at most `limit`; answers the names of
  // those still running.
  std::vector<std::string> stop_threads(std::chrono::milliseconds limit = ThreadGroup::kJoinLimit);
  size_t running_threads() const { return threads_.running(); }
  // Native input into this application's own windows (trusted input).
  // Backends without one answer errors from every call.
  virtual NativeInput& native_input();

  // The one object of type T that the embedding program keeps for this
  // application: made on first use, shared by every thread, destroyed with
  // the application after its threads are joined, never seen by another
  // application. Any thread.
  template <typename T>
  T& part() {
    std::lock_guard lk(parts_mu_);
    auto& slot = parts_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

  virtual void exit(int code) = 0;
  // Starts the executable again and exits.
  virtual void restart() = 0;
  bool loop_ended() const;

 protected:
  friend class AppBackend;
  explicit App(AppSpec spec);

  // --- what the backend hands to the application
  // A page call, as the backend received it: decided from its command and
  // caller before its arguments (JSON text) are read, which happens only for
  // an admitted call within the bound. Answers every call exactly once.
  // Large arguments are read off the main thread (see call_lines.h):
  // `args_owner`, when given, keeps the bytes of `args_json` alive until
  // they are read, and is let go on the main thread; without it they are
  // copied. Main thread.
  void handle_call(Caller caller, std::string_view command, std::string_view args_json, Reply reply,
                   std::shared_ptr<const void> args_owner = {});
  // The same for arguments of `args_size` bytes that are still to be
  // fetched: `fetch` gives their text, off the main thread, only for an
  // admitted call within the bound.
  void handle_call(Caller caller, std::string_view command, std::size_t args_size,
                   std::function<std::string()> fetch, Reply reply);
  // The same for a call whose arguments are a value already.
  void handle_invoke(Invoke call);
  // Listener registrations die with the page that made them.
  void forget_listeners(const std::string& webview_label);
  void dispatch_window_event(Window& w, const WindowEvent& ev);
  void dispatch_menu(const std::string& id);
  const AppSpec& spec() const { return spec_; }

  // Called with the loop running, a label free and a finite size, not negative.
  virtual Result<std::shared_ptr<Window>> create_window_impl(WindowOptions opts) = 0;
  // Hands a job, already counted against the queue's bound, to the loop.
  // False when the loop has ended; the job is then destroyed unrun.
  virtual bool queue_on_main(std::function<void()> job) = 0;
  // Delivers a host event to one webview's page (main thread, or any thread
  // when delivers_from_any_thread); `from` as emit has it.
  virtual void deliver_event(Webview& view, const std::string& name,
                             const std::string& payload_json, const std::vector<uint64_t>& ids,
                             EventKind kind, const std::string& from) = 0;
  void register_window(std::shared_ptr<Window> w);
  void register_webview(std::shared_ptr<Webview> v);
  void unregister_window(const std::string& label);
  void unregister_webview(const std::string& label);
  void set_main_thread();
  void mark_loop_ended();

 private:
  bool admitted(std::string_view command, const Caller& caller) const;
  struct CallText;
  void take_call(Invoke call, CallText text);
  void run_ready_calls(const std::string& page);
  void dispatch(Invoke& call);
  bool framework_command(Invoke& call);
  void emit_ordered(const std::string& name, const OrderedJson& payload, const Audience& audience,
                    EventKind kind, const std::string& from);
  void emit_text(const std::string& name, std::shared_ptr<const std::string> text,
                 Audience audience, EventKind kind, std::string from);

  AppSpec spec_;
  // Before the threads and views, so that it outlives whatever they run.
  std::mutex parts_mu_;
  std::map<std::type_index, std::shared_ptr<void>> parts_;
  ThreadGroup threads_{"the application"};
  std::unique_ptr<Runtime> runtime_;
  // The calls waiting behind a large one (main thread).
  std::unique_ptr<CallLines> call_lines_;
  mutable std::mutex mu_;  // guards the label maps and listeners
  std::map<std::string, std::shared_ptr<Window>> windows_;
  std::map<std::string, std::shared_ptr<Webview>> webviews_;
  // A listener belongs to the document that registered it: the window and
  // origin it called from are what an audience judges.
  struct Listener {
    uint64_t id;
    std::string window;
    CallerOrigin origin;  // without its address
  };
  // By event name, then webview label, in the order they were registered:
  // an emit reads only the listeners of its own name.
  std::map<std::string, std::map<std::string, std::vector<Listener>>, std::less<>> listeners_;
  // The event name of each listener id, by webview label.
  std::map<std::string, std::map<uint64_t, std::string>> listener_names_;
  void forget_listeners_locked(const std::string& webview_label);
  uint64_t next_listener_ = 1;
  std::thread::id main_thread_;
  std::atomic<bool> loop_ended_{false};
  // The main-loop jobs not yet destroyed; shared with them, as a job may
  // outlive its application in the loop's queue.
  struct MainQueue;
  std::shared_ptr<MainQueue> main_queue_;
};

// A backend's windows, views and page channels reach their application
// through this door; subsystem code never does.
class AppBackend {
 public:
  static void handle_call(App& app, Caller caller, std::string_view command,
                          std::string_view args_json, Reply reply,
                          std::shared_ptr<const void> args_owner = {}) {
    app.handle_call(std::move(caller), command, args_json, std::move(reply), std::move(args_owner));
  }
  static void handle_call(App& app, Caller caller, std::string_view command, std::size_t args_size,
                          std::function<std::string()> fetch, Reply reply) {
    app.handle_call(std::move(caller), command, args_size, std::move(fetch), std::move(reply));
  }
  static void handle_invoke(App& app, Invoke call) { app.handle_invoke(std::move(call)); }
  static void forget_listeners(App& app, const std::string& webview_label) {
    app.forget_listeners(webview_label);
  }
  static void dispatch_window_event(App& app, Window& w, const WindowEvent& ev) {
    app.dispatch_window_event(w, ev);
  }
  static void dispatch_menu(App& app, const std::string& id) { app.dispatch_menu(id); }
  static const AppSpec& spec(const App& app) { return app.spec(); }
};

// The error texts of run_on_main.
std::string main_timeout_text();     // not run: no answer in time
std::string loop_ended_text();       // not run: the loop has ended
std::string main_stopped_text();     // not run: the waiter was asked to stop
std::string main_queue_full_text();  // not run: the main thread's queue is full
std::string main_started_text();     // started, not finished in time
// The loop's end as an error of its kind.
Error loop_ended_error();

// The meeting point of one main-thread job and its waiter.
class MainJobSlot {
 public:
  // The job's side: true when it may run (the waiter has not given up).
  bool claim();
  // The job's side, once it ran: its failure, or none.
  void finish(std::optional<Error> failure);
  // The job was destroyed without running (the loop ended).
  void drop();
  // The waiter's side: none when the job ran and returned, else the error.
  std::optional<Error> wait(std::chrono::milliseconds timeout);

 private:
  enum : int { kPending, kRunning, kAbandoned };
  std::atomic<int> state_{kPending};
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool finished_ = false;
  std::optional<Error> error_;
};

template <typename T>
Result<T> App::run_on_main(std::function<T()> job, std::chrono::milliseconds timeout) {
  auto failure = [](const char* what) {
    return err(ErrorKind::JobStarted, std::string("the main-thread job failed: ") + what);
  };
  if (on_main_thread()) {
    try {
      return job();
    } catch (const std::exception& e) {
      return failure(e.what());
    } catch (...) {
      return failure("an unknown exception");
    }
  }
  if (loop_ended()) return loop_ended_error();
  struct Slot : MainJobSlot {
    std::optional<T> value;
  };
  // Answers "dropped" when the job is destroyed unrun; built in place, as a
  // temporary would answer as it died.
  struct DropGuard {
    std::shared_ptr<Slot> s;
    bool ran = false;
    ~DropGuard() {
      if (s && !ran) s->drop();
    }
  };
  auto slot = std::make_shared<Slot>();
  auto guard = std::make_shared<DropGuard>();
  guard->s = slot;
  Status posted = offer_to_main([guard, job = std::move(job), failure]() mutable {
    guard->ran = true;
    Slot& s = *guard->s;
    if (!s.claim()) return;  // the waiter gave up: never run
    std::optional<Error> failed;
    try {
      s.value.emplace(job());
    } catch (const std::exception& e) {
      failed = failure(e.what());
    } catch (...) {
      failed = failure("an unknown exception");
    }
    s.finish(std::move(failed));
  });
  guard.reset();
  if (!posted) return posted.failure();
  if (auto e = slot->wait(timeout)) return std::move(*e);
  return std::move(*slot->value);
}

// The embedded-content scheme and the address of a local page.
inline constexpr const char* kLocalScheme = "zav";
std::string local_url(std::string_view path);
// Whether an address is on the local scheme (any letter case).
bool local_address(std::string_view url);

}  // namespace fw
