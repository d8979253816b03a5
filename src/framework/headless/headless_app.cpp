/*
 * Plays the part of a desktop backend in memory, so windows, pages, menus, cookies and downloads
 * can be driven from code with no display. Jobs for the main loop wait in `queue_` until pump()
 * runs them; once `ended_` is set, new jobs are refused. The methods that act as a page first
 * fetch an open view through live_view(), then call the handlers in that view's options. Calls
 * from a page get a Reply that fills the state shared with a PendingCall. Mutexes guard only short
 * copies and updates, and application handlers run with none of them held.
 */
#include "framework/headless/headless_app.h"

#include "framework/url.h"

#include <cmath>
#include <functional>

namespace fw {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Searches depth first and tests only leaves, so a submenu heading or a separator is not returned
// even when `pred` would accept it. The pointer leads into `items` and is good only while that
// menu stays unchanged.
const MenuItem* find_item(const std::vector<MenuItem>& items,
                          const std::function<bool(const MenuItem&)>& pred) {
  for (const auto& item : items) {
    if (item.children.empty() && !item.separator && pred(item)) return &item;
    if (const auto* found = find_item(item.children, pred)) return found;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- PendingCall

bool PendingCall::answered() const {
  // The reply may come from another thread, so this and the other getters read the shared state
  // under its mutex.
  std::lock_guard lk(s_->mu);
  return s_->answers > 0;
}
bool PendingCall::ok() const {
  std::lock_guard lk(s_->mu);
  return s_->ok;
}
Json PendingCall::value() const {
  std::lock_guard lk(s_->mu);
  return s_->value;
}
std::string PendingCall::text() const {
  std::lock_guard lk(s_->mu);
  return s_->text;
}
std::string PendingCall::error() const {
  std::lock_guard lk(s_->mu);
  // Empty in three cases: no answer yet, a successful answer, or a failure whose value is not a
  // JSON string. For a structured error, read value() instead.
  if (s_->answers == 0 || s_->ok || !s_->value.is_string()) return {};
  return s_->value.get<std::string>();
}
// Counts each reply, not just the one that settled the call, so 2 here means the command answered
// twice.
int PendingCall::answers() const {
  std::lock_guard lk(s_->mu);
  return s_->answers;
}
// Decided when the first answer arrives and not updated afterwards; a page that goes away later
// does not change it.
bool PendingCall::page_gone() const {
  std::lock_guard lk(s_->mu);
  return s_->page_gone;
}
// Blocks the calling thread without running queued jobs. If the answer depends on a main-loop job,
// use pump_until() with answered() on the main thread, or this wait just runs into its timeout.
bool PendingCall::wait(std::chrono::milliseconds real_timeout) const {
  std::unique_lock lk(s_->mu);
  return s_->cv.wait_for(lk, real_timeout, [&] { return s_->answers > 0; });
}

// ---------------------------------------------------------------- life

std::shared_ptr<HeadlessApp> HeadlessApp::create(AppSpec spec) {
  // The app must be owned by a shared_ptr from the start, because self() relies on
  // shared_from_this().
  auto app = std::make_shared<HeadlessApp>(Token{}, std::move(spec));
  app->set_main_thread();
  return app;
}

HeadlessApp::HeadlessApp(Token, AppSpec spec) : App(std::move(spec)) {}

HeadlessApp::~HeadlessApp() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lk(q_mu_);
    // Set in the same locked section as the swap, so no job can enter the queue between the two
    // and be left behind.
    ended_ = true;
    dropped.swap(queue_);
  }
  // Comes before the jobs are destroyed, so whatever their destructors call already meets an ended
  // loop.
  mark_loop_ended();
  dropped.clear();
  // Workers may still be posting; they must see an ended loop, not a half
  // destroyed backend, so they are stopped and joined here, before the
  // backend's own parts go.
  (void)stop_threads();
}

std::shared_ptr<HeadlessApp> HeadlessApp::self() {
  // Not usable in the constructor or destructor: shared_from_this() throws when no shared_ptr owns
  // the object.
  return std::static_pointer_cast<HeadlessApp>(shared_from_this());
}

// ---------------------------------------------------------------- main loop

void HeadlessApp::all_cookies_impl(CookiesDone done) {
  std::vector<Cookie> copy;
  {
    std::lock_guard lk(cookies_mu_);
    // Counted before the silent check, so reads that get no answer are included.
    ++cookie_reads_;
    if (cookies_silent_) {
      // Kept rather than dropped, since destroying the callback could itself be noticed by whoever
      // waits on it.
      unanswered_.push_back(std::move(done));
      return;
    }
    // A snapshot taken at the time of the call: a set_cookies() that runs before the posted answer
    // does not change what that answer delivers.
    copy = cookies_;
  }
  // A real store answers later, never inside the call.
  post_to_main(
      [done = std::move(done), copy = std::move(copy)]() mutable { done(std::move(copy)); });
}

void HeadlessApp::set_cookies(std::vector<Cookie> cookies) {
  std::lock_guard lk(cookies_mu_);
  cookies_ = std::move(cookies);
}

// Affects later reads only. Turning silence off does not answer the callbacks already held in
// `unanswered_`.
void HeadlessApp::set_cookie_store_silent(bool silent) {
  std::lock_guard lk(cookies_mu_);
  cookies_silent_ = silent;
}

int HeadlessApp::cookie_reads() const {
  std::lock_guard lk(cookies_mu_);
  return cookie_reads_;
}

// Callable from any thread. True means the job was queued, not that it ran; false means the loop
// has ended and the job was destroyed. The notify wakes a pump_until() that is waiting for work.
bool HeadlessApp::queue_on_main(std::function<void()> job) {
  {
    std::lock_guard lk(q_mu_);
    if (!ended_) {
      queue_.push_back(std::move(job));
      q_cv_.notify_all();
      return true;
    }
  }
  job = nullptr;  // destroyed unrun, outside the lock
  return false;
}

void HeadlessApp::exit_impl(int code) {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lk(q_mu_);
    // The first exit code wins: exit with 3 and then with 0 leaves 3.
    if (!exit_code_) exit_code_ = code;
    ended_ = true;
    // Drops only what is still queued. Jobs that pump() has already moved into its batch still
    // run, even when one of them asked for the exit.
    dropped.swap(queue_);
    q_cv_.notify_all();
  }
  mark_loop_ended();
  dropped.clear();  // their destructors may answer waiters, so outside the lock
}

