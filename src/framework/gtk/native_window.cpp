/*
 * Implements a top-level GTK 3 window whose GtkLayout holds webviews and an optional menu strip at
 * fixed coordinates. start() connects static signal thunks that take a strong reference to the
 * window, turn GTK's signals into WindowEvents and pass them to the app. Sizes and positions come
 * in as logical pixels and are reported back as physical ones, multiplied by the integer scale
 * factor. Closing from either side, by the user or by the program, ends in finish(), which takes
 * effect once, and the widget itself is let go later from an idle callback.
 */
#include "framework/gtk/native_window.h"

#include "framework/descriptors.h"
#include "framework/gtk/gtk_app.h"
#include "framework/gtk/main_thread.h"
#include "framework/gtk/menu.h"
#include "framework/gtk/native_webview.h"

#include <cmath>

namespace fw::gtk {
namespace {

// Rounds to the nearest pixel, halves away from zero: 99.5 becomes 100 and -0.5 becomes -1.
// Callers that need a positive size clamp the result themselves.
int window_px(double v) { return static_cast<int>(std::lround(v)); }

// Logical to physical pixels: 800 at scale 2 gives 1600. Zero and negative lengths give 0, because
// a negative int cast to unsigned would turn into a huge size.
uint32_t physical(int logical, int scale) {
  return logical <= 0 ? 0 : static_cast<uint32_t>(logical) * static_cast<uint32_t>(scale);
}

// Lets go of the window once the current signal emission is over, destroying
// it first when it is still alive: a window may be closed from inside a
// callback of one of its own webviews, which must not be destroyed under it.
gboolean destroy_and_unref(gpointer p) noexcept {
  // Destroying comes first because GTK's toplevel list holds a reference of its own; dropping ours
  // alone would leave the window in existence.
  gtk_widget_destroy(GTK_WIDGET(p));
  g_object_unref(p);
  return G_SOURCE_REMOVE;
}

// For a window that GTK is already destroying: only our reference is left to give back.
gboolean unref_only(gpointer p) noexcept {
  g_object_unref(p);
  return G_SOURCE_REMOVE;
}

// Takes over the caller's reference, so callers pass a pointer they have released; null does
// nothing. G_PRIORITY_DEFAULT runs it ahead of ordinary idle work.
void release_when_idle(GtkWidget* window, bool destroy) {
  if (window)
    g_idle_add_full(G_PRIORITY_DEFAULT, destroy ? destroy_and_unref : unref_only, window, nullptr);
}

// Runs f with a strong reference, so a handler that closes the window and drops its other owners
// cannot free the object mid-callback. The reference is null once the last owner has gone, which
// is why the callbacks test it first. They return 0 on every path just to give the lambda one
// return type.
template <typename F>
auto locked(gpointer self, F&& f) {
  auto keep = static_cast<NativeWindow*>(self)->weak_from_this().lock();
  return f(keep);
}

}  // namespace

NativeWindow::NativeWindow(std::weak_ptr<GtkApp> app, const WindowOptions& o)
    : Window(o.label), app_(std::move(app)) {
  ZAV_ASSERT_GTK_THREAD();
  // GTK's toplevel list owns the window; our reference keeps the object
  // readable until we let it go after it is destroyed.
  window_ = GObjectPtr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* win = GTK_WINDOW(window_.get());
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, std::max(1, window_px(o.width)),
                              std::max(1, window_px(o.height)));
  // Either minimum may be given alone; the other becomes 1, which does not constrain. A min_width
  // of 400 with no min_height gives a 400 by 1 minimum.
  if (o.min_width || o.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = window_px(o.min_width.value_or(1));
    geometry.min_height = window_px(o.min_height.value_or(1));
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (o.position)
    gtk_window_move(win, window_px(o.position->first), window_px(o.position->second));
  else
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(win, o.decorations);
  gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
  gtk_window_set_accept_focus(win, o.focused);
  gtk_window_set_focus_on_map(win, o.focused);
  gtk_window_set_resizable(win, o.resizable);

  // Borrowed pointer: the window owns the layout once it is added, so finish() must null it before
  // the widget goes.
  layout_ = gtk_layout_new(nullptr, nullptr);
  // A fixed-size window takes its size from its content's request.
  if (!o.resizable) gtk_widget_set_size_request(layout_, window_px(o.width), window_px(o.height));
  gtk_container_add(GTK_CONTAINER(win), layout_);
  gtk_widget_show(layout_);

  // Lives as long as the window object and is shared by successive menus. gtk_accel_group_new
  // returns a full reference, hence adopt and not retain.
  accel_ = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(win, accel_.get());
}

// Signals and the pending menu resize go first, since both carry a raw pointer to this object. The
// second release covers a window that was marked closed but still holds its widget.
NativeWindow::~NativeWindow() {
  signals_.clear();
  menu_resize_.remove();
  if (!closed() && window_) {
    // Never closed (the app went without shutdown): the views go first.
    ZAV_ASSERT_GTK_THREAD();
    mark_closed();
    for (auto& v : views_) v->close_for_window();
    release_when_idle(window_.release(), true);
  }
  if (window_) release_when_idle(window_.release(), false);
}

// Must run after a shared_ptr owns the object, because the thunks find it through weak_from_this.
// The window is shown last, so the first allocation and configure events already reach the
// handlers.
void NativeWindow::start(bool visible) {
  gpointer self = this;
  GtkWidget* w = window_.get();
  signals_.push_back(connect_signal(w, "delete-event", G_CALLBACK(on_delete_event), self));
  signals_.push_back(connect_signal(w, "destroy", G_CALLBACK(on_destroy), self));
  signals_.push_back(connect_signal(w, "configure-event", G_CALLBACK(on_configure_event), self));
  signals_.push_back(connect_signal(w, "notify::scale-factor", G_CALLBACK(on_scale_factor), self));
  // The desktop's font resolution (Xft/DPI through XSETTINGS): WebKitGTK
  // zooms every page anew by it, so what lies over a page is placed anew.
  signals_.push_back(connect_signal(gtk_widget_get_settings(w), "notify::gtk-xft-dpi",
                                    G_CALLBACK(on_text_scale), self));
  signals_.push_back(connect_signal(w, "focus-in-event", G_CALLBACK(on_focus_change), self));
  signals_.push_back(connect_signal(w, "focus-out-event", G_CALLBACK(on_focus_change), self));
  signals_.push_back(connect_signal(w, "window-state-event", G_CALLBACK(on_window_state), self));
  signals_.push_back(
      connect_signal(layout_, "size-allocate", G_CALLBACK(on_layout_size_allocate), self));
  if (visible) gtk_widget_show(w);
}

void NativeWindow::require_main_thread(const char*) const { ZAV_ASSERT_GTK_THREAD(); }

std::shared_ptr<App> NativeWindow::owner() const { return app_.lock(); }

// Drops the event silently when the app is already gone.
void NativeWindow::dispatch(const WindowEvent& ev) {
  if (auto app = app_.lock()) AppBackend::dispatch_window_event(*app, *this, ev);
}

// ---------------------------------------------------------------- signals

gboolean NativeWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) noexcept {
  guarded("window delete-event", [&] {
    locked(self, [](const std::shared_ptr<NativeWindow>& w) {
      // closing_ makes CloseRequested go out once. If its handler calls close(), close_impl sees
      // the flag, skips the event and finishes the window right there.
      if (w && !w->closed() && !w->closing_) {
        w->closing_ = true;
        w->dispatch(WindowEvent{WindowEvent::Kind::CloseRequested});
      }
      return 0;
    });
  });
  // FALSE lets GTK's default handler destroy the window, which emits "destroy" and so leads to
  // finish(false).
  return FALSE;  // the window goes
}

