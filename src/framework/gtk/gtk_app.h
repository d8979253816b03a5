#pragma once
// The real backend: GTK 3 windows whose content area is one GtkLayout holding
// WebKitGTK webviews, all sharing one web context, and the UI-process side of
// the page API bridge (the page side is the web-process extension in webext/).
//
// Threading: create(), run_loop(), shutdown() and everything a Window or
// Webview does run on the thread that called gtk_init. post_to_main, exit,
// emit and run_on_main work from any thread.

#include "framework/platform.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// GTK's and WebKit's own struct names (reserved identifiers by the letter),
// declared the way their headers do so this header need not include them.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;
// NOLINTEND(bugprone-reserved-identifier)

namespace fw::gtk {

class NativeWindow;
class NativeWebview;

// Initialises GTK, builds the application, runs spec.setup once the loop runs
// and then the loop. Answers the code given to App::exit (0 when the window
// `main` is closed), or an error: no display, no web context, a failed setup,
// a failed restart. After restart() the process image is replaced.
// With spec.second_launch set, the single-instance guard for
// spec.info.identifier comes first: a later launch hands its command line
// and folder to the running one (its second_launch runs on the main thread,
// from setup on) and answers 0 at once; one that the running instance does
// not take answers 1, and nothing starts.
Result<int> run(AppSpec spec);

class GtkApp final : public App {
  struct Token {};

 public:
  // Builds the shared web context on the calling thread, which becomes the
  // main thread (gtk_init must have run there).
  static Result<std::shared_ptr<GtkApp>> create(AppSpec spec);
  GtkApp(Token, AppSpec spec);
  ~GtkApp() override;

  // --- App
  bool delivers_from_any_thread() const override { return true; }

  // --- the loop (main thread)
  // Runs setup from the loop, the loop until exit(), then shutdown().
  Result<int> run_loop();
  // Marks the loop ended (run_on_main answers at once), asks the owned
  // threads to stop, closes every window, lets queued jobs and pending
  // destruction run, then joins the threads within kShutdownLimit.
  // Idempotent.
  void shutdown();
  static constexpr std::chrono::milliseconds kShutdownLimit{3000};
  // The threads that had not ended when shutdown's limit passed.
  const std::vector<std::string>& late_threads() const;
  bool exit_requested() const;
  int exit_code() const;
  bool restart_requested() const;
  // The command line a restart runs again; by default /proc/self/cmdline.
  void set_argv(std::vector<std::string> argv);
  std::vector<std::string> restart_argv() const;

  // --- native access (main thread)
  WebKitWebContext* web_context() const;
  WebKitWebsiteDataManager* data_manager() const;
  const std::string& webext_dir() const;

  // Told when the web process behind a view ends unexpectedly. Default: a log line.
  using WebProcessHandler = std::function<void(Webview& view, const std::string& reason)>;
  void set_web_process_handler(WebProcessHandler handler);

 protected:
  Result<std::shared_ptr<Window>> create_window_impl(WindowOptions opts) override;
  bool queue_on_main(std::function<void()> job) override;
  void deliver_event(Webview& view, const std::string& name, const std::string& payload_json,
                     const std::vector<uint64_t>& ids, EventKind kind,
                     const std::string& from) override;
  void all_cookies_impl(CookiesDone done) override;
  void exit_impl(int code) override;  // the first code given wins
  void restart_impl() override;
  NativeInput& native_input_impl() override;

 private:
  friend class NativeWindow;
  friend class NativeWebview;
  struct State;

  std::shared_ptr<GtkApp> self();
  // Backend hooks for the window and webview classes.
  void adopt_window(const std::shared_ptr<NativeWindow>& w);
  // Every download still under way fails and its files go (the end of the
  // application: the window `main` closing, or the shutdown).
  void abandon_downloads();
  void window_gone(NativeWindow& w);
  void adopt_webview(const std::shared_ptr<NativeWebview>& v);
  void webview_gone(NativeWebview& v);
  std::shared_ptr<NativeWebview> view_for(WebKitWebView* widget) const;
  void web_process_ended(NativeWebview& v, const std::string& reason);
  void run_setup();

  std::unique_ptr<State> s_;
};

// The WebKit view behind a webview of this backend, for per-view native
// settings; null for another backend's view or a closed one (main thread).
WebKitWebView* native_view(Webview& view);
// The GtkWindow behind a window of this backend; null when closed or foreign.
GtkWidget* native_window(Window& window);

}  // namespace fw::gtk
