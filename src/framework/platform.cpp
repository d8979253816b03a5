#include "framework/platform.h"

#include "framework/call_lines.h"
#include "framework/guarded.h"
#include "framework/protocol.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace fw {

// ---------------------------------------------------------------- Reply

struct Reply::State {
  std::mutex mu;
  Sink sink;
  bool answered = false;

  void answer(bool ok, std::string value) {
    Sink s;
    {
      std::lock_guard lk(mu);
      if (answered) return;
      answered = true;
      s = std::move(sink);
    }
    if (s) {
      try {
        s(ok, std::move(value));
      } catch (const std::exception& e) {
        // The page side is gone or the sink failed; the answer is lost with it.
        std::fprintf(stderr, "zav-desktop: a reply was lost: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "zav-desktop: a reply was lost to an unknown exception\n");
      }
    }
  }
  ~State() { answer(false, dump_json(Json("the command gave no answer"))); }
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }
Reply::Reply(Reply&&) noexcept = default;
Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) state_ = std::move(other.state_);
  return *this;
}
Reply::~Reply() = default;

void Reply::resolve(const Json& value) {
  if (state_) state_->answer(true, dump_json(value));
}
void Reply::resolve_ordered(const OrderedJson& value) {
  if (state_) state_->answer(true, dump_json(value));
}
void Reply::reject(const Json& value) {
  if (state_) state_->answer(false, dump_json(value));
}
bool Reply::answered() const {
  if (!state_) return true;
  std::lock_guard lk(state_->mu);
  return state_->answered;
}

// ---------------------------------------------------------------- texts

std::string unknown_command_text(std::string_view command) {
  return "unknown command: " + std::string(command_as_named(command));
}
std::string main_timeout_text() { return "the main thread did not answer in time"; }
std::string loop_ended_text() { return "the main loop has ended"; }
std::string main_stopped_text() { return "the waiting thread was asked to stop"; }
std::string main_queue_full_text() { return "the main thread's queue is full"; }
std::string main_started_text() { return "the main-thread job started but did not finish in time"; }
Error loop_ended_error() { return err(ErrorKind::LoopEnded, loop_ended_text()); }

// ---------------------------------------------------------------- MainJobSlot

bool MainJobSlot::claim() {
  int pending = kPending;
  return state_.compare_exchange_strong(pending, kRunning, std::memory_order_acq_rel);
}

void MainJobSlot::finish(std::optional<Error> failure) {
  std::lock_guard lk(mu_);
  finished_ = true;
  error_ = std::move(failure);
  cv_.notify_all();
}

void MainJobSlot::drop() {
  if (!claim()) return;
  finish(loop_ended_error());
}

std::optional<Error> MainJobSlot::wait(std::chrono::milliseconds timeout) {
  const std::stop_token stop = current_stop_token();
  std::unique_lock lk(mu_);
  if (cv_.wait_for(lk, stop, timeout, [&] { return finished_; })) return error_;
  // The one race: whoever moves the job out of pending decides.
  int pending = kPending;
  if (state_.compare_exchange_strong(pending, kAbandoned, std::memory_order_acq_rel))
    return err(stop.stop_requested() ? main_stopped_text() : main_timeout_text());
  // The job is running on the main thread now: give it a second bound.
  if (cv_.wait_for(lk, stop, timeout, [&] { return finished_; })) return error_;
  return err(ErrorKind::JobStarted, main_started_text());
}

// ---------------------------------------------------------------- Webview

namespace {

bool finite_size(double w, double h) {
  return std::isfinite(w) && std::isfinite(h) && w >= 0 && h >= 0;
}

bool finite_rect(const Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && finite_size(r.w, r.h);
}

// A callback answered in place: its exception ends here, named in the log.
template <typename T>
void answer_now(const char* where, std::function<void(Result<T>)>& done, std::string error) {
  if (done) guarded(where, [&] { done(err(std::move(error))); });
}

}  // namespace

std::string Webview::closed_text() const { return "webview " + label_ + " is closed"; }

Status Webview::usable(const char* what) const {
  if (closed()) return err(closed_text());
  require_main_thread(what);
  return {};
}

std::string Webview::url() const {
  if (closed()) return {};
  return url_impl();
}

Status Webview::load(const std::string& url) {
  if (auto s = usable("Webview::load"); !s) return s;
  if (url.empty()) return err("an empty address for webview " + label_);
  shell_loads(url);
  return load_impl(url);
}