void NativeWindow::on_destroy(GtkWidget*, gpointer self) noexcept {
  guarded("window destroy", [&] {
    locked(self, [](const std::shared_ptr<NativeWindow>& w) {
      // GTK is already destroying the widget here, so finish must not ask for it a second time.
      if (w) w->finish(false);
      return 0;
    });
  });
}

// The common end of every close. destroy_widget is true when the program closes the window, and
// false when GTK is already tearing it down.
void NativeWindow::finish(bool destroy_widget) {
  // Makes nested calls harmless: when a CloseRequested handler closes the window, the outer
  // close_impl arrives here afterwards and returns.
  if (!mark_closed()) return;
  // Disconnected before anything else, so the later destruction of the widget does not come back
  // through on_destroy. The menu resize idle holds a raw this and has to go too.
  signals_.clear();
  menu_resize_.remove();
  menu_bar_ = nullptr;
  layout_ = nullptr;
  // Moved to a local, so callbacks that change views_ during the closing cannot upset the loop;
  // the local also keeps the views alive until the end of this function.
  auto views = std::move(views_);
  views_.clear();
  // Closing `main` ends the application: its downloads end while their
  // views can still hear of it.
  if (label() == "main")
    if (auto app = app_.lock()) app->abandon_downloads();
  for (auto& v : views) v->close_for_window();
  if (auto app = app_.lock()) app->window_gone(*this);
  dispatch(WindowEvent{WindowEvent::Kind::Destroyed});
  // From here window_ is empty, so the methods that read it must not run on a closed window; the
  // thunks check closed() for that reason.
  GtkWidget* w = window_.release();
  // Destruction waits for the idle callback, so hiding makes the window disappear from the screen
  // at once.
  if (destroy_widget) gtk_widget_hide(w);
  release_when_idle(w, destroy_widget);
}