// Only counts the request; the loop keeps running and the queue is untouched.
void HeadlessApp::restart_impl() {
  std::lock_guard lk(q_mu_);
  ++restarts_;
}

std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lk(q_mu_);
  return exit_code_;
}

int HeadlessApp::restarts() const {
  std::lock_guard lk(q_mu_);
  return restarts_;
}

int HeadlessApp::callback_failures() const { return callback_failures_.load(); }

size_t HeadlessApp::queued() const {
  std::lock_guard lk(q_mu_);
  return queue_.size();
}

Status HeadlessApp::run_setup() {
  // Having no setup function counts as success. One that throws is turned into an error status, so
  // the caller has a single way to see failure.
  if (!spec().setup) return {};
  try {
    return spec().setup(*this);
  } catch (const std::exception& e) {
    return err(std::string("setup failed: ") + e.what());
  } catch (...) {
    return err("setup failed");
  }
}

// Takes the whole queue as one batch and runs it without the lock, so jobs can post more jobs;
// those run in the next round. A job that posts itself once gives a return value of 2.
size_t HeadlessApp::pump() {
  size_t ran = 0;
  // The cap ends the call when jobs keep posting jobs: one that always reposts itself runs 1000
  // times, and its next copy stays queued.
  for (int round = 0; round < 1000; ++round) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lk(q_mu_);
      batch.swap(queue_);
    }
    if (batch.empty()) break;
    for (auto& job : batch) {
      guarded(job);
      // Releases the job's captures before the next job starts, rather than when the whole batch
      // goes.
      job = nullptr;
      ++ran;
    }
  }
  return ran;
}