Status Webview::reload() {
  if (auto s = usable("Webview::reload"); !s) return s;
  shell_loads(url_impl());
  return reload_impl();
}

void Webview::shell_loads(const std::string& url) {
  require_main_thread("Webview::shell_loads");
  shell_local_ = local_address(url) ? url : std::string();
}

bool Webview::local_navigation_admitted(const std::string& url) {
  require_main_thread("Webview::local_navigation_admitted");
  if (!local_address(url)) return true;
  if (!shell_local_.empty() && url == shell_local_) {
    shell_local_.clear();
    return true;
  }
  return local_address(url_impl());
}

Status Webview::eval(const std::string& script) {
  if (auto s = usable("Webview::eval"); !s) return s;
  return eval_impl(script);
}

void Webview::eval_with_result(const std::string& script, std::function<void(Result<Json>)> done) {
  if (auto s = usable("Webview::eval_with_result"); !s)
    return answer_now("eval result", done, s.error());
  eval_with_result_impl(script, std::move(done));
}

void Webview::eval_in_shell_world(const std::string& script,
                                  std::function<void(Result<Json>)> done) {
  if (auto s = usable("Webview::eval_in_shell_world"); !s)
    return answer_now("eval result", done, s.error());
  eval_in_shell_world_impl(script, std::move(done));
}

Result<Rect> Webview::bounds() const {
  if (auto s = usable("Webview::bounds"); !s) return err(s.error());
  return bounds_impl();
}

Status Webview::set_bounds(const Rect& r) {
  if (auto s = usable("Webview::set_bounds"); !s) return s;
  if (!finite_rect(r)) return err("bad bounds for webview " + label_);
  return set_bounds_impl(r);
}

Status Webview::show() {
  if (auto s = usable("Webview::show"); !s) return s;
  return show_impl();
}

Status Webview::hide() {
  if (auto s = usable("Webview::hide"); !s) return s;
  return hide_impl();
}

bool Webview::visible() const {
  if (!usable("Webview::visible")) return false;
  return visible_impl();
}

Status Webview::set_zoom(double factor) {
  if (auto s = usable("Webview::set_zoom"); !s) return s;
  if (!std::isfinite(factor) || factor <= 0) return err("bad zoom factor for webview " + label_);
  return set_zoom_impl(factor);
}

double Webview::zoom() const {
  if (!usable("Webview::zoom")) return 1.0;
  return zoom_impl();
}

Status Webview::focus() {
  if (auto s = usable("Webview::focus"); !s) return s;
  return focus_impl();
}

Status Webview::close() {
  if (auto s = usable("Webview::close"); !s) return s;
  return close_impl();
}

Result<bool> Webview::script_windows() const {
  if (auto s = usable("Webview::script_windows"); !s) return err(s.error());
  return script_windows_impl();
}

Status Webview::set_permission_handler(PermissionHandler handler) {
  if (auto s = usable("Webview::set_permission_handler"); !s) return s;
  return set_permission_handler_impl(std::move(handler));
}

void Webview::snapshot(ImageFormat format, std::function<void(Result<std::string>)> done) {
  if (auto s = usable("Webview::snapshot"); !s)
    return answer_now("snapshot result", done, s.error());
  snapshot_impl(format, std::move(done));
}

void Webview::print_pdf(std::function<void(Result<std::string>)> done) {
  if (auto s = usable("Webview::print_pdf"); !s) return answer_now("print result", done, s.error());
  print_pdf_impl(std::move(done));
}

// ---------------------------------------------------------------- Window

std::string Window::closed_text() const { return "window " + label_ + " is closed"; }

Status Window::usable(const char* what) const {
  if (closed()) return err(closed_text());
  require_main_thread(what);
  return {};
}

Result<double> Window::scale_factor() const {
  if (auto s = usable("Window::scale_factor"); !s) return err(s.error());
  return scale_factor_impl();
}

Result<PhysicalSize> Window::inner_size() const {
  if (auto s = usable("Window::inner_size"); !s) return err(s.error());
  return inner_size_impl();
}

Result<PhysicalPosition> Window::outer_position() const {
  if (auto s = usable("Window::outer_position"); !s) return err(s.error());
  return outer_position_impl();
}

Result<PhysicalSize> Window::outer_size() const {
  if (auto s = usable("Window::outer_size"); !s) return err(s.error());
  return outer_size_impl();
}

