#include "framework/gtk/native_input.h"

#include "framework/display_choice.h"
#include "framework/gtk/gtk_app.h"
#include "framework/gtk/main_thread.h"
#include "framework/platform.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

// Xlib names its status type with a macro that would hide ours.
#undef Status

namespace fw::gtk {

namespace {

GtkWidget* view_widget(Webview& view) {
  WebKitWebView* v = native_view(view);
  return v ? GTK_WIDGET(v) : nullptr;
}

// The deepest drawn widget under (x, y) of `top` (coordinates of `top`);
// later children lie above earlier ones, as a GtkLayout draws them.
GtkWidget* widget_at(GtkWidget* top, GtkWidget* w, int x, int y) {
  if (!gtk_widget_is_drawable(w)) return nullptr;
  int wx = 0, wy = 0;
  if (!gtk_widget_translate_coordinates(top, w, x, y, &wx, &wy)) return nullptr;
  GtkAllocation a{};
  gtk_widget_get_allocation(w, &a);
  if (wx < 0 || wy < 0 || wx >= a.width || wy >= a.height) return nullptr;
  if (!GTK_IS_CONTAINER(w)) return w;
  struct Walk {
    GtkWidget* top;
    int x, y;
    GtkWidget* found = nullptr;
  } walk{top, x, y};
  gtk_container_forall(
      GTK_CONTAINER(w),
      [](GtkWidget* child, gpointer data) {
        auto* k = static_cast<Walk*>(data);
        if (GtkWidget* f = widget_at(k->top, child, k->x, k->y)) k->found = f;
      },
      &walk);
  return walk.found ? walk.found : w;
}

guint32 event_time() {
  guint32 t = gtk_get_current_event_time();
  return t != GDK_CURRENT_TIME ? t : static_cast<guint32>(g_get_monotonic_time() / 1000);
}

// Builds and delivers one button event to the widget's own GDK window.
void deliver(GtkWidget* widget, GdkEventType type, double x, double y) {
  GdkWindow* win = gtk_widget_get_window(widget);
  double ex = x, ey = y;
  if (!gtk_widget_get_has_window(widget)) {
    // A widget without a window of its own draws into its parent's, at its allocation.
    GtkAllocation a{};
    gtk_widget_get_allocation(widget, &a);
    ex += a.x;
    ey += a.y;
  }
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkEvent* ev = gdk_event_new(type);
  int rx = 0, ry = 0;
  gdk_window_get_root_coords(win, static_cast<int>(std::lround(ex)),
                             static_cast<int>(std::lround(ey)), &rx, &ry);
  ev->button.window = GDK_WINDOW(g_object_ref(win));
  ev->button.time = event_time();
  ev->button.x = ex;
  ev->button.y = ey;
  ev->button.x_root = rx;
  ev->button.y_root = ry;
  ev->button.button = 1;
  ev->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
  gdk_event_set_device(ev, pointer);
  gdk_event_set_source_device(ev, pointer);
  gtk_widget_event(widget, ev);
  gdk_event_free(ev);
}

// ---------------------------------------------------------------- XTest

class XSystemInput final : public SystemInput {
 public:
  explicit XSystemInput(Display* d) : d_(d) {}
  ~XSystemInput() override {
    give_back_keys();
    XCloseDisplay(d_);
  }