// `pred` runs on the calling thread with no lock held, after each pump. Even with a zero timeout
// the queue is pumped and `pred` is tested once.
bool HeadlessApp::pump_until(const std::function<bool()>& pred,
                             std::chrono::milliseconds real_timeout) {
  const auto deadline = SteadyClock::now() + real_timeout;
  for (;;) {
    pump();
    if (pred()) return true;
    auto now = SteadyClock::now();
    if (now >= deadline) return false;
    // Wake for a new job, or poll now and then for work done on other threads.
    std::unique_lock lk(q_mu_);
    // Sleeps at most 2 ms and never past the deadline: with 5 ms allowed and no jobs, the waits
    // are about 2, 2 and 1 ms.
    q_cv_.wait_until(lk, std::min(deadline, now + std::chrono::milliseconds(2)),
                     [&] { return !queue_.empty(); });
  }
}

// ---------------------------------------------------------------- windows and webviews

Result<std::shared_ptr<Window>> HeadlessApp::create_window_impl(WindowOptions opts) {
  auto w = std::make_shared<HeadlessWindow>(self(), std::move(opts));
  {
    std::lock_guard lk(views_mu_);
    // This map keeps a window after it closes, so its state can still be looked up;
    // window_closed() only takes it out of the framework's registry. A new window with the same
    // label replaces the entry.
    all_windows_[w->label()] = w;
  }
  register_window(w);
  return std::shared_ptr<Window>(w);
}

Result<std::shared_ptr<Webview>> HeadlessApp::add_webview_to(HeadlessWindow& window,
                                                             WebviewOptions opts) {
  // Copied first because `opts` is moved into the view on the next line.
  const std::string first_url = opts.url;
  auto v = std::make_shared<HeadlessWebview>(self(), window.label(), std::move(opts));
  window.views_.push_back(v);
  {
    std::lock_guard lk(views_mu_);
    all_webviews_[v->label()] = v;
  }
  register_webview(v);
  // The first page loads from the main loop, as a real engine's does.
  if (!first_url.empty()) (void)v->load(first_url);
  return std::shared_ptr<Webview>(v);
}

void HeadlessApp::window_closed(HeadlessWindow& w) {
  // Compares the object, not just the label: if a newer window has taken over the label, closing
  // the old one must not unregister it.
  if (window(w.label()).get() == &w) unregister_window(w.label());
}

void HeadlessApp::webview_closed(HeadlessWebview& view) {
  // The same identity check as for windows, for a label that a newer view has reused.
  if (webview(view.label()).get() == &view) unregister_webview(view.label());
  std::shared_ptr<HeadlessWindow> w;
  {
    std::lock_guard lk(views_mu_);
    auto it = all_windows_.find(view.window_label());
    // The shared_ptr copy keeps the window alive after the lock is released, while its view list
    // is edited below.
    if (it != all_windows_.end()) w = it->second;
  }
  if (w)
    std::erase_if(w->views_,
                  [&](const std::shared_ptr<HeadlessWebview>& v) { return v.get() == &view; });
}

// Also returns views that have closed, which lets recorded events and scripts be read afterwards.
// Use live_view() when the page has to be open.
std::shared_ptr<HeadlessWebview> HeadlessApp::headless_webview(const std::string& label) const {
  std::lock_guard lk(views_mu_);
  auto it = all_webviews_.find(label);
  return it == all_webviews_.end() ? nullptr : it->second;
}

std::shared_ptr<HeadlessWindow> HeadlessApp::headless_window(const std::string& label) const {
  std::lock_guard lk(views_mu_);
  auto it = all_windows_.find(label);
  return it == all_windows_.end() ? nullptr : it->second;
}

// Tells an unknown label apart from a view that has closed, with a different error text for each.
Result<std::shared_ptr<HeadlessWebview>> HeadlessApp::live_view(const std::string& label) const {
  auto v = headless_webview(label);
  if (!v) return err("no webview " + label);
  if (v->closed()) return err(v->closed_text());
  return v;
}

// ---------------------------------------------------------------- the page side