Status Window::set_inner_size(double w, double h) {
  if (auto s = usable("Window::set_inner_size"); !s) return s;
  if (!finite_size(w, h)) return err("bad size for window " + label_);
  return set_inner_size_impl(w, h);
}

Status Window::set_outer_position(double x, double y) {
  if (auto s = usable("Window::set_outer_position"); !s) return s;
  if (!std::isfinite(x) || !std::isfinite(y)) return err("bad position for window " + label_);
  return set_outer_position_impl(x, y);
}

Result<std::optional<Monitor>> Window::current_monitor() const {
  if (auto s = usable("Window::current_monitor"); !s) return err(s.error());
  return current_monitor_impl();
}

Status Window::set_title(const std::string& title) {
  if (auto s = usable("Window::set_title"); !s) return s;
  return set_title_impl(title);
}

Result<std::string> Window::title() const {
  if (auto s = usable("Window::title"); !s) return err(s.error());
  return title_impl();
}

Status Window::show() {
  if (auto s = usable("Window::show"); !s) return s;
  return show_impl();
}

Status Window::hide() {
  if (auto s = usable("Window::hide"); !s) return s;
  return hide_impl();
}

Status Window::unminimize() {
  if (auto s = usable("Window::unminimize"); !s) return s;
  return unminimize_impl();
}

Status Window::minimize() {
  if (auto s = usable("Window::minimize"); !s) return s;
  return minimize_impl();
}

Status Window::set_focus() {
  if (auto s = usable("Window::set_focus"); !s) return s;
  return set_focus_impl();
}

Status Window::toggle_maximize() {
  if (auto s = usable("Window::toggle_maximize"); !s) return s;
  return toggle_maximize_impl();
}

Result<bool> Window::is_visible() const {
  if (auto s = usable("Window::is_visible"); !s) return err(s.error());
  return is_visible_impl();
}

Result<bool> Window::is_minimized() const {
  if (auto s = usable("Window::is_minimized"); !s) return err(s.error());
  return is_minimized_impl();
}

Status Window::close() {
  if (auto s = usable("Window::close"); !s) return s;
  return close_impl();
}

Status Window::set_menu(const std::vector<MenuItem>& menu, double strip_height) {
  if (auto s = usable("Window::set_menu"); !s) return s;
  if (!std::isfinite(strip_height) || strip_height < 0)
    return err("bad menu height for window " + label_);
  return set_menu_impl(menu, strip_height);
}

Status Window::admit_webview(WebviewOptions& opts) const {
  auto app = owner();
  if (!app || app->loop_ended()) return loop_ended_error();
  if (opts.label.empty()) return err("a webview needs a label");
  if (app->webview(opts.label)) return err("a webview labelled " + opts.label + " already exists");
  if (!finite_rect(opts.bounds)) return err("bad bounds for webview " + opts.label);
  if (!std::isfinite(opts.zoom) || opts.zoom <= 0) opts.zoom = 1.0;
  return {};
}

Result<std::shared_ptr<Webview>> Window::add_webview(WebviewOptions opts) {
  if (auto s = usable("Window::add_webview"); !s) return err(s.error());
  if (auto s = admit_webview(opts); !s) return err(s.error());
  return add_webview_impl(std::move(opts));
}

std::vector<std::shared_ptr<Webview>> Window::webviews() const {
  require_main_thread("Window::webviews");
  if (closed()) return {};
  return webviews_impl();
}

bool local_address(std::string_view url) {
  constexpr std::string_view kPrefix = "zav:";
  static_assert(kPrefix.substr(0, 3) == std::string_view(kLocalScheme));
  if (url.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kPrefix[i]) return false;
  return true;
}

std::string local_url(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kLocalScheme) + "://localhost/" + std::string(path);
}

// ---------------------------------------------------------------- App

struct App::MainQueue {
  explicit MainQueue(size_t bound) : bound(bound) {}
  const size_t bound;
  std::atomic<size_t> held{0};

  // One place in the queue, given back when its job is destroyed, run or not.
  struct Place {
    explicit Place(std::shared_ptr<MainQueue> q) : queue(std::move(q)) {}
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { queue->held.fetch_sub(1, std::memory_order_acq_rel); }
    std::shared_ptr<MainQueue> queue;
  };

  bool take() {
    size_t now = held.load(std::memory_order_relaxed);
    do {
      if (now >= bound) return false;
    } while (!held.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel));
    return true;
  }
};