gboolean NativeWindow::on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer self) noexcept {
  guarded("window configure-event", [&] {
    locked(self, [](const std::shared_ptr<NativeWindow>& w) {
      if (!w || w->closed()) return 0;
      auto pos = w->outer_position();
      // GTK sends configure-event for resizes as well as moves, so only a changed position is
      // reported. have_position_ lets the first one through even if it equals the initial value of
      // last_position_.
      if (pos && (!w->have_position_ || *pos != w->last_position_)) {
        w->have_position_ = true;
        w->last_position_ = *pos;
        WindowEvent ev{WindowEvent::Kind::Moved};
        ev.position = *pos;
        w->dispatch(ev);
      }
      return 0;
    });
  });
  return FALSE;
}

void NativeWindow::on_layout_size_allocate(GtkWidget*, GdkRectangle* alloc,
                                           gpointer self) noexcept {
  guarded("window size-allocate", [&] {
    locked(self, [alloc](const std::shared_ptr<NativeWindow>& w) {
      if (!w || w->closed()) return 0;
      int scale = gtk_widget_get_scale_factor(w->window_.get());
      PhysicalSize size{physical(alloc->width, scale), physical(alloc->height, scale)};
      // Runs before the size comparison, so the strip is checked on each allocation, including one
      // that leaves the physical size as it was.
      if (w->menu_bar_) w->place_menu_bar();
      if (size != w->last_size_) {
        // Stored before dispatching, so an allocation caused by the handler is compared with the
        // new size and not reported twice.
        w->last_size_ = size;
        WindowEvent ev{WindowEvent::Kind::Resized};
        ev.size = size;
        w->dispatch(ev);
      }
      return 0;
    });
  });
}

void NativeWindow::on_scale_factor(GObject*, GParamSpec*, gpointer self) noexcept {
  guarded("window scale-factor", [&] {
    locked(self, [](const std::shared_ptr<NativeWindow>& w) {
      if (!w || w->closed()) return 0;
      WindowEvent ev{WindowEvent::Kind::ScaleFactorChanged};
      // The event carries the new physical size along with the scale: an 800 by 600 window going
      // from 1 to 2 now measures 1600 by 1200.
      ev.scale = gtk_widget_get_scale_factor(w->window_.get());
      if (auto s = w->inner_size()) ev.size = *s;
      w->dispatch(ev);
      return 0;
    });
  });
}