bool HeadlessApp::navigate_view(HeadlessWebview& view, const std::string& url, NavigationType type,
                                bool user_gesture) {
  // The built-in admission check comes before the application's handler, so a URL refused here
  // never reaches on_navigation.
  if (!view.local_navigation_admitted(url)) return false;
  if (view.opts_.on_navigation) {
    NavigationRequest req{url, true, user_gesture, type};
    bool allow = false;
    // A handler that throws counts as a refusal, whatever it had put in `allow`.
    if (!guarded([&] { allow = view.opts_.on_navigation(view, req); })) allow = false;
    if (!allow) return false;
  }
  // The handler may have closed the view while deciding. Refused or abandoned navigations are not
  // recorded in `loads_`.
  if (view.closed()) return false;
  {
    std::lock_guard lk(view.rec_mu_);
    view.loads_.push_back(HeadlessWebview::Load{url, user_gesture, type});
  }
  // Read once before any stage is reported, so an answer_status() call made by the Started handler
  // only counts for a later load.
  const int status = status_of(url);
  auto report = [&](PageLoadStage stage) {
    if (view.opts_.on_page_load && !view.closed())
      guarded([&] {
        view.opts_.on_page_load(
            view, PageLoadEvent{stage, url, {}, stage == PageLoadStage::Started ? 0 : status});
      });
  };
  // Set before Started, so handlers already see the new address. The generation moves only after
  // Started: a call from the old page answered during Started still finds its page, while one
  // answered during Committed is marked page_gone.
  view.url_ = url;
  report(PageLoadStage::Started);
  // Still true, because the navigation was admitted; the closed view just gets no further stages.
  if (view.closed()) return true;
  // The new document replaces the old one: its listeners die with it.
  view.generation_.fetch_add(1, std::memory_order_acq_rel);
  forget_listeners(view.label());
  report(PageLoadStage::Committed);
  report(PageLoadStage::Finished);
  return true;
}

// Status 0 removes the entry, and the URL goes back to the default of 200.
void HeadlessApp::answer_status(const std::string& url, int status) {
  std::lock_guard lk(statuses_mu_);
  if (status == 0)
    statuses_.erase(url);
  else
    statuses_[url] = status;
}

int HeadlessApp::status_of(const std::string& url) const {
  // Addresses outside http and https have no status, so they report 0 even if answer_status()
  // named them. For the rest, the lookup is by exact text: a query string makes a different entry.
  if (!url.starts_with("http://") && !url.starts_with("https://")) return 0;
  std::lock_guard lk(statuses_mu_);
  auto it = statuses_.find(url);
  return it == statuses_.end() ? 200 : it->second;
}

// An error means there is no open view; false means the navigation was refused or the handler
// closed the view.
Result<bool> HeadlessApp::navigate(const std::string& webview, const std::string& url,
                                   NavigationType type, bool user_gesture) {
  auto v = live_view(webview);
  if (!v) return err(v.error());
  return navigate_view(**v, url, type, user_gesture);
}

// Loads at once instead of through the queue. Unlike navigate(), it announces the URL with
// shell_loads() before navigating.
Result<bool> HeadlessApp::load_now(const std::string& webview, const std::string& url) {
  auto v = live_view(webview);
  if (!v) return err(v.error());
  (*v)->shell_loads(url);
  return navigate_view(**v, url, NavigationType::Other, false);
}

Status HeadlessApp::fail_load(const std::string& webview, const std::string& url,
                              const std::string& error) {
  auto v = live_view(webview);
  if (!v) return err(v.error());
  // Neither the generation nor the listeners are touched, and on_navigation is not asked, so calls
  // pending from the current page stay valid.
  HeadlessWebview& view = **v;
  // A load that fails before it commits leaves the previous page in place.
  const std::string previous = view.url_;
  // The failing address shows only while the handlers run; the previous one is put back at the
  // end.
  view.url_ = url;
  if (view.opts_.on_page_load) {
    guarded([&] { view.opts_.on_page_load(view, PageLoadEvent{PageLoadStage::Started, url, {}}); });
    if (!view.closed())
      guarded([&] {
        view.opts_.on_page_load(view, PageLoadEvent{PageLoadStage::Failed, url, error});
      });
  }
  view.url_ = previous;
  return {};
}

