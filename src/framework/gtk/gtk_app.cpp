#include "framework/gtk/gtk_app.h"

#include "framework/glib_ptr.h"
#include "framework/gtk/buses.h"
#include "framework/gtk/cookies.h"
#include "framework/gtk/downloads.h"
#include "framework/gtk/main_thread.h"
#include "framework/gtk/native_input.h"
#include "framework/gtk/native_webview.h"
#include "framework/gtk/native_window.h"
#include "framework/gtk/web_context.h"
#include "framework/process.h"
#include "framework/single_instance.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

namespace fw::gtk {

struct GtkApp::State {
  WebContextParts web;
  DownloadWatch downloads;
  GUniquePtr<GMainLoop> loop;
  std::atomic<bool> exit_requested{false};
  std::atomic<int> exit_code{0};
  std::atomic<bool> restart{false};
  std::optional<std::string> setup_error;
  bool shut_down = false;
  std::vector<std::string> late_threads;
  mutable std::mutex argv_mu;
  std::vector<std::string> argv;
  WebProcessHandler on_web_process;
  // Main thread only: which of our views a WebKitWebView is (downloads).
  std::map<WebKitWebView*, std::weak_ptr<NativeWebview>> views_by_widget;
  std::unique_ptr<GtkNativeInput> input;  // made on the main thread by create()
  std::unique_ptr<HeldBuses> buses;       // taken before any view exists
};

namespace {

// A job queued for the main loop. It runs only while its application's loop
// lives; otherwise it is destroyed unrun (on the main thread, by GLib).
struct PostedJob {
  std::weak_ptr<App> app;
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) noexcept {
  auto* job = static_cast<PostedJob*>(data);
  auto app = job->app.lock();
  if (app && !app->loop_ended()) guarded("main-thread job", [&] { job->fn(); });
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) noexcept {
  guarded("main-thread job cleanup", [&] { delete static_cast<PostedJob*>(data); });
}

std::vector<std::string> read_cmdline() {
  gchar* raw = nullptr;
  gsize len = 0;
  std::vector<std::string> out;
  if (!g_file_get_contents("/proc/self/cmdline", &raw, &len, nullptr)) return out;
  GUniquePtr<char> owner(raw);
  std::string all(raw, len);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- creation

GtkApp::GtkApp(Token, AppSpec spec) : App(std::move(spec)), s_(std::make_unique<State>()) {}

GtkApp::~GtkApp() {
  // The views and windows went in shutdown(); what is left is the context,
  // whose GLib objects may only be released on the main thread.
  if (on_gtk_thread()) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) noexcept -> gboolean {
        guarded("app state cleanup", [&] { delete static_cast<State*>(p); });
        return G_SOURCE_REMOVE;
      },
      s_.release(), nullptr);
}

namespace {

// The window `main` closes as by the agent's hand, which ends the loop; with
// no window yet the loop ends at once.
gboolean close_by_signal(gpointer p) noexcept {
  guarded("end signal", [&] {
    auto* app = static_cast<GtkApp*>(p);
    auto main = app->window("main");
    if (main && !main->closed() && main->close()) return;
    app->exit(0);
  });
  return G_SOURCE_CONTINUE;
}

}  // namespace

Result<std::shared_ptr<GtkApp>> GtkApp::create(AppSpec spec) {
  set_gtk_thread();
  WebContextConfig config{spec.data_dir, spec.webext_dir, spec.assets};
  auto web = make_web_context(config);
  if (!web) return err(web.error());
  auto app = std::make_shared<GtkApp>(Token{}, std::move(spec));
  app->set_main_thread();
  std::weak_ptr<GtkApp> held_by = app;
  app->s_->buses =
      std::make_unique<HeldBuses>([held_by](const std::string& bus, const std::string& reason) {
        auto a = held_by.lock();
        if (a && a->spec().bus_closed) a->spec().bus_closed(*a, bus, reason);
      });
  app->s_->web = std::move(web).value();
  app->s_->loop.reset(g_main_loop_new(nullptr, FALSE));
  app->s_->input = std::make_unique<GtkNativeInput>();
  std::weak_ptr<GtkApp> weak = app;
  app->s_->downloads = watch_downloads(
      app->web_context(),
      [weak](WebKitWebView* widget) {
        auto a = weak.lock();
        return a ? a->view_for(widget) : nullptr;
      },
      app->spec().downloads_record, app->spec().download_folders);
  return app;
}

NativeInput& GtkApp::native_input_impl() { return *s_->input; }

std::shared_ptr<GtkApp> GtkApp::self() {
  return std::static_pointer_cast<GtkApp>(shared_from_this());
}

WebKitWebContext* GtkApp::web_context() const { return s_->web.context.get(); }
WebKitWebsiteDataManager* GtkApp::data_manager() const { return s_->web.data.get(); }
const std::string& GtkApp::webext_dir() const { return s_->web.webext_dir; }

void GtkApp::set_web_process_handler(WebProcessHandler handler) {
  s_->on_web_process = std::move(handler);
}

// ---------------------------------------------------------------- windows and views

Result<std::shared_ptr<Window>> GtkApp::create_window_impl(WindowOptions opts) {
  ZAV_ASSERT_GTK_THREAD();
  auto w = std::make_shared<NativeWindow>(self(), opts);
  adopt_window(w);
  w->start(opts.visible);
  return std::shared_ptr<Window>(w);
}

void GtkApp::adopt_window(const std::shared_ptr<NativeWindow>& w) { register_window(w); }

void GtkApp::abandon_downloads() { s_->downloads.abandon_all(); }

void GtkApp::window_gone(NativeWindow& w) {
  if (window(w.label()).get() == &w) unregister_window(w.label());
  // Closing the window `main` ends the application.
  if (w.label() == "main") exit(0);
}

void GtkApp::adopt_webview(const std::shared_ptr<NativeWebview>& v) {
  register_webview(v);
  s_->views_by_widget[v->view()] = v;
}

void GtkApp::webview_gone(NativeWebview& v) {
  if (webview(v.label()).get() == &v) unregister_webview(v.label());
  auto it = s_->views_by_widget.find(v.view());
  if (it != s_->views_by_widget.end() && it->second.lock().get() == &v)
    s_->views_by_widget.erase(it);
}

std::shared_ptr<NativeWebview> GtkApp::view_for(WebKitWebView* widget) const {
  auto it = s_->views_by_widget.find(widget);
  return it == s_->views_by_widget.end() ? nullptr : it->second.lock();
}

void GtkApp::web_process_ended(NativeWebview& v, const std::string& reason) {
  if (s_->on_web_process) {
    guarded("web process handler", [&] { s_->on_web_process(v, reason); });
    return;
  }
  std::fprintf(stderr, "zav-desktop: the web process of webview %s ended: %s\n", v.label().c_str(),
               reason.c_str());
}

void GtkApp::deliver_event(Webview& view, const std::string& name, const std::string& payload_json,
                           const std::vector<uint64_t>& ids, EventKind kind,
                           const std::string& from) {
  if (auto* v = dynamic_cast<NativeWebview*>(&view))
    v->send_event(name, payload_json, ids, kind, from);
}

// ---------------------------------------------------------------- the loop

void GtkApp::all_cookies_impl(CookiesDone done) {
  read_all_cookies(s_->web.data.get(), std::move(done));
}

bool GtkApp::queue_on_main(std::function<void()> job) {
  if (loop_ended()) return false;
  auto posted = std::make_unique<PostedJob>(PostedJob{weak_from_this(), std::move(job)});
  // Named before it is attached, so that the loop never holds it unnamed.
  GUniquePtr<GSource> source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), run_posted, posted.release(), free_posted);
  g_source_set_name(source.get(), "zav main-thread job");
  g_source_attach(source.get(), nullptr);
  return true;
}