// The signal comes from the GtkSettings object, which other windows share and which outlives this
// one, so the connection must be dropped with the window. The event carries the inner size only,
// not the new text scale.
void NativeWindow::on_text_scale(GObject*, GParamSpec*, gpointer self) noexcept {
  guarded("window text scale", [&] {
    locked(self, [](const std::shared_ptr<NativeWindow>& w) {
      if (!w || w->closed()) return 0;
      WindowEvent ev{WindowEvent::Kind::TextScaleChanged};
      if (auto s = w->inner_size()) ev.size = *s;
      w->dispatch(ev);
      return 0;
    });
  });
}

// Serves both focus-in-event and focus-out-event; the event's `in` field tells them apart. FALSE
// lets GTK's own focus handling go on.
gboolean NativeWindow::on_focus_change(GtkWidget*, GdkEventFocus* ev, gpointer self) noexcept {
  guarded("window focus", [&] {
    locked(self, [ev](const std::shared_ptr<NativeWindow>& w) {
      if (!w || w->closed()) return 0;
      WindowEvent out{WindowEvent::Kind::Focused};
      out.focused = ev->in != 0;
      w->dispatch(out);
      return 0;
    });
  });
  return FALSE;
}

gboolean NativeWindow::on_window_state(GtkWidget*, GdkEventWindowState* ev,
                                       gpointer self) noexcept {
  guarded("window state", [&] {
    locked(self, [ev](const std::shared_ptr<NativeWindow>& w) {
      // Remembered for is_minimized_impl, which falls back on it while there is no GdkWindow to
      // ask.
      if (w) w->minimized_ = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
      return 0;
    });
  });
  return FALSE;
}

// ---------------------------------------------------------------- geometry

Result<double> NativeWindow::scale_factor_impl() const {
  return static_cast<double>(gtk_widget_get_scale_factor(window_.get()));
}

Result<PhysicalSize> NativeWindow::inner_size_impl() const {
  // The layout is the whole content area, so the window's size is its size.
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_.get()), &w, &h);
  int scale = gtk_widget_get_scale_factor(window_.get());
  return PhysicalSize{physical(w, scale), physical(h, scale)};
}

Result<PhysicalSize> NativeWindow::outer_size_impl() const {
  GdkWindow* gdk = gtk_widget_get_window(window_.get());
  // Not realised yet: no frame exists, the outer size is the inner one.
  if (!gdk) return inner_size_impl();
  GdkRectangle frame{};
  // Frame extents include the window manager's decorations, which gtk_window_get_size leaves out.
  gdk_window_get_frame_extents(gdk, &frame);
  int scale = gtk_widget_get_scale_factor(window_.get());
  return PhysicalSize{physical(frame.width, scale), physical(frame.height, scale)};
}

Result<PhysicalPosition> NativeWindow::outer_position_impl() const {
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_.get()), &x, &y);
  int scale = gtk_widget_get_scale_factor(window_.get());
  // Multiplied directly and not through physical(), because positions may be negative: x = -100 at
  // scale 2 must give -200, not 0.
  return PhysicalPosition{x * scale, y * scale};
}

// Takes logical pixels, while inner_size reports physical ones: setting 800 on a scale 2 screen
// reads back as 1600.
Status NativeWindow::set_inner_size_impl(double w, double h) {
  GtkWindow* win = GTK_WINDOW(window_.get());
  // A fixed-size window follows its content's size request, so the resize below would not change
  // it alone.
  if (!gtk_window_get_resizable(win))
    gtk_widget_set_size_request(layout_, window_px(w), window_px(h));
  gtk_window_resize(win, std::max(1, window_px(w)), std::max(1, window_px(h)));
  return {};
}

Status NativeWindow::set_outer_position_impl(double x, double y) {
  gtk_window_move(GTK_WINDOW(window_.get()), window_px(x), window_px(y));
  return {};
}

