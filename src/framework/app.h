#pragma once
// The application handle, what it is built from, and the door its backend
// reaches it through. run_on_main's template lives in main_job.h.

#include "framework/acl.h"
#include "framework/assets.h"
#include "framework/calls.h"
#include "framework/clock.h"
#include "framework/events.h"
#include "framework/json.h"
#include "framework/native_input.h"
#include "framework/options.h"
#include "framework/result.h"
#include "framework/runtime.h"
#include "framework/threads.h"
#include "framework/webview.h"
#include "framework/window.h"

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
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

class CallLines;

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
  // A page began to listen for `event` and has its listener's id (on the
  // thread that delivered its call): what it would have heard while it was
  // still loading can be sent to it now, after the answer.
  std::function<void(App& app, const Caller& caller, const std::string& event)> listening;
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
  // The folders the application reserves its downloads in: that start
  // touches nothing the record names elsewhere.
  std::vector<std::string> download_folders;
  // The runtime's two pools.
  RuntimeSizes runtime;
  // What the application's parts time and wait on; null: the real clocks.
  // The clock outlives the application.
  const Clock* clock = nullptr;
};

// The application handle. Shared: threads keep their own handle. As with
// Webview, the public methods check once what every backend needs and hand
// over to the backend's *_impl.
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
  // The listeners held, of every page together.
  std::size_t listener_count() const;
  Runtime& runtime() { return *runtime_; }
  // What the calls waiting behind a large one hold, every page's together
  // (bytes; main thread).
  std::size_t calls_held() const;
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
  // wait already); the job is then destroyed without running. It runs in
  // the posting thread's share (framework/shares.h).
  bool post_to_main(std::function<void()> job) { return offer_to_main(std::move(job)).ok(); }
  // The same, saying why a job was refused: loop_ended_text() or
  // main_queue_full_text().
  Status offer_to_main(std::function<void()> job);
  // Reads every cookie of the shared store (main thread). `done` runs later,
  // on the main thread, at most once; a store that never answers never calls
  // it. Without a `done` nothing is read.
  void all_cookies(CookiesDone done);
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
  NativeInput& native_input() { return native_input_impl(); }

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

  // Ends the loop (any thread); the first code given wins.
  void exit(int code) { exit_impl(code); }
  // Starts the executable again and exits.
  void restart();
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
  // Called with a `done` to answer.
  virtual void all_cookies_impl(CookiesDone done) = 0;
  // None by default: every call answers an error.
  virtual NativeInput& native_input_impl();
  // Ends the loop with the first code given.
  virtual void exit_impl(int code) = 0;
  // Notes that the executable is to start again; exit(0) follows.
  virtual void restart_impl() = 0;
  // Hands a job, already counted against the queue's bound (or a large
  // call's turn, which the call lines bound), to the loop.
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

}  // namespace fw