Status HeadlessApp::end_web_process(const std::string& webview, const std::string& reason) {
  auto v = live_view(webview);
  if (!v) return err(v.error());
  HeadlessWebview& view = **v;
  // Answers to calls made before this point are marked page_gone, as after a navigation. The view
  // stays open with its URL, so it can be loaded again.
  view.generation_.fetch_add(1, std::memory_order_acq_rel);
  forget_listeners(view.label());
  if (view.opts_.on_page_load)
    guarded([&] {
      view.opts_.on_page_load(view, PageLoadEvent{PageLoadStage::ProcessEnded, view.url_, reason});
    });
  return {};
}

namespace {

// The page's side of a call: the reply that settles it, and the caller.
struct PageCall {
  // Shares its state with the Reply in `call`, which is how an answer reaches the caller.
  PendingCall pending;
  std::optional<std::pair<Caller, Reply>> call;  // none: no such page
};

PageCall page_call(const Result<std::shared_ptr<HeadlessWebview>>& v, const std::string& webview) {
  auto state = std::make_shared<PendingCall::State>();
  if (!v) {
    // With no open view the call is born answered, so wait() returns at once and error() gives the
    // reason.
    state->answers = 1;
    state->value = v.error();
    return {PendingCall(state), std::nullopt};
  }
  // Weak, so an unanswered call does not keep a closed view alive.
  std::weak_ptr<HeadlessWebview> weak_view = *v;
  const uint64_t generation = (*v)->page_generation();
  Reply reply([state, weak_view, generation](bool ok, std::string text) {
    auto view = weak_view.lock();
    std::lock_guard lk(state->mu);
    // Only the first answer sets the result; later ones just raise the count.
    if (++state->answers == 1) {
      state->ok = ok;
      // Text that is not valid JSON is kept as a JSON string: {"a":1} becomes an object, while
      // oops becomes the string "oops". This has to happen before `text` is moved.
      state->value = parse_json(text).value_or(Json(text));
      state->text = std::move(text);
      // If the call was made at generation 3 and the page has navigated since, the view is now at
      // 4 and the answer came too late for its page.
      state->page_gone = !view || view->closed() || view->page_generation() != generation;
    }
    state->cv.notify_all();
  });
  // The origin is taken from the view's URL at the time of the call, not when the answer arrives.
  Caller caller{(*v)->window_label(), webview, CallerOrigin::from_url((*v)->url(), kLocalScheme)};
  return {PendingCall(state), std::make_pair(std::move(caller), std::move(reply))};
}

}  // namespace

// Hands over arguments that are already JSON. The invoke_text() overloads pass raw text instead,
// so argument parsing is exercised too.
PendingCall HeadlessApp::invoke(const std::string& webview, const std::string& command, Json args) {
  auto made = page_call(live_view(webview), webview);
  if (made.call)
    handle_invoke(Invoke{command, std::move(args), std::move(made.call->first),
                         std::move(made.call->second)});
  return std::move(made.pending);
}

PendingCall HeadlessApp::invoke_text(const std::string& webview, std::string_view command,
                                     std::string_view args_json) {
  auto made = page_call(live_view(webview), webview);
  if (made.call)
    handle_call(std::move(made.call->first), command, args_json, std::move(made.call->second));
  return std::move(made.pending);
}

PendingCall HeadlessApp::invoke_text(const std::string& webview, std::string_view command,
                                     std::shared_ptr<const std::string> args_json) {
  auto made = page_call(live_view(webview), webview);
  if (made.call) {
    // Taken before `args_json` is moved into the call; the moved pointer keeps the viewed text
    // alive. A null pointer is passed on as empty text.
    const std::string_view text = args_json ? std::string_view(*args_json) : std::string_view();
    handle_call(std::move(made.call->first), command, text, std::move(made.call->second),
                std::move(args_json));
  }
  return std::move(made.pending);
}

