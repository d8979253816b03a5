/*
 * The application core that platform back ends plug into: it bounds the work offered to the main
 * thread, starts and stops threads, finds windows and webviews by label, and sends events to
 * listening pages. One mutex, mu_, guards the window, webview and listener tables; lookups copy
 * shared pointers out, so callers work on them without the lock. An event is turned into text by
 * the emitting thread, then matched to listeners at delivery time. Once the loop is marked ended,
 * new windows, threads and main-thread offers are refused.
 */
#include "framework/platform.h"

#include "framework/call_lines.h"

#include <algorithm>

namespace fw {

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
    // Pairs with a take() that succeeded, so a Place may be built only after one; otherwise held
    // would fall below zero and wrap.
    ~Place() { queue->held.fetch_sub(1, std::memory_order_acq_rel); }
    std::shared_ptr<MainQueue> queue;
  };

  bool take() {
    size_t now = held.load(std::memory_order_relaxed);
    // A failed exchange reloads now, so the bound is checked again against the fresh count. With
    // bound 2 and held 1, two racing callers both read 1; one stores 2, the other then sees 2 and
    // is refused.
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
  // From here the place belongs to the job. The closure holds it through a shared pointer, so
  // copies of the closure share one place and the count drops once, when the last copy goes.
  auto place = std::make_shared<MainQueue::Place>(main_queue_);
  // The job is the work of whose page posted it, as a pool job is.
  if (!queue_on_main([place = std::move(place), job = std::move(job), share = current_share()] {
        const ShareScope scope(share);
        job();
      }))
    return loop_ended_error();
  return {};
}

App::~App() {
  // Comes before the join, so that work still running cannot start further threads or offer more
  // jobs while the stop waits for it.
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
  // Both sides are told to stop before either is waited for, so the pool winds down while the
  // threads are joined. Each wait gets the whole limit: with 2 s, the two may take up to 4 s
  // together.
  request_stop_threads();
  auto late = threads_.stop_and_join(limit);
  auto more = runtime_->shutdown(limit);
  late.insert(late.end(), more.begin(), more.end());
  return late;
}

void App::all_cookies(CookiesDone done) {
  if (done) all_cookies_impl(std::move(done));
}

void App::restart() {
  restart_impl();
  exit(0);
}

void App::set_main_thread() { main_thread_ = std::this_thread::get_id(); }
bool App::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
bool App::loop_ended() const { return loop_ended_.load(std::memory_order_acquire); }
// The release store pairs with the acquire load in loop_ended(): a thread that sees true also sees
// what was written before the mark.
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
  // std::move is only a cast here, so the label is read before the assignment empties w. A window
  // already filed under the label is replaced.
  windows_[w->label()] = std::move(w);
}
void App::register_webview(std::shared_ptr<Webview> v) {
  std::lock_guard lk(mu_);
  // A label can be used again; ids registered by its former page must not receive events in the
  // new one.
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

// The caller holds mu_. listener_names_ gives the events a page listens to, so only those are
// visited. If ids 4 and 7 both listen to "tick", the first pass removes the page from it and the
// second finds nothing left to do.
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
  // Without a grant table only embedded content passes, whatever the command.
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
  // The text must already be JSON; it goes out as given, and a null pointer sends nothing.
  if (payload_json) emit_text(name, std::move(payload_json), audience, EventKind::Message, {});
}

void App::emit_text(const std::string& name, std::shared_ptr<const std::string> text,
                    Audience audience, EventKind kind, std::string from) {
  if (!audience) return;  // nobody
  // Serialised once, by the caller's thread.
  auto self = weak_from_this();
  // The weak pointer keeps a queued delivery from holding the App alive; if the App is gone by
  // then, the event is dropped.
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
            // The url is not compared, so an audience sees the url of the group's first listener
            // and should judge by the other fields.
            return h.window == l.window && h.origin.local == l.origin.local &&
                   h.origin.scheme == l.origin.scheme && h.origin.host == l.origin.host &&
                   h.origin.port == l.origin.port;
          });
          if (same == heard.end()) same = heard.insert(heard.end(), {l.window, l.origin, {}});
          same->ids.push_back(l.id);
        }
        // The shared pointer keeps the view alive after mu_ is released, even if it is
        // unregistered meanwhile.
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
      // Grouping can break the id order: ids 1 and 3 from one origin and 2 from another collect as
      // 1, 3, 2. A single group keeps its list's order.
      if (heard.size() > 1) std::sort(ids.begin(), ids.end());
      app->deliver_event(*view, name, *text, ids, kind, from);
    }
  };
  // On this branch the audience runs before emit returns, and delivery locks mu_, so an emitter
  // must not hold that lock.
  if (on_main_thread() || delivers_from_any_thread())
    deliver();
  else
    post_to_main(std::move(deliver));
}

}  // namespace fw