void GtkApp::exit_impl(int code) {
  bool first = false;
  if (s_->exit_requested.compare_exchange_strong(first, true)) s_->exit_code.store(code);
  if (s_->loop) g_main_loop_quit(s_->loop.get());
}

void GtkApp::restart_impl() { s_->restart.store(true); }

bool GtkApp::exit_requested() const { return s_->exit_requested.load(); }
int GtkApp::exit_code() const { return s_->exit_code.load(); }
bool GtkApp::restart_requested() const { return s_->restart.load(); }

void GtkApp::set_argv(std::vector<std::string> argv) {
  std::lock_guard lk(s_->argv_mu);
  s_->argv = std::move(argv);
}

std::vector<std::string> GtkApp::restart_argv() const {
  {
    std::lock_guard lk(s_->argv_mu);
    if (!s_->argv.empty()) return s_->argv;
  }
  return read_cmdline();
}

void GtkApp::run_setup() {
  const auto& setup = spec().setup;
  if (!setup) return;
  Status st;
  try {
    st = setup(*this);
  } catch (const std::exception& e) {
    st = err(std::string("setup failed: ") + e.what());
  } catch (...) {
    st = err("setup failed");
  }
  if (!st) {
    s_->setup_error = st.error();
    if (s_->loop) g_main_loop_quit(s_->loop.get());
  }
}