App::App(AppSpec spec)
    : spec_(std::move(spec)),
      runtime_(std::make_unique<Runtime>(spec_.runtime)),
      call_lines_(std::make_unique<CallLines>()),
      main_queue_(std::make_shared<MainQueue>(spec_.runtime.main_queue)) {
  main_thread_ = std::this_thread::get_id();
}

Status App::offer_to_main(std::function<void()> job) {
  if (loop_ended()) return loop_ended_error();
  if (!main_queue_->take()) return err(main_queue_full_text());
  auto place = std::make_shared<MainQueue::Place>(main_queue_);
  if (!queue_on_main([place = std::move(place), job = std::move(job)] { job(); }))
    return loop_ended_error();
  return {};
}

App::~App() {
  mark_loop_ended();
  (void)stop_threads();
}

Status App::start_thread(std::string name, std::function<void()> body) {
  if (loop_ended()) return err("failed to spawn thread: " + loop_ended_text());
  return threads_.start(std::move(name), std::move(body));
}

void App::request_stop_threads() {
  threads_.request_stop();
  runtime_->request_stop();
}

std::vector<std::string> App::stop_threads(std::chrono::milliseconds limit) {
  request_stop_threads();
  auto late = threads_.stop_and_join(limit);
  auto more = runtime_->shutdown(limit);
  late.insert(late.end(), more.begin(), more.end());
  return late;
}

void App::set_main_thread() { main_thread_ = std::this_thread::get_id(); }
bool App::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
bool App::loop_ended() const { return loop_ended_.load(std::memory_order_acquire); }
void App::mark_loop_ended() { loop_ended_.store(true, std::memory_order_release); }

Result<std::shared_ptr<Window>> App::create_window(WindowOptions opts) {
  if (loop_ended()) return loop_ended_error();
  if (opts.label.empty()) return err("a window needs a label");
  if (window(opts.label)) return err("a window labelled " + opts.label + " already exists");
  if (!finite_size(opts.width, opts.height)) return err("bad size for window " + opts.label);
  return create_window_impl(std::move(opts));
}