Result<std::optional<std::string>> HeadlessApp::request_new_window(const std::string& webview,
                                                                   const std::string& url,
                                                                   const std::string& frame_name,
                                                                   bool user_gesture,
                                                                   WindowFeatures features) {
  // An error reports a broken request, an empty optional a refused window, and a string the label
  // of the view that was opened.
  auto v = live_view(webview);
  if (!v) return err(v.error());
  HeadlessWebview& opener = **v;
  if (!opener.opts_.on_new_window || !opener.local_navigation_admitted(url))
    return std::optional<std::string>();
  NewWindowRequest req{url, frame_name, user_gesture, std::move(features), nullptr};
  // Built during the handler's call, as a real engine needs the view back
  // from it; a copy of `build` kept past the call builds nothing.
  struct Built {
    // True only until the handler returns; it is what disables copies of `build` that outlive the
    // request.
    bool open = true;
    std::shared_ptr<Window> window;
    std::string view;
  };
  auto built = std::make_shared<Built>();
  req.build = [this, built](const WindowOptions& wo, const WebviewOptions& wv) -> Status {
    // Tested before anything else, so a late call returns without using `this`.
    if (!built->open) return err("the new-window request has been answered");
    if (built->window) return err("the page's new window is built already");
    auto w = create_window(wo);
    if (!w) return err(w.error());
    auto view = (*w)->add_webview(NewWindowRequest::built_view(wo, wv));
    if (!view) {
      (void)(*w)->close();
      // The half-built window is closed and `built->window` is still unset, so the handler may try
      // again.
      return err(view.error());
    }
    built->window = *w;
    built->view = (*view)->label();
    return {};
  };
  NewWindowDecision decision;
  const bool ran = guarded([&] { decision = opener.opts_.on_new_window(opener, req); });
  built->open = false;
  // A window that was built is closed again if the handler then threw or denied the request, so a
  // refusal leaves nothing open.
  if (!ran || decision.kind == NewWindowDecision::Kind::Deny || !built->window) {
    if (built->window) (void)built->window->close();
    if (ran && decision.kind == NewWindowDecision::Kind::StandIn)
      return err("a stand-in answer without a built window");
    return std::optional<std::string>();
  }
  // The related view loads the address the page asked for.
  auto stand_in = headless_webview(built->view);
  if (!stand_in) return err("the page's new window is gone");
  // An empty address, as from a plain window.open(), leaves the new view without a page. A refused
  // navigation does not undo the window.
  if (!url.empty()) navigate_view(*stand_in, url, NavigationType::Other, user_gesture);
  return std::optional<std::string>(stand_in->label());
}

// Runs both stages in one call, with no id and no way to cancel; begin_download() is for a
// download that stays under way.
Result<DownloadOutcome> HeadlessApp::start_download(const std::string& webview,
                                                    const std::string& url,
                                                    const std::string& suggested_name,
                                                    const std::string& mime, bool succeed) {
  auto v = live_view(webview);
  if (!v) return err(v.error());
  HeadlessWebview& view = **v;
  DownloadOutcome out;
  if (!view.opts_.on_download) return out;  // nothing takes it: nothing is saved
  DownloadEvent ev{DownloadStage::Requested, bounded_address(url), suggested_name, mime, {}, false};
  bool accepted = false;
  // The handler fills in `ev.destination` during this call, and a throw counts as a refusal.
  if (!guarded([&] { accepted = view.opts_.on_download(view, ev); })) accepted = false;
  if (!accepted) return out;
  out.accepted = true;
  // Success needs a destination: with `succeed` true but an empty path, the Finished event still
  // reports failure.
  out.finished =
      DownloadEvent{DownloadStage::Finished,           ev.url, suggested_name, mime, ev.destination,
                    succeed && !ev.destination.empty()};
  if (!view.closed()) guarded([&] { view.opts_.on_download(view, out.finished); });
  return out;
}