  Status move(double x, double y) override {
    if (!std::isfinite(x) || !std::isfinite(y)) return err("the point is not on any screen");
    XTestFakeMotionEvent(d_, -1, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                         CurrentTime);
    return flushed();
  }
  Status button(bool down) override {
    XTestFakeButtonEvent(d_, 1, down ? True : False, CurrentTime);
    return flushed();
  }
  Status key(std::uint32_t keysym, bool down) override {
    KeyCode kc = XKeysymToKeycode(d_, keysym);
    if (kc == 0) return err("the keyboard has no key for that keysym");
    XTestFakeKeyEvent(d_, kc, down ? True : False, CurrentTime);
    return flushed();
  }
  Status character(char32_t c, bool down) override {
    KeySym ks = keysym_of(c);
    if (down) {
      auto k = key_for(ks);
      if (!k) return err(k.error());
      pressed_ = *k;
      if (pressed_.shift) XTestFakeKeyEvent(d_, shift_, True, CurrentTime);
      XTestFakeKeyEvent(d_, pressed_.code, True, CurrentTime);
    } else {
      XTestFakeKeyEvent(d_, pressed_.code, False, CurrentTime);
      if (pressed_.shift) XTestFakeKeyEvent(d_, shift_, False, CurrentTime);
    }
    return flushed();
  }
  Status sync() override {
    XSync(d_, False);
    return {};
  }
  bool needs_lent_key(char32_t c) override {
    const KeySym ks = keysym_of(c);
    if (lent_.contains(ks) || mapped(ks)) return false;
    find_spares();
    return free_.empty() && !lent_.empty();
  }
  void give_back_keys() override {
    if (lent_.empty()) return;
    for (const auto& [ks, kc] : lent_) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(d_, kc, 2, none, 1);
      free_.push_back(kc);
    }
    lent_.clear();
    XSync(d_, False);
  }

 private:
  struct Key {
    KeyCode code = 0;
    bool shift = false;
  };

  static KeySym keysym_of(char32_t c) {
    if (c == U'\n' || c == U'\r') return XK_Return;
    if (c == U'\t') return XK_Tab;
    if ((c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c <= 0xff)) return static_cast<KeySym>(c);
    return static_cast<KeySym>(0x01000000u | static_cast<std::uint32_t>(c));
  }

  // A key of the map that types `ks`. Never a spare key: this connection's
  // copy of the map may still show a lent key that has gone back.
  std::optional<Key> mapped(KeySym ks) {
    KeyCode kc = XKeysymToKeycode(d_, ks);
    if (kc == 0 || spares_.contains(kc)) return std::nullopt;
    if (XkbKeycodeToKeysym(d_, kc, 0, 0) == ks) return Key{kc, false};
    if (XkbKeycodeToKeysym(d_, kc, 0, 1) == ks && shift_) return Key{kc, true};
    return std::nullopt;
  }

  Result<Key> key_for(KeySym ks) {
    if (auto it = lent_.find(ks); it != lent_.end()) return Key{it->second, false};
    if (auto k = mapped(ks)) return *k;
    // No key types it: lend it a spare key of its own, that symbol on both
    // levels. Each such character keeps its key, so a press the UI
    // translates late still finds its character there.
    find_spares();
    if (free_.empty()) return err("the keyboard map has no free key for that character");
    const KeyCode spare = free_.back();
    free_.pop_back();
    KeySym syms[2] = {ks, ks};
    XChangeKeyboardMapping(d_, spare, 2, syms, 1);
    XSync(d_, False);
    lent_.emplace(ks, spare);
    return Key{spare, false};
  }

  // The keys that type nothing, read once, highest first.
  void find_spares() {
    if (spares_read_) return;
    spares_read_ = true;
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d_, &min, &max);
    KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(min), max - min + 1, &per);
    if (!map) return;
    for (int kc = min; kc <= max; ++kc) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(kc - min) * per + i] == NoSymbol;
      if (!empty) continue;
      spares_.insert(static_cast<KeyCode>(kc));
      free_.push_back(static_cast<KeyCode>(kc));
    }
    XFree(map);
  }

  Status flushed() {
    XFlush(d_);
    return {};
  }

 public:
  KeyCode shift_ = 0;

 private:
  Display* d_;
  bool spares_read_ = false;
  std::set<KeyCode> spares_;
  std::vector<KeyCode> free_;  // spare keys not lent now; the last is lent next
  std::map<KeySym, KeyCode> lent_;
  Key pressed_;
};

}  // namespace

GtkNativeInput::GtkNativeInput() {
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) display_name_ = gdk_display_get_name(display);
}

