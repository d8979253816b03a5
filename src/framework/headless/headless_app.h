#pragma once
// The in-memory backend: windows and webviews without a display, and a driver
// through which a unit test plays the page side (navigate, invoke, request a
// window, start a download, answer an eval) and the desktop (window events,
// menu picks, a second launch).
//
// Threading: the thread that calls create() is the main thread, and the test
// runs the main loop itself with pump() / pump_until(). Every driver method
// below is for that thread, except post_to_main, exit, restart, PendingCall's
// accessors and the records (events, evals, exit_code, restarts, queued),
// which any thread may use. Like a real engine, loads, eval answers and
// snapshots happen later, from the main loop; the driver's own page actions
// (navigate, invoke, request_new_window, start_download) happen at once.
//
// Child frames have no page API (the real bridge exists only in top frames),
// so the driver offers no way to call from a frame: every invoke() calls as
// the top frame, from the webview's current address.

#include "framework/headless/headless_input.h"
#include "framework/headless/headless_views.h"
#include "framework/platform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fw {

// The page's side of one invoke(): settles when the call is answered.
class PendingCall {
 public:
  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    int answers = 0;  // how many answers reached the page (must end at 1)
    bool ok = false;
    Json value;
    std::string text;        // the answer's JSON text as the page received it
    bool page_gone = false;  // the webview closed or changed page before the answer
  };
  explicit PendingCall(std::shared_ptr<State> s) : s_(std::move(s)) {}

  bool answered() const;
  // Resolved (true) or rejected (false); meaningful once answered.
  bool ok() const;
  Json value() const;
  // The answer as JSON text, keys in the order they were sent.
  std::string text() const;
  // The rejection text, or "" when resolved or not a string.
  std::string error() const;
  int answers() const;
  bool page_gone() const;
  // Really waits (no pumping) for an answer from another thread.
  bool wait(std::chrono::milliseconds real_timeout) const;

 private:
  std::shared_ptr<State> s_;
};

// A download the page started and that is still under way.
struct PendingDownload {
  std::uint64_t id = 0;
  std::string destination;  // where the handler wants it; the test writes the file there
};

struct DownloadOutcome {
  bool accepted = false;   // the handler took the download
  DownloadEvent finished;  // the Finished report, when accepted
};

class HeadlessApp final : public App {
  struct Token {};

 public:
  static std::shared_ptr<HeadlessApp> create(AppSpec spec);
  HeadlessApp(Token, AppSpec spec);
  ~HeadlessApp() override;

  // --- App
  // The native input records what it is asked to send.
  HeadlessInput& input() { return input_; }

