/*
 * Plays webviews and windows as plain values in memory, with responders a test installs standing
 * in for the page. Loads, reloads, evals, snapshots and prints are posted to the app's main loop;
 * each job holds only weak pointers and checks again, when it runs, that the app and the view
 * still exist and whether the view has closed. The recorded scripts and events and the responders
 * are guarded by rec_mu_, while bounds, sizes, titles and flags have no lock. Closing a window
 * marks it closed, closes its views, tells the app, and only then reports Destroyed.
 */
#include "framework/headless/headless_views.h"

#include "framework/headless/headless_app.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fw {
namespace {

// A 1×1 transparent PNG: what a renderer-less snapshot shows.
constexpr unsigned char kBlankPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0x7a, 0x5e, 0xab, 0x3f,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// A 1×1 white JPEG.
constexpr unsigned char kBlankJpeg[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x10, 0x0b, 0x0c, 0x0e, 0x0c, 0x0a, 0x10,
    0x0e, 0x0d, 0x0e, 0x12, 0x11, 0x10, 0x13, 0x18, 0x28, 0x1a, 0x18, 0x16, 0x16, 0x18, 0x31, 0x23,
    0x25, 0x1d, 0x28, 0x3a, 0x33, 0x3d, 0x3c, 0x39, 0x33, 0x38, 0x37, 0x40, 0x48, 0x5c, 0x4e, 0x40,
    0x44, 0x57, 0x45, 0x37, 0x38, 0x50, 0x6d, 0x51, 0x57, 0x5f, 0x62, 0x67, 0x68, 0x67, 0x3e, 0x4d,
    0x71, 0x79, 0x70, 0x64, 0x78, 0x5c, 0x65, 0x67, 0x63, 0xff, 0xc0, 0x00, 0x0b, 0x08, 0x00, 0x01,
    0x00, 0x01, 0x01, 0x01, 0x11, 0x00, 0xff, 0xc4, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0xff, 0xc4, 0x00, 0x14,
    0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3f, 0x00, 0x40, 0x7f, 0xff, 0xd9};

// Each window starts on this monitor, and one created without a position is centred in its size.
const Monitor kDefaultMonitor{"HEADLESS-1", 1.0, {0, 0}, {1920, 1080}};

// Rounds to the nearest pixel: 801 at scale 1.25 is 1001.25 and gives 1001. A negative result
// becomes 0, since the cast to unsigned would turn it into a huge size.
uint32_t to_physical(double logical, double scale) {
  long v = std::lround(logical * scale);
  return v < 0 ? 0 : static_cast<uint32_t>(v);
}

// Window and webview calls are GTK calls in the real backend, which misbehave
// off the main thread: here such a call ends the test at once, naming itself.
void require_main_thread(const std::weak_ptr<HeadlessApp>& app, const char* what,
                         const std::string& label) {
  auto a = app.lock();
  // With the app gone there is no main thread left to compare with, so the call passes.
  if (!a || a->on_main_thread()) return;
  std::fprintf(stderr, "headless backend: %s (%s) called off the main thread\n", what,
               label.c_str());
  // abort() does not promise to flush streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace

// ---------------------------------------------------------------- HeadlessWebview

HeadlessWebview::HeadlessWebview(std::weak_ptr<HeadlessApp> app, std::string window,
                                 WebviewOptions opts)
    : Webview(opts.label, std::move(window)),
      app_(std::move(app)),
      opts_(std::move(opts)),
      bounds_(opts_.bounds),
      visible_(opts_.visible),
      zoom_(opts_.zoom) {}

void HeadlessWebview::require_main_thread(const char* what) const {
  // The fw:: prefix is needed: the bare name would find this member function instead of the free
  // one.
  fw::require_main_thread(app_, what, label());
}

std::string HeadlessWebview::url_impl() const {
  require_main_thread("Webview::url");
  return url_;
}

// Success means only that the load was queued. Whether the navigation handler then refuses it is
// not reported to this caller.
Status HeadlessWebview::load_impl(const std::string& url) {
  auto app = app_.lock();
  if (!app) return err(loop_ended_text());
  std::weak_ptr<HeadlessWebview> self = weak_from_this();
  std::weak_ptr<HeadlessApp> weak_app = app;
  bool posted = app->post_to_main([weak_app, self, url] {
    auto a = weak_app.lock();
    auto v = self.lock();
    // The view may have been closed between the post and this run; the load is then dropped. It
    // counts as neither a link nor a user gesture.
    if (a && v && !v->closed()) a->navigate_view(*v, url, NavigationType::Other, false);
  });
  if (!posted) return err(loop_ended_text());
  return {};
}

Status HeadlessWebview::reload_impl() {
  auto app = app_.lock();
  if (!app) return err(loop_ended_text());
  if (url_.empty()) return {};  // nothing loaded: nothing to reload
  std::weak_ptr<HeadlessWebview> self = weak_from_this();
  std::weak_ptr<HeadlessApp> weak_app = app;
  bool posted = app->post_to_main([weak_app, self] {
    auto a = weak_app.lock();
    auto v = self.lock();
    // The address is read when the job runs, not when reload was called, so a navigation that
    // happened in between is the one reloaded.
    if (a && v && !v->closed()) a->navigate_view(*v, v->url_, NavigationType::Reload, false);
  });
  if (!posted) return err(loop_ended_text());
  return {};
}

Status HeadlessWebview::eval_impl(const std::string& script) {
  // The answer is thrown away, but the script is still recorded and the responder still runs for
  // it.
  evaluate(script, false, [](const Result<Json>&) {});
  return {};
}

void HeadlessWebview::eval_with_result_impl(const std::string& script,
                                            std::function<void(Result<Json>)> done) {
  evaluate(script, false, std::move(done));
}

void HeadlessWebview::eval_in_shell_world_impl(const std::string& script,
                                               std::function<void(Result<Json>)> done) {
  evaluate(script, true, std::move(done));
}

// Common path of the three eval calls. The script is recorded at once, on the caller's side, while
// the answer comes from a later turn of the main loop; a test can therefore see a script in
// evals() before its callback has run.
void HeadlessWebview::evaluate(const std::string& script, bool shell_world,
                               std::function<void(Result<Json>)> done) {
  auto app = app_.lock();
  if (!app) return;
  {
    // The lock covers only the push and is released before the job is posted.
    std::lock_guard lk(rec_mu_);
    (shell_world ? shell_world_evals_ : evals_).push_back(script);
  }
  std::weak_ptr<HeadlessWebview> self = weak_from_this();
  std::weak_ptr<HeadlessApp> weak_app = app;
  app->post_to_main([weak_app, self, script, shell_world, done = std::move(done)] {
    auto a = weak_app.lock();
    auto v = self.lock();
    if (!a || !v) return;
    // The answer when no responder is set: JSON null, as a success.
    Result<Json> r = Json(nullptr);
    if (v->closed()) {
      // A view closed while the job waited still gets its callback called, with an error instead
      // of a value.
      r = err(v->closed_text());
    } else {
      EvalResponder responder;
      {
        std::lock_guard lk(v->rec_mu_);
        // A shell-world script falls back to the ordinary responder when no shell-world one is
        // set; an ordinary script never uses the shell-world one. The responder is copied so that
        // it runs unlocked and may replace itself or read the records.
        responder = shell_world && v->shell_world_responder_ ? v->shell_world_responder_
                                                             : v->eval_responder_;
      }
      // An exception in the responder is counted by guarded() and becomes an error answer, so the
      // caller still hears back.
      if (responder && !a->guarded([&] { r = responder(script); })) r = err("the script failed");
    }
    // Guarded separately, so an exception from the callback does not escape into the main loop.
    a->guarded([&] { done(std::move(r)); });
  });
}

Result<Rect> HeadlessWebview::bounds_impl() const {
  // Lets a test play a view whose bounds cannot be read; callers have to handle the error.
  if (bounds_unreadable_) return err("the bounds of webview " + label() + " cannot be read");
  return bounds_;
}

Status HeadlessWebview::set_bounds_impl(const Rect& r) {
  bounds_ = r;
  return {};
}

Status HeadlessWebview::show_impl() {
  visible_ = true;
  return {};
}

Status HeadlessWebview::hide_impl() {
  visible_ = false;
  return {};
}

Status HeadlessWebview::set_zoom_impl(double factor) {
  zoom_ = factor;
  return {};
}

Status HeadlessWebview::set_permission_handler_impl(PermissionHandler handler) {
  permissions_ = std::move(handler);
  return {};
}

// Asks the handler at once, on the calling thread, with the view's current address. A closed view
// or one without a handler is refused.
bool HeadlessWebview::request_permission(PermissionKind kind) {
  if (closed() || !permissions_) return false;
  return permissions_(*this, PermissionRequest{kind, url_});
}

Status HeadlessWebview::focus_impl() {
  ++focus_count_;
  // Moves the single recorded keyboard focus to this view, so keyboard_focus_in stops answering
  // true for whichever view held it before.
  if (auto app = app_.lock()) app->input().set_keyboard_focus(label());
  return {};
}

Status HeadlessWebview::close_impl() {
  // Marked first, so the app already sees a closed view in webview_closed. Jobs still queued
  // notice it too: loads do nothing, while evals, snapshots and prints answer an error.
  mark_closed();
  if (auto app = app_.lock()) app->webview_closed(*this);
  return {};
}

void HeadlessWebview::snapshot_impl(ImageFormat format,
                                    std::function<void(Result<std::string>)> done) {
  auto app = app_.lock();
  if (!app) return;
  std::weak_ptr<HeadlessWebview> self = weak_from_this();
  std::weak_ptr<HeadlessApp> weak_app = app;
  app->post_to_main([weak_app, self, format, done = std::move(done)] {
    auto a = weak_app.lock();
    auto v = self.lock();
    if (!a || !v) return;
    // Starts with the blank image of the wanted format, which stands unless a responder replaces
    // it. The length is passed explicitly because the bytes contain zeros, where a C string would
    // end.
    Result<std::string> r =
        format == ImageFormat::Png
            ? std::string(reinterpret_cast<const char*>(kBlankPng), sizeof(kBlankPng))
            : std::string(reinterpret_cast<const char*>(kBlankJpeg), sizeof(kBlankJpeg));
    if (v->closed()) {
      r = err(v->closed_text());
    } else {
      SnapshotResponder responder;
      {
        std::lock_guard lk(v->rec_mu_);
        // Copied under the lock and called outside it, as in evaluate().
        responder = v->snapshot_responder_;
      }
      if (responder && !a->guarded([&] { r = responder(format); })) r = err("the snapshot failed");
    }
    a->guarded([&] { done(std::move(r)); });
  });
}

// Hands out a copy, so a test can walk through it while further events are being recorded.
std::vector<PageEvent> HeadlessWebview::events() const {
  std::lock_guard lk(rec_mu_);
  return events_;
}

std::vector<std::string> HeadlessWebview::evals() const {
  std::lock_guard lk(rec_mu_);
  return evals_;
}

std::vector<HeadlessWebview::Load> HeadlessWebview::loads() const {
  std::lock_guard lk(rec_mu_);
  return loads_;
}

std::vector<std::string> HeadlessWebview::shell_world_evals() const {
  std::lock_guard lk(rec_mu_);
  return shell_world_evals_;
}

// An empty function removes the responder, and shell-world scripts then go to the ordinary one
// again.
void HeadlessWebview::set_shell_world_responder(EvalResponder fn) {
  std::lock_guard lk(rec_mu_);
  shell_world_responder_ = std::move(fn);
}

void HeadlessWebview::set_eval_responder(EvalResponder fn) {
  std::lock_guard lk(rec_mu_);
  eval_responder_ = std::move(fn);
}

void HeadlessWebview::print_pdf_impl(std::function<void(Result<std::string>)> done) {
  auto app = app_.lock();
  if (!app) return;
  std::weak_ptr<HeadlessWebview> self = weak_from_this();
  std::weak_ptr<HeadlessApp> weak_app = app;
  app->post_to_main([weak_app, self, done = std::move(done)] {
    auto a = weak_app.lock();
    auto v = self.lock();
    if (!a || !v) return;
    // Unlike a snapshot, a print has no blank result to fall back on: without a responder it
    // answers this error.
    Result<std::string> r = err("the headless backend renders no page");
    if (v->closed()) {
      r = err(v->closed_text());
    } else {
      PrintResponder responder;
      {
        std::lock_guard lk(v->rec_mu_);
        responder = v->print_responder_;
      }
      if (responder && !a->guarded([&] { r = responder(); })) r = err("the print failed");
    }
    a->guarded([&] { done(std::move(r)); });
  });
}

void HeadlessWebview::set_print_responder(PrintResponder fn) {
  std::lock_guard lk(rec_mu_);
  print_responder_ = std::move(fn);
}

void HeadlessWebview::set_snapshot_responder(SnapshotResponder fn) {
  std::lock_guard lk(rec_mu_);
  snapshot_responder_ = std::move(fn);
}

void HeadlessWebview::record_event(PageEvent ev) {
  std::lock_guard lk(rec_mu_);
  events_.push_back(std::move(ev));
}

// ---------------------------------------------------------------- HeadlessWindow

HeadlessWindow::HeadlessWindow(std::weak_ptr<HeadlessApp> app, WindowOptions opts)
    : Window(opts.label),
      app_(std::move(app)),
      opts_(std::move(opts)),
      title_(opts_.title),
      width_(std::max(opts_.width, opts_.min_width.value_or(0))),
      height_(std::max(opts_.height, opts_.min_height.value_or(0))),
      monitor_(kDefaultMonitor),
      visible_(opts_.visible) {
  // A given position is used as it is, even outside the monitor.
  if (opts_.position) {
    x_ = opts_.position->first;
    y_ = opts_.position->second;
  } else {
    // Centres the window: a width of 800 gives (1920 - 800) / 2 = 560. A window wider than the
    // monitor would get a negative offset and is put at 0 instead.
    x_ = std::max(0.0, (kDefaultMonitor.size.w - width_) / 2);
    y_ = std::max(0.0, (kDefaultMonitor.size.h - height_) / 2);
  }
}

void HeadlessWindow::require_main_thread(const char* what) const {
  fw::require_main_thread(app_, what, label());
}

// Sizes are kept in logical units and scaled only when read: a width of 800 at scale 1.5 reads as
// 1200, and a change of scale needs no update of width_.
Result<PhysicalSize> HeadlessWindow::inner_size_impl() const {
  return PhysicalSize{to_physical(width_, scale_), to_physical(height_, scale_)};
}

Result<PhysicalPosition> HeadlessWindow::outer_position_impl() const {
  // Does not go through to_physical, because a position may be negative: -10 at scale 1.5 has to
  // stay -15.
  return PhysicalPosition{static_cast<int32_t>(std::lround(x_ * scale_)),
                          static_cast<int32_t>(std::lround(y_ * scale_))};
}

Status HeadlessWindow::set_inner_size_impl(double w, double h) {
  // The window manager keeps a window at or above its minimum size.
  width_ = std::max(w, opts_.min_width.value_or(0));
  // Asking for 300 with a minimum of 400 gives 400; without a minimum, a negative value becomes 0.
  height_ = std::max(h, opts_.min_height.value_or(0));
  return {};
}

Status HeadlessWindow::set_outer_position_impl(double x, double y) {
  x_ = x;
  y_ = y;
  return {};
}

Status HeadlessWindow::set_title_impl(const std::string& title) {
  title_ = title;
  return {};
}

Status HeadlessWindow::show_impl() {
  visible_ = true;
  return {};
}

Status HeadlessWindow::hide_impl() {
  visible_ = false;
  return {};
}

Status HeadlessWindow::unminimize_impl() {
  minimized_ = false;
  return {};
}

Status HeadlessWindow::minimize_impl() {
  minimized_ = true;
  return {};
}

Status HeadlessWindow::set_focus_impl() {
  focused_ = true;
  return {};
}

Status HeadlessWindow::toggle_maximize_impl() {
  // Only the flag flips; width_ and height_ keep their values.
  maximized_ = !maximized_;
  return {};
}

// Takes the window and its views down without reporting Destroyed; close_impl adds that report.
void HeadlessWindow::close_quietly() {
  // Comes before the views are closed, so code that runs during their closing already finds the
  // window closed.
  mark_closed();
  auto views = views_;  // closing a view edits views_
  for (auto& v : views)
    if (!v->closed()) (void)v->close();
  views_.clear();
  if (auto app = app_.lock()) app->window_closed(*this);
}

Status HeadlessWindow::close_impl() {
  close_quietly();
  if (auto app = app_.lock()) {
    // Reported last, when the views are closed and the app has been told, so the handler sees the
    // finished state. If the app is gone, nobody is left to tell.
    WindowEvent ev{WindowEvent::Kind::Destroyed};
    AppBackend::dispatch_window_event(*app, *this, ev);
  }
  return {};
}

Status HeadlessWindow::set_menu_impl(const std::vector<MenuItem>& menu, double strip_height) {
  menu_ = menu;
  strip_height_ = strip_height;
  return {};
}

Result<std::shared_ptr<Webview>> HeadlessWindow::add_webview_impl(WebviewOptions opts) {
  auto app = app_.lock();
  if (!app) return err(loop_ended_text());
  // The app builds the view, as it also keeps the record of views by label.
  return app->add_webview_to(*this, std::move(opts));
}

// Null once the app has been destroyed.
std::shared_ptr<App> HeadlessWindow::owner() const { return app_.lock(); }

std::vector<std::shared_ptr<Webview>> HeadlessWindow::webviews_impl() const {
  // Builds a new list of base-class pointers, so the caller may close views while going through
  // it.
  return {views_.begin(), views_.end()};
}

}  // namespace fw