Result<WidgetClick> GtkNativeInput::widget_button(Webview& view, bool down, double x, double y,
                                                  bool hit_test) {
  ZAV_ASSERT_GTK_THREAD();
  GtkWidget* widget = view_widget(view);
  if (!widget) return err("the view has no widget");
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  if (!GTK_IS_WINDOW(top) || !gtk_widget_get_realized(widget))
    return err("the view is in no window");
  GdkWindow* top_win = gtk_widget_get_window(top);
  WidgetClick out;
  if (top_win && GDK_IS_X11_WINDOW(top_win))
    out.window_id = static_cast<std::int64_t>(gdk_x11_window_get_xid(top_win));
  if (hit_test) {
    int tx = 0, ty = 0;
    gtk_widget_translate_coordinates(widget, top, static_cast<int>(std::lround(x)),
                                     static_cast<int>(std::lround(y)), &tx, &ty);
    out.at_x = tx;
    out.at_y = ty;
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(top))) {
      GtkWidget* found = widget_at(top, child, tx, ty);
      out.hit_inside = found && (found == widget || gtk_widget_is_ancestor(found, widget));
      if (found) out.hit_class = G_OBJECT_TYPE_NAME(found);
    }
  }
  // The press alone, at its point: WebKit hit-tests it there and moves its
  // hover with it. A motion first would make WebKit wait for the page to
  // take the motion before it sends the press.
  deliver(widget, down ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE, x, y);
  return out;
}

std::optional<std::int64_t> GtkNativeInput::window_id(Webview& view) {
  ZAV_ASSERT_GTK_THREAD();
  GtkWidget* widget = view_widget(view);
  if (!widget) return std::nullopt;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  GdkWindow* win = GTK_IS_WINDOW(top) ? gtk_widget_get_window(top) : nullptr;
  if (!win || !GDK_IS_X11_WINDOW(win)) return std::nullopt;
  return static_cast<std::int64_t>(gdk_x11_window_get_xid(win));
}

bool GtkNativeInput::window_active(Window& window) {
  ZAV_ASSERT_GTK_THREAD();
  GtkWidget* w = native_window(window);
  if (!w) return false;
  return gtk_window_is_active(GTK_WINDOW(w)) && gtk_window_has_toplevel_focus(GTK_WINDOW(w));
}

bool GtkNativeInput::keyboard_focus_in(Webview& view) {
  ZAV_ASSERT_GTK_THREAD();
  GtkWidget* widget = view_widget(view);
  if (!widget) return false;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  return GTK_IS_WINDOW(top) && gtk_window_get_focus(GTK_WINDOW(top)) == widget;
}

Result<PhysicalPosition> GtkNativeInput::content_origin(Window& window) {
  ZAV_ASSERT_GTK_THREAD();
  GtkWidget* w = native_window(window);
  GdkWindow* gdk = w ? gtk_widget_get_window(w) : nullptr;
  if (!gdk) return err("the window is not on screen");
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  const int scale = gtk_widget_get_scale_factor(w);
  return PhysicalPosition{x * scale, y * scale};
}

std::size_t GtkNativeInput::input_backlog() {
  ZAV_ASSERT_GTK_THREAD();
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return 0;
  // The round trip brings in every event the server sent before its reply.
  gdk_display_sync(display);
  auto n = static_cast<std::size_t>(XEventsQueued(GDK_DISPLAY_XDISPLAY(display), QueuedAlready));
  if (GdkEvent* e = gdk_display_peek_event(display)) {
    gdk_event_free(e);
    ++n;
  }
  return n;
}

std::optional<std::string> GtkNativeInput::unreachable() const {
  if (display_name_.empty()) return no_x_display_text();
  return std::nullopt;
}

Result<std::unique_ptr<SystemInput>> GtkNativeInput::open_system_input() {
  if (display_name_.empty()) return err("the display is not an X11 display");
  Display* d = XOpenDisplay(display_name_.c_str());
  if (!d) return err("could not connect to the X display");
  int ev = 0, er = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &ev, &er, &major, &minor)) {
    XCloseDisplay(d);
    return err("the X display has no XTest extension");
  }
  auto in = std::make_unique<XSystemInput>(d);
  in->shift_ = XKeysymToKeycode(d, XK_Shift_L);
  return std::unique_ptr<SystemInput>(std::move(in));
}

}  // namespace fw::gtk