Result<std::optional<Monitor>> NativeWindow::current_monitor_impl() const {
  GdkDisplay* display = gtk_widget_get_display(window_.get());
  GdkWindow* gdk_win = gtk_widget_get_window(window_.get());
  // Falls back step by step: the monitor under the window, then the primary one, then the first
  // listed. An unrealised window has no GdkWindow, and a display need not name a primary monitor.
  // With no monitor at all the result is an empty optional, not an error.
  GdkMonitor* m = gdk_win ? gdk_display_get_monitor_at_window(display, gdk_win) : nullptr;
  if (!m) m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (!m) return std::optional<Monitor>();
  GdkRectangle g{};
  gdk_monitor_get_geometry(m, &g);
  int scale = gdk_monitor_get_scale_factor(m);
  Monitor out;
  const char* model = gdk_monitor_get_model(m);
  out.name = model ? model : "";
  out.scale = scale;
  // Uses the monitor's own scale, not the window's: a monitor at logical x = 1920 with scale 2 is
  // reported at 3840.
  out.position = PhysicalPosition{g.x * scale, g.y * scale};
  out.size = PhysicalSize{physical(g.width, scale), physical(g.height, scale)};
  return std::optional<Monitor>(std::move(out));
}

// ---------------------------------------------------------------- state

Status NativeWindow::set_title_impl(const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(window_.get()), title.c_str());
  return {};
}

Result<std::string> NativeWindow::title_impl() const {
  const char* t = gtk_window_get_title(GTK_WINDOW(window_.get()));
  return std::string(t ? t : "");
}

Status NativeWindow::show_impl() {
  gtk_widget_show(window_.get());
  return {};
}

Status NativeWindow::hide_impl() {
  gtk_widget_hide(window_.get());
  return {};
}

Status NativeWindow::unminimize_impl() {
  gtk_window_deiconify(GTK_WINDOW(window_.get()));
  return {};
}

Status NativeWindow::minimize_impl() {
  gtk_window_iconify(GTK_WINDOW(window_.get()));
  return {};
}

Status NativeWindow::set_focus_impl() {
  // Presenting also shows a hidden window and restores a minimized one.
  gtk_window_present(GTK_WINDOW(window_.get()));
  return {};
}

Status NativeWindow::toggle_maximize_impl() {
  GtkWindow* win = GTK_WINDOW(window_.get());
  if (gtk_window_is_maximized(win))
    gtk_window_unmaximize(win);
  else
    gtk_window_maximize(win);
  return {};
}

Result<bool> NativeWindow::is_visible_impl() const {
  return static_cast<bool>(gtk_widget_get_visible(window_.get()));
}