std::shared_ptr<Window> App::window(const std::string& label) const {
  std::lock_guard lk(mu_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<Webview> App::webview(const std::string& label) const {
  std::lock_guard lk(mu_);
  auto it = webviews_.find(label);
  return it == webviews_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
  std::lock_guard lk(mu_);
  std::vector<std::shared_ptr<Window>> out;
  for (auto& [_, w] : windows_) out.push_back(w);
  return out;
}

std::vector<std::shared_ptr<Webview>> App::webviews() const {
  std::lock_guard lk(mu_);
  std::vector<std::shared_ptr<Webview>> out;
  for (auto& [_, v] : webviews_) out.push_back(v);
  return out;
}

void App::register_window(std::shared_ptr<Window> w) {
  std::lock_guard lk(mu_);
  windows_[w->label()] = std::move(w);
}
void App::register_webview(std::shared_ptr<Webview> v) {
  std::lock_guard lk(mu_);
  forget_listeners_locked(v->label());
  webviews_[v->label()] = std::move(v);
}
void App::unregister_window(const std::string& label) {
  std::lock_guard lk(mu_);
  windows_.erase(label);
}
void App::unregister_webview(const std::string& label) {
  std::lock_guard lk(mu_);
  webviews_.erase(label);
  forget_listeners_locked(label);
}

void App::forget_listeners(const std::string& webview_label) {
  std::lock_guard lk(mu_);
  forget_listeners_locked(webview_label);
}

void App::forget_listeners_locked(const std::string& webview_label) {
  auto own = listener_names_.find(webview_label);
  if (own == listener_names_.end()) return;
  for (const auto& [id, event] : own->second) {
    auto named = listeners_.find(event);
    if (named == listeners_.end()) continue;
    named->second.erase(webview_label);
    if (named->second.empty()) listeners_.erase(named);
  }
  listener_names_.erase(own);
}

bool EventPage::granted(const std::string& command) const {
  if (!grants) return origin.local;
  return grants->admit(command, window, view.label(), origin);
}

void App::emit(const std::string& name, const Json& payload, const Audience& audience,
               EventKind kind, const std::string& from) {
  emit_text(name, std::make_shared<std::string>(dump_json(payload)), audience, kind, from);
}

void App::emit_ordered(const std::string& name, const OrderedJson& payload,
                       const Audience& audience, EventKind kind, const std::string& from) {
  emit_text(name, std::make_shared<std::string>(dump_json(payload)), audience, kind, from);
}

void App::emit_json(const std::string& name, std::shared_ptr<const std::string> payload_json,
                    const Audience& audience) {
  if (payload_json) emit_text(name, std::move(payload_json), audience, EventKind::Message, {});
}

void App::emit_text(const std::string& name, std::shared_ptr<const std::string> text,
                    Audience audience, EventKind kind, std::string from) {
  if (!audience) return;  // nobody
  // Serialised once, by the caller's thread.
  auto self = weak_from_this();
  auto deliver = [self, name, text = std::move(text), audience = std::move(audience), kind,
                  from = std::move(from)] {
    auto app = self.lock();
    if (!app) return;
    // The listeners of one page that share the window and origin they called
    // from: the audience judges them once.
    struct Heard {
      std::string window;
      CallerOrigin origin;
      std::vector<uint64_t> ids;
    };
    std::vector<std::pair<std::shared_ptr<Webview>, std::vector<Heard>>> targets;
    {
      std::lock_guard lk(app->mu_);
      auto named = app->listeners_.find(name);
      if (named == app->listeners_.end()) return;
      for (auto& [label, ls] : named->second) {
        auto it = app->webviews_.find(label);
        if (it == app->webviews_.end()) continue;
        std::vector<Heard> heard;
        for (const auto& l : ls) {
          auto same = std::find_if(heard.begin(), heard.end(), [&](const Heard& h) {
            return h.window == l.window && h.origin.local == l.origin.local &&
                   h.origin.scheme == l.origin.scheme && h.origin.host == l.origin.host &&
                   h.origin.port == l.origin.port;
          });
          if (same == heard.end()) same = heard.insert(heard.end(), {l.window, l.origin, {}});
          same->ids.push_back(l.id);
        }
        targets.emplace_back(it->second, std::move(heard));
      }
    }
    // Judged outside the lock: an audience may ask the App about the page.
    const GrantTable* grants = app->spec_.grants.get();
    for (auto& [view, heard] : targets) {
      if (view->closed()) continue;
      std::vector<uint64_t> ids;
      for (const auto& h : heard)
        if (audience(EventPage{*view, h.window, h.origin, grants}))
          ids.insert(ids.end(), h.ids.begin(), h.ids.end());
      if (ids.empty()) continue;
      if (heard.size() > 1) std::sort(ids.begin(), ids.end());
      app->deliver_event(*view, name, *text, ids, kind, from);
    }
  };
  if (on_main_thread() || delivers_from_any_thread())
    deliver();
  else
    post_to_main(std::move(deliver));
}

Status App::run_on_main(std::function<void()> job, std::chrono::milliseconds timeout) {
  auto r = run_on_main<bool>(
      [job = std::move(job)] {
        job();
        return true;
      },
      timeout);
  if (!r) return r.failure();
  return {};
}

namespace {

// A handler's exception ends at the dispatcher, named in the log.
template <typename F>
void dispatch_guarded(const char* what, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zav-desktop: the %s handler failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "zav-desktop: the %s handler failed with an unknown exception\n", what);
  }
}

}  // namespace

void App::dispatch_window_event(Window& w, const WindowEvent& ev) {
  if (!spec_.window_events) return;
  dispatch_guarded("window-event", [&] { spec_.window_events(*this, w, ev); });
}

void App::dispatch_menu(const std::string& id) {
  if (!spec_.menu) return;
  dispatch_guarded("menu", [&] { spec_.menu(*this, id); });
}

bool App::admitted(std::string_view command, const Caller& caller) const {
  // Without a grant table only our own embedded content may call.
  if (!spec_.grants) return caller.origin.local;
  return spec_.grants->admit(command, caller.window, caller.webview, caller.origin);
}

namespace {
bool reads_no_arguments(std::string_view command);
}  // namespace

// A call's arguments: text in memory (kept by `owner` when given), or text
// still to be fetched.
struct App::CallText {
  std::string_view text;
  std::shared_ptr<const void> owner;
  std::function<std::string()> fetch;
  std::size_t size = 0;
};

void App::handle_call(Caller caller, std::string_view command, std::string_view args_json,
                      Reply reply, std::shared_ptr<const void> args_owner) {
  CallText text{args_json, std::move(args_owner), {}, args_json.size()};
  take_call(Invoke{std::string(command), Json(), std::move(caller), std::move(reply)},
            std::move(text));
}