// Leaves the download open after the handler accepts it, until finish_download() or the event's
// `cancel` ends it. An empty optional means it was not taken.
Result<std::optional<PendingDownload>> HeadlessApp::begin_download(
    const std::string& webview, const std::string& url, const std::string& suggested_name,
    const std::string& mime) {
  auto v = live_view(webview);
  if (!v) return err(v.error());
  HeadlessWebview& view = **v;
  if (!view.opts_.on_download) return std::optional<PendingDownload>();
  std::uint64_t id = 0;
  {
    std::lock_guard lk(downloads_mu_);
    id = next_download_++;
  }
  DownloadEvent ev{DownloadStage::Requested, bounded_address(url), suggested_name, mime, {}, false};
  ev.id = id;
  // `cancel` is stored with the event in `downloads_`, so a strong pointer here would make the app
  // own itself and never be freed.
  std::weak_ptr<HeadlessApp> weak = self();
  ev.cancel = [weak, id] {
    auto a = weak.lock();
    if (!a) return;
    {
      std::lock_guard lk(a->downloads_mu_);
      auto it = a->downloads_.find(id);
      if (it == a->downloads_.end() || it->second.finished || it->second.cancelled) return;
      // The flag changes at once, on whichever thread cancels, but the Finished event waits for
      // the main loop. A second cancel does nothing.
      it->second.cancelled = true;
    }
    a->post_to_main([weak, id] {
      if (auto app = weak.lock()) app->end_download(id, false);
    });
  };
  {
    std::lock_guard lk(downloads_mu_);
    // Entered before the handler runs, so a `cancel` called from inside the handler finds its
    // download.
    downloads_[id] = Underway{*v, ev, false, false};
  }
  bool accepted = false;
  if (!guarded([&] { accepted = view.opts_.on_download(view, ev); })) accepted = false;
  std::lock_guard lk(downloads_mu_);
  if (!accepted || ev.destination.empty()) {
    // If the handler cancelled and then refused, the end_download() already posted finds no entry
    // and reports nothing.
    downloads_.erase(id);
    return std::optional<PendingDownload>();
  }
  // The stored event was copied before the handler chose a path, so the path is carried over for
  // the Finished event.
  downloads_[id].requested.destination = ev.destination;
  return std::optional<PendingDownload>(PendingDownload{id, ev.destination});
}

Status HeadlessApp::finish_download(std::uint64_t id, bool succeed) {
  {
    std::lock_guard lk(downloads_mu_);
    auto it = downloads_.find(id);
    if (it == downloads_.end()) return err("no such download");
    // Tested before `finished`, since a cancelled download also becomes finished once its posted
    // job runs; the caller keeps getting the cancellation as the reason.
    if (it->second.cancelled) return err("the download was cancelled");
    if (it->second.finished) return err("the download has finished");
  }
  end_download(id, succeed);
  return {};
}

// Stays true after the Finished event, because ending a download does not erase its entry. An
// unknown id gives false.
bool HeadlessApp::download_cancelled(std::uint64_t id) const {
  std::lock_guard lk(downloads_mu_);
  auto it = downloads_.find(id);
  return it != downloads_.end() && it->second.cancelled;
}

void HeadlessApp::end_download(std::uint64_t id, bool succeed) {
  Underway u;
  {
    std::lock_guard lk(downloads_mu_);
    auto it = downloads_.find(id);
    if (it == downloads_.end() || it->second.finished) return;
    // Set under the lock, so when finish_download() and a posted cancel meet, only one of them
    // sends the Finished event.
    it->second.finished = true;
    // Copied so the handler runs without the lock; it may call `cancel`, which takes the same
    // mutex.
    u = it->second;
  }
  auto view = u.view.lock();
  if (!view || view->closed() || !view->opts_.on_download) return;
  DownloadEvent fin{DownloadStage::Finished, u.requested.url,         u.requested.suggested_name,
                    u.requested.mime,        u.requested.destination, succeed};
  fin.id = id;
  guarded([&] { view->opts_.on_download(*view, fin); });
}

void HeadlessApp::deliver_event(Webview& view, const std::string& name,
                                const std::string& payload_json, const std::vector<uint64_t>& ids,
                                EventKind kind, const std::string& from) {
  auto* hv = dynamic_cast<HeadlessWebview*>(&view);
  if (hv == nullptr) return;
  // The page parses what it is handed; what it got is what it sees.
  auto parsed = parse_json(payload_json);
  // A payload that does not parse is recorded as a string, and the raw text is kept beside it. The
  // URL is the one the view has at delivery.
  hv->record_event(PageEvent{name, parsed ? std::move(*parsed) : Json(payload_json), ids, hv->url_,
                             payload_json, kind, from});
}