Result<int> GtkApp::run_loop() {
  ZAV_ASSERT_GTK_THREAD();
  set_main_thread();
  if (!exit_requested()) {
    guint id = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) noexcept -> gboolean {
          guarded("setup", [&] { static_cast<GtkApp*>(p)->run_setup(); });
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_set_name_by_id(id, "zav setup");
    // Removed if the loop ends before it ran, so it never sees a dead app.
    SourceHandle setup_source = SourceHandle::from_id(id);
    // SIGTERM and SIGINT close the window as the agent would, for the same
    // orderly end; by their default action they would end the process on
    // the spot, its children left running.
    SourceHandle on_term = SourceHandle::from_id(g_unix_signal_add(SIGTERM, close_by_signal, this));
    SourceHandle on_int = SourceHandle::from_id(g_unix_signal_add(SIGINT, close_by_signal, this));
    g_main_loop_run(s_->loop.get());
  }
  shutdown();
  if (s_->setup_error) return err(*s_->setup_error);
  return exit_code();
}

void GtkApp::shutdown() {
  ZAV_ASSERT_GTK_THREAD();
  if (s_->shut_down) return;
  s_->shut_down = true;
  abandon_downloads();
  mark_loop_ended();
  // Sleeps and main-thread waits wake now; the threads end while the
  // windows close.
  request_stop_threads();
  for (auto& w : windows()) (void)std::static_pointer_cast<NativeWindow>(w)->close_now();
  // Let idle destruction and the dropped jobs of this app run out.
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  s_->late_threads = stop_threads(kShutdownLimit);
  for (const auto& name : s_->late_threads)
    std::fprintf(stderr, "zav-desktop: thread %s did not end in time\n", name.c_str());
}

const std::vector<std::string>& GtkApp::late_threads() const { return s_->late_threads; }

// ---------------------------------------------------------------- run

namespace {

std::string current_dir() {
  GUniquePtr<char> dir(g_get_current_dir());
  return dir ? dir.get() : "";
}

}  // namespace

Result<int> run(AppSpec spec) {
  if (spec.second_launch) {
    // One instance per identifier: a later launch hands its command line
    // over and ends at once, before anything starts.
    auto role = SingleInstance::Role::Primary;
    auto guard =
        SingleInstance::acquire(spec.info.identifier, read_cmdline(), current_dir(), &role);
    if (guard && role == SingleInstance::Role::Secondary) return 0;
    if (guard && role == SingleInstance::Role::Unanswered) {
      // Another instance holds the guard; a second one beside it would fight
      // it for the same data.
      std::fprintf(stderr,
                   "zav-desktop: another instance is running but did not take this launch\n");
      return 1;
    }
    if (!guard) {
      std::fprintf(stderr, "single-instance guard unavailable: %s\n", guard.error().c_str());
    } else {
      // Later launches are taken from setup on, so none reaches the
      // application before it is set up.
      std::shared_ptr<SingleInstance> instance = std::move(guard).value();
      spec.setup = [instance, setup = std::move(spec.setup)](App& app) -> Status {
        std::weak_ptr<App> weak = app.shared_from_this();
        auto listening = instance->listen([weak](std::vector<std::string> args, std::string cwd) {
          auto a = weak.lock();
          if (!a) return;
          a->post_to_main([weak, args = std::move(args), cwd = std::move(cwd)] {
            if (auto a = weak.lock()) AppBackend::spec(*a).second_launch(*a, args, cwd);
          });
        });
        if (!listening)
          std::fprintf(stderr, "single-instance guard: %s\n", listening.error().c_str());
        return setup ? setup(app) : Status{};
      };
    }
  }
  if (!gtk_init_check(nullptr, nullptr)) return err("cannot open the display");
  auto made = GtkApp::create(std::move(spec));
  if (!made) return err(made.error());
  std::shared_ptr<GtkApp> app = std::move(made).value();
  auto code = app->run_loop();
  if (!app->late_threads().empty()) {
    // Threads that ignored their stop would run on into the statics the
    // process destroys at exit: end it here, without running them, with a
    // status that says so (standard error has named the threads).
    std::fflush(nullptr);
    ::_exit(ThreadGroup::kForcedExitStatus);
  }
  if (!code || !app->restart_requested()) return code;

  std::vector<std::string> argv = app->restart_argv();
  app.reset();
  if (argv.empty()) return err("restart failed: no command line");
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  close_on_exec_from_3();
  ::execv("/proc/self/exe", cargv.data());
  return err(std::string("restart failed: ") + std::strerror(errno));
}

// ---------------------------------------------------------------- native access

WebKitWebView* native_view(Webview& view) {
  auto* v = dynamic_cast<NativeWebview*>(&view);
  return v && !v->closed() ? v->view() : nullptr;
}

GtkWidget* native_window(Window& window) {
  auto* w = dynamic_cast<NativeWindow*>(&window);
  return w && !w->closed() ? w->widget() : nullptr;
}

}  // namespace fw::gtk