void App::handle_call(Caller caller, std::string_view command, std::size_t args_size,
                      std::function<std::string()> fetch, Reply reply) {
  CallText text{{}, {}, std::move(fetch), args_size};
  take_call(Invoke{std::string(command), Json(), std::move(caller), std::move(reply)},
            std::move(text));
}

void App::take_call(Invoke call, CallText text) {
  // 1. The access check, on the natively taken origin, before anything else
  // of the call is read: a page with no grant costs no parse.
  if (!admitted(call.command, call.caller))
    return call.reply.reject(not_allowed_text(call.command));
  if (call.command.size() + text.size > protocol::kMaxCall)
    return call.reply.reject(std::string(protocol::kCallTooLarge));
  // What a command never reads is never read.
  if (reads_no_arguments(call.command)) text = CallText{};
  const std::string page = call.caller.webview;
  const bool large = text.fetch || text.size > kReadOnMain;
  if (!large && !call_lines_->waiting(page)) {
    call.args = read_call_args(text.text);
    return dispatch(call);
  }
  const std::size_t bytes = CallLines::cost(call.command, text.size, call.caller);
  if (auto refusal = call_lines_->refusal(page, bytes)) return call.reply.reject(*refusal);
  if (!large) {
    call_lines_->push(page, std::move(call), bytes, false, std::string(text.text));
    return;
  }
  if (!text.fetch && !text.owner) {
    auto copy = std::make_shared<const std::string>(text.text);
    text.text = *copy;
    text.owner = std::move(copy);
  }
  auto held = call_lines_->push(page, std::move(call), bytes, true);
  // The worker holds the application by address: the application joins its
  // workers before it goes. The main-thread job may outlive it.
  auto self = weak_from_this();
  Status reading = runtime_->spawn(
      [this, self, held, page, text = std::move(text)]() mutable {
        held->set_read(text.fetch ? read_call_args(text.fetch()) : read_call_args(text.text));
        // The owner (WebKit's message) goes on the main thread, where it
        // came from. Should the main thread refuse the job, the call goes
        // with the page's next one, or is answered as the application ends.
        (void)offer_to_main([self, page, owner = std::move(text.owner)]() mutable {
          owner.reset();
          if (auto app = self.lock()) app->run_ready_calls(page);
        });
      },
      "reading a call's arguments");
  if (!reading) {
    call_lines_->drop_last(page);
    held->call.reply.reject(reading.error());
  }
}

void App::run_ready_calls(const std::string& page) {
  while (auto held = call_lines_->pop_ready(page)) {
    Invoke call = std::move(held->call);
    held.reset();
    dispatch(call);
  }
}

void App::handle_invoke(Invoke call) {
  if (!admitted(call.command, call.caller))
    return call.reply.reject(not_allowed_text(call.command));
  const std::string page = call.caller.webview;
  if (!call_lines_->waiting(page)) return dispatch(call);
  // Behind its page's earlier calls, as any call of that page.
  const std::size_t bytes = CallLines::cost(call.command, 0, call.caller);
  if (auto refusal = call_lines_->refusal(page, bytes)) return call.reply.reject(*refusal);
  call_lines_->push(page, std::move(call), bytes, false);
}

void App::dispatch(Invoke& call) {
  // 2. The framework's own commands.
  try {
    if (framework_command(call)) return;
  } catch (const std::exception& e) {
    call.reply.reject(std::string(e.what()));
    return;
  } catch (...) {
    call.reply.reject(std::string("command failed"));
    return;
  }

  // 3. The application's command table.
  bool handled = false;
  if (spec_.commands) {
    try {
      handled = spec_.commands(*this, call);
    } catch (const std::exception& e) {
      call.reply.reject(std::string("command failed: ") + e.what());
      return;
    } catch (...) {
      call.reply.reject(std::string("command failed"));
      return;
    }
  }
  if (!handled) call.reply.reject(unknown_command_text(call.command));
}