std::vector<PageEvent> HeadlessApp::events(const std::string& webview) const {
  auto v = headless_webview(webview);
  return v ? v->events() : std::vector<PageEvent>{};
}

void HeadlessApp::set_eval_responder(const std::string& webview, EvalResponder fn) {
  // An unknown label is ignored without an error.
  if (auto v = headless_webview(webview)) v->set_eval_responder(std::move(fn));
}

std::vector<std::string> HeadlessApp::evals(const std::string& webview) const {
  auto v = headless_webview(webview);
  return v ? v->evals() : std::vector<std::string>{};
}

void HeadlessApp::set_snapshot_responder(const std::string& webview, SnapshotResponder fn) {
  if (auto v = headless_webview(webview)) v->set_snapshot_responder(std::move(fn));
}

// ---------------------------------------------------------------- the desktop

Status HeadlessApp::emit_window_event(const std::string& window_label, const WindowEvent& ev) {
  auto w = headless_window(window_label);
  if (!w || w->closed()) return err("no window " + window_label);
  switch (ev.kind) {
    case WindowEvent::Kind::Resized:
      w->width_ = ev.size.w / w->scale_;
      w->height_ = ev.size.h / w->scale_;
      break;
    case WindowEvent::Kind::ScaleFactorChanged:
      // Written as a negated comparison so that NaN is rejected along with zero and negative
      // values; infinity needs the second test. A bad scale changes nothing and is not dispatched.
      if (!(ev.scale > 0) || !std::isfinite(ev.scale)) return err("bad scale factor");
      w->scale_ = ev.scale;
      // Divides by the new scale, as the event's size belongs to it.
      w->width_ = ev.size.w / ev.scale;
      w->height_ = ev.size.h / ev.scale;
      break;
    case WindowEvent::Kind::TextScaleChanged:
      break;  // the views' text scales are the test's to set
    case WindowEvent::Kind::Moved:
      w->x_ = ev.position.x / w->scale_;
      w->y_ = ev.position.y / w->scale_;
      break;
    case WindowEvent::Kind::Focused:
      w->focused_ = ev.focused;
      break;
    case WindowEvent::Kind::Destroyed:
      // The window is closed before its handlers hear of it; `w` keeps the object alive for the
      // dispatch.
      w->close_quietly();
      break;
    case WindowEvent::Kind::CloseRequested:
      break;  // the application decides; the window never closes by itself
  }
  dispatch_window_event(*w, ev);
  return {};
}

// Searches the menus of the registered windows and fires once, at the first match. The id of a
// submenu heading gives the error, since only leaves can be chosen.
Status HeadlessApp::trigger_menu(const std::string& id) {
  for (const auto& w : windows()) {
    auto hw = std::dynamic_pointer_cast<HeadlessWindow>(w);
    if (hw && find_item(hw->menu_, [&](const MenuItem& i) { return i.id == id; })) {
      dispatch_menu(id);
      return {};
    }
  }
  return err("no menu item " + id);
}

// Compares the accelerator text exactly, so "Ctrl+Q" does not find an item declared as "ctrl+q".
// With the same shortcut in two windows, the first in windows() order wins.
Status HeadlessApp::trigger_accelerator(const std::string& accelerator) {
  for (const auto& w : windows()) {
    auto hw = std::dynamic_pointer_cast<HeadlessWindow>(w);
    if (!hw) continue;
    if (const auto* item =
            find_item(hw->menu_, [&](const MenuItem& i) { return i.accelerator == accelerator; })) {
      dispatch_menu(item->id);
      return {};
    }
  }
  return err("no menu item for " + accelerator);
}

// Calls the handler at once on the calling thread, not through the queue.
Status HeadlessApp::second_launch(const std::vector<std::string>& args, const std::string& cwd) {
  if (!spec().second_launch) return err("the single-instance guard is off");
  if (!guarded([&] { spec().second_launch(*this, args, cwd); }))
    return err("the second-launch handler failed");
  return {};
}

}  // namespace fw