Result<bool> NativeWindow::is_minimized_impl() const {
  if (GdkWindow* gw = gtk_widget_get_window(window_.get()))
    return (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return minimized_;
}

Status NativeWindow::close_impl() {
  // Closing makes the app let go of the window, so this reference keeps the object alive until the
  // method returns.
  auto keep = shared_from_this();
  // What a user's close does (delete-event, then destroy), also for a window
  // that was never shown, which gtk_window_close would leave alone. A close
  // asked for from the CloseRequested handler itself goes straight on.
  if (!closing_) {
    closing_ = true;
    dispatch(WindowEvent{WindowEvent::Kind::CloseRequested});
  }
  finish(true);
  return {};
}

// Closes without asking: CloseRequested is not sent, but finish still sends Destroyed.
Status NativeWindow::close_now() {
  if (auto s = usable("NativeWindow::close_now"); !s) return s;
  auto keep = shared_from_this();
  finish(true);
  return {};
}

// ---------------------------------------------------------------- menu

void NativeWindow::place_menu_bar() {
  // The bar spans the window; resizing it from inside an allocation would
  // queue another one, so it happens right after.
  int width = gtk_widget_get_allocated_width(layout_);
  int cur_w = -1, cur_h = -1;
  gtk_widget_get_size_request(menu_bar_, &cur_w, &cur_h);
  // Stops the cycle: setting a size request leads to another allocation, which calls this again
  // and finds nothing to change.
  if (cur_w == width && cur_h == window_px(strip_height_)) return;
  // One pending callback is enough, since it reads the width when it runs: allocations of 800, 820
  // and 900 before it lead to a single resize to 900.
  if (menu_resize_.active()) return;
  guint id = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) noexcept -> gboolean {
        guarded("menu resize", [&] {
          auto* w = static_cast<NativeWindow*>(self);
          if (w->closed() || !w->menu_bar_) return;
          gtk_widget_set_size_request(w->menu_bar_, gtk_widget_get_allocated_width(w->layout_),
                                      window_px(w->strip_height_));
        });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  menu_resize_ = SourceHandle::from_id(id);
}

Status NativeWindow::set_menu_impl(const std::vector<MenuItem>& menu, double strip_height) {
  std::weak_ptr<GtkApp> weak = app_;
  GtkWidget* bar = nullptr;
  if (!menu.empty()) {
    // The new bar is built before the old one is touched, so a failed build leaves the current
    // menu in place. The callback holds the app weakly, so a menu does not keep it alive.
    auto built = build_menu_bar(menu, accel_.get(), [weak](const std::string& id) {
      if (auto app = weak.lock()) AppBackend::dispatch_menu(*app, id);
    });
    if (!built) return err(built.error());
    bar = *built;
  }
  // The old bar's accelerators leave the group with its items.
  if (menu_bar_) gtk_widget_destroy(menu_bar_);
  menu_bar_ = bar;
  strip_height_ = strip_height;
  // An empty menu just removes the bar.
  if (!bar) return {};
  int width = gtk_widget_get_allocated_width(layout_);
  // Before its first allocation a GTK widget reports a width of 1, so the window's own width is
  // used until place_menu_bar corrects it.
  if (width <= 1) gtk_window_get_size(GTK_WINDOW(window_.get()), &width, nullptr);
  gtk_widget_set_size_request(bar, width, window_px(strip_height));
  gtk_layout_put(GTK_LAYOUT(layout_), bar, 0, 0);
  gtk_widget_show_all(bar);
  return {};
}

// ---------------------------------------------------------------- webviews

Result<std::shared_ptr<Webview>> NativeWindow::add_webview_impl(WebviewOptions opts) {
  auto v = build_webview(std::move(opts), nullptr);
  if (!v) return err(v.error());
  return std::shared_ptr<Webview>(*v);
}

// For a page's new window, where `related` is the view that the new one belongs with. It makes the
// usable and admission checks itself before building.
Result<std::shared_ptr<NativeWebview>> NativeWindow::add_related_webview(WebviewOptions opts,
                                                                         WebKitWebView* related) {
  if (auto s = usable("Window::add_webview"); !s) return err(s.error());
  if (auto s = admit_webview(opts); !s) return err(s.error());
  return build_webview(std::move(opts), related);
}

Result<std::shared_ptr<NativeWebview>> NativeWindow::build_webview(WebviewOptions opts,
                                                                   WebKitWebView* related) {
  auto app = app_.lock();
  if (!app) return err(loop_ended_text());
  // WebKit ends the process when it cannot start a page's web process.
  if (auto room = descriptors_for("start a page", kPageDescriptors); !room)
    return err(room.error());
  // Copied out now, because opts is moved into the view in the next statement.
  const Rect b = opts.bounds;
  auto v = std::make_shared<NativeWebview>(app_, weak_from_this(), label(), std::move(opts),
                                           app->web_context(), related);
  gtk_widget_set_size_request(v->widget(), window_px(b.w), window_px(b.h));
  gtk_layout_put(GTK_LAYOUT(layout_), v->widget(), window_px(b.x), window_px(b.y));
  // The view is listed here and adopted by the app before start() connects its signals, so a
  // callback finds it registered. start() also needs the shared_ptr to exist already.
  views_.push_back(v);
  app->adopt_webview(v);
  v->start();
  return v;
}

std::vector<std::shared_ptr<Webview>> NativeWindow::webviews_impl() const {
  // Returns a copy of the list, so a caller may close views while going through it.
  return {views_.begin(), views_.end()};
}

// Matches by address and does nothing if the view is not listed, as after finish() has emptied the
// list. Erasing drops the window's strong reference, so the caller needs its own to go on using
// the view.
void NativeWindow::forget_view(const NativeWebview* v) {
  std::erase_if(views_, [v](const std::shared_ptr<NativeWebview>& p) { return p.get() == v; });
}

}  // namespace fw::gtk