  // --- main loop
  Status run_setup();
  // Runs queued jobs, and the jobs they queue, until the queue is empty
  // (at most 1000 rounds, so a job that always re-queues cannot hang a test).
  size_t pump();
  // Pumps until pred() holds or `real_timeout` passes; true when it held.
  bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds real_timeout);
  size_t queued() const;

  // --- the page side of one webview
  // Asks on_navigation, then loads: Started (address updated), Committed (the
  // old page's listeners are forgotten), Finished. False when refused.
  Result<bool> navigate(const std::string& webview, const std::string& url,
                        NavigationType type = NavigationType::Link, bool user_gesture = true);
  // The shell's own load of `url`, run at once: the way a test shows local
  // content, which no page may navigate to. True when the view shows it.
  Result<bool> load_now(const std::string& webview, const std::string& url);
  // What the server answers a load of exactly `url` from now on: `status`
  // at Committed and Finished (0: the default again). An http(s) load
  // answers 200 by default; any other has no status.
  void answer_status(const std::string& url, int status);
  // A load that fails after it started: Started, then Failed with `error`.
  Status fail_load(const std::string& webview, const std::string& url, const std::string& error);
  // The page's web process ends: ProcessEnded with `reason`, the page's
  // listeners forgotten; the address stays as it was.
  Status end_web_process(const std::string& webview, const std::string& reason);
  // A page call, from the webview's current address, through App::handle_invoke.
  PendingCall invoke(const std::string& webview, const std::string& command,
                     Json args = Json::object());
  // The same with the arguments as the page's bridge sends them (JSON text),
  // through App::handle_call.
  PendingCall invoke_text(const std::string& webview, std::string_view command,
                          std::string_view args_json);
  // The same with text the call may keep (as WebKit's message is kept), so
  // that large arguments read elsewhere are not copied.
  PendingCall invoke_text(const std::string& webview, std::string_view command,
                          std::shared_ptr<const std::string> args_json);
  // window.open(): the handler may build the window through the request;
  // on StandIn the built stand-in's label is answered, none when denied.
  Result<std::optional<std::string>> request_new_window(const std::string& webview,
                                                        const std::string& url,
                                                        const std::string& frame_name = "",
                                                        bool user_gesture = true,
                                                        WindowFeatures features = {});
  // A download the page started. Nothing touches the disk; an accepted one
  // reports Finished with the chosen destination (success needs `succeed` and
  // a destination).
  Result<DownloadOutcome> start_download(const std::string& webview, const std::string& url,
                                         const std::string& suggested_name, const std::string& mime,
                                         bool succeed = true);
  // The same in two steps: Requested now (none when refused), Finished when
  // the test says so. A download the handler cancels reports Finished with
  // success false at once, and finish_download then answers an error.
  Result<std::optional<PendingDownload>> begin_download(const std::string& webview,
                                                        const std::string& url,
                                                        const std::string& suggested_name,
                                                        const std::string& mime);
  Status finish_download(std::uint64_t id, bool succeed = true);
  bool download_cancelled(std::uint64_t id) const;
  std::vector<PageEvent> events(const std::string& webview) const;
  void set_eval_responder(const std::string& webview, EvalResponder fn);
  std::vector<std::string> evals(const std::string& webview) const;
  void set_snapshot_responder(const std::string& webview, SnapshotResponder fn);
  // The webview by label, closed ones included (the latest of that label).
  std::shared_ptr<HeadlessWebview> headless_webview(const std::string& label) const;

  // --- the cookie store (any thread)
  void set_cookies(std::vector<Cookie> cookies);
  // A silent store keeps every read unanswered (a busy engine).
  void set_cookie_store_silent(bool silent);
  int cookie_reads() const;

  // --- the desktop
  // Applies the event to the window's state (size, position, scale, focus;
  // Destroyed closes it), then hands it to the application.
  Status emit_window_event(const std::string& window, const WindowEvent& ev);
  // A menu pick, by item id or by accelerator; an error when no installed
  // menu holds it.
  Status trigger_menu(const std::string& id);
  Status trigger_accelerator(const std::string& accelerator);
  Status second_launch(const std::vector<std::string>& args, const std::string& cwd);
  std::shared_ptr<HeadlessWindow> headless_window(const std::string& label) const;

  // --- records
  std::optional<int> exit_code() const;
  int restarts() const;
  // Exceptions that escaped an application callback (the real backend
  // swallows them at the C boundary; a test should expect none).
  int callback_failures() const;

 protected:
  Result<std::shared_ptr<Window>> create_window_impl(WindowOptions opts) override;
  bool queue_on_main(std::function<void()> job) override;
  void deliver_event(Webview& view, const std::string& name, const std::string& payload_json,
                     const std::vector<uint64_t>& ids, EventKind kind,
                     const std::string& from) override;
  // Answers from the fake store (set_cookies), later, from the main loop.
  void all_cookies_impl(CookiesDone done) override;
  // Ends the loop: queued and later jobs are destroyed unrun.
  void exit_impl(int code) override;
  // Records the restart; App::restart then ends the loop with code 0.
  void restart_impl() override;
  // Records what it is asked to send (tests read it through input()).
  NativeInput& native_input_impl() override { return input_; }

 private:
  HeadlessInput input_;
  friend class HeadlessWindow;
  friend class HeadlessWebview;

  std::shared_ptr<HeadlessApp> self();
  Result<std::shared_ptr<HeadlessWebview>> live_view(const std::string& label) const;
  Result<std::shared_ptr<Webview>> add_webview_to(HeadlessWindow& window, WebviewOptions opts);
  void window_closed(HeadlessWindow& window);
  void webview_closed(HeadlessWebview& view);
  // Asks the navigation handler, then runs the load sequence; false when refused.
  bool navigate_view(HeadlessWebview& view, const std::string& url, NavigationType type,
                     bool user_gesture);
  // Runs an application callback as the real backend's C thunks do: an
  // exception stops there and is counted.
  template <typename F>
  bool guarded(F&& f) {
    try {
      f();
      return true;
    } catch (...) {
      callback_failures_.fetch_add(1);
      return false;
    }
  }

  mutable std::mutex q_mu_;
  std::condition_variable q_cv_;
  std::deque<std::function<void()>> queue_;
  bool ended_ = false;
  std::optional<int> exit_code_;
  int restarts_ = 0;
  std::atomic<int> callback_failures_{0};

  struct Underway {
    std::weak_ptr<HeadlessWebview> view;
    DownloadEvent requested;
    bool cancelled = false;
    bool finished = false;
  };
  // Finishes one download under way: reports Finished to its handler.
  void end_download(std::uint64_t id, bool succeed);
  mutable std::mutex downloads_mu_;
  std::map<std::uint64_t, Underway> downloads_;
  std::uint64_t next_download_ = 1;
  mutable std::mutex cookies_mu_;
  std::vector<Cookie> cookies_;
  bool cookies_silent_ = false;
  int cookie_reads_ = 0;
  std::vector<CookiesDone> unanswered_;  // held, so a silent store never drops its callers

  // The status each load of an address answers, as a test set it.
  int status_of(const std::string& url) const;
  mutable std::mutex statuses_mu_;
  std::map<std::string, int> statuses_;

  mutable std::mutex views_mu_;  // the maps below, which keep closed views too
  std::map<std::string, std::shared_ptr<HeadlessWindow>> all_windows_;
  std::map<std::string, std::shared_ptr<HeadlessWebview>> all_webviews_;
};

}  // namespace fw