namespace {

std::optional<std::string> arg_string(const Invoke& call, const char* key) {
  if (!call.args.is_object()) return std::nullopt;
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Window commands act on the caller's own window.
template <typename Act>
void on_own_window(App& app, Invoke& call, Act act) {
  auto w = app.window(call.caller.window);
  if (!w) return call.reply.reject(std::string("no window ") + call.caller.window);
  act(*w);
}

struct OwnCommand {
  const char* name;
  void (*run)(App& app, Invoke& call);
  bool reads_args = true;  // false: a call's arguments are never read
};

// The framework's own commands: each is named once, here.
const OwnCommand kOwnCommands[] = {
    {protocol::kListen,
     [](App& app, Invoke& call) {
       auto event = arg_string(call, "event");
       if (!event || event->empty())
         return call.reply.reject(std::string("event:listen needs a text `event`"));
       auto id = app.add_listener(call.caller, *event);
       if (!id) return call.reply.reject(id.error());
       call.reply.resolve(*id);
     }},
    {protocol::kUnlisten,
     [](App& app, Invoke& call) {
       if (!call.args.is_object() || !call.args.contains("id") ||
           !call.args["id"].is_number_unsigned())
         return call.reply.reject(std::string("event:unlisten needs a numeric `id`"));
       app.remove_listener(call.caller.webview, call.args["id"].get<uint64_t>());
       call.reply.resolve(nullptr);
     }},
    {"app:name", [](App& app, Invoke& call) { call.reply.resolve(app.info().name); }, false},
    {"app:version", [](App& app, Invoke& call) { call.reply.resolve(app.info().version); }, false},
    {"webview:list",
     [](App& app, Invoke& call) {
       Json out = Json::array();
       for (auto& v : app.webviews())
         out.push_back(Json{{"label", v->label()}, {"window", v->window_label()}});
       call.reply.resolve(out);
     },
     false},
    {"window:inner_size",
     [](App& app, Invoke& call) {
       on_own_window(app, call, [&](Window& w) {
         auto s = w.inner_size();
         if (!s) return call.reply.reject(s.error());
         call.reply.resolve(Json{{"height", s->h}, {"width", s->w}});
       });
     },
     false},
    {"window:scale_factor",
     [](App& app, Invoke& call) {
       on_own_window(app, call, [&](Window& w) {
         auto s = w.scale_factor();
         if (!s) return call.reply.reject(s.error());
         call.reply.resolve(*s);
       });
     },
     false},
    {"window:toggle_maximize",
     [](App& app, Invoke& call) {
       on_own_window(app, call, [&](Window& w) {
         auto s = w.toggle_maximize();
         if (!s) return call.reply.reject(s.error());
         call.reply.resolve(nullptr);
       });
     },
     false},
};

bool reads_no_arguments(std::string_view command) {
  for (const auto& c : kOwnCommands)
    if (command == c.name) return !c.reads_args;
  return false;
}

}  // namespace

Result<uint64_t> App::add_listener(const Caller& caller, const std::string& event) {
  if (event.size() > kMaxEventName)
    return err("event:listen takes an event name of at most " + std::to_string(kMaxEventName) +
               " bytes");
  CallerOrigin origin = caller.origin;
  origin.url.clear();  // the origin is what counts; an address may be long
  std::lock_guard lk(mu_);
  auto& own = listener_names_[caller.webview];
  if (own.size() >= kMaxListeners)
    return err("event:listen: a page holds at most " + std::to_string(kMaxListeners) +
               " listeners");
  const uint64_t id = next_listener_++;
  own.emplace(id, event);
  listeners_[event][caller.webview].push_back({id, caller.window, std::move(origin)});
  return id;
}

void App::remove_listener(const std::string& webview, uint64_t id) {
  std::lock_guard lk(mu_);
  auto own = listener_names_.find(webview);
  if (own == listener_names_.end()) return;
  auto it = own->second.find(id);
  if (it == own->second.end()) return;
  auto named = listeners_.find(it->second);
  own->second.erase(it);
  if (own->second.empty()) listener_names_.erase(own);
  if (named == listeners_.end()) return;
  auto mine = named->second.find(webview);
  if (mine == named->second.end()) return;
  std::erase_if(mine->second, [&](const Listener& l) { return l.id == id; });
  if (mine->second.empty()) named->second.erase(mine);
  if (named->second.empty()) listeners_.erase(named);
}

bool App::framework_command(Invoke& call) {
  for (const auto& c : kOwnCommands)
    if (call.command == c.name) {
      c.run(*this, call);
      return true;
    }
  return false;
}

const std::vector<std::string>& framework_commands() {
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> names;
    for (const auto& c : kOwnCommands) names.emplace_back(c.name);
    return names;
  }();
  return kNames;
}

}  // namespace fw
