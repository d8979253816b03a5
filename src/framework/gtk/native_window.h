#pragma once
// A GtkWindow whose content area is one GtkLayout: child webviews and the menu
// bar sit in it at rectangles. A GtkLayout, not a GtkFixed: its size request
// ignores the children, so a view parked outside the window neither grows the
// window nor stops it from shrinking.
//
// Main-thread object. Signal thunks hold a strong reference for their
// duration, so a callback may close the window it came from.

#include "framework/glib_ptr.h"
#include "framework/platform.h"

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace fw::gtk {

class GtkApp;
class NativeWebview;

class NativeWindow final : public Window, public std::enable_shared_from_this<NativeWindow> {
 public:
  NativeWindow(std::weak_ptr<GtkApp> app, const WindowOptions& opts);
  ~NativeWindow() override;
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  // Connects the signals and shows the window when asked to (after the
  // object is owned by a shared_ptr).
  void start(bool visible);

  // The forced destroy (no CloseRequested), for shutdown.
  Status close_now();

  // A view related to `related` (a page's new window): its web process and
  // the page's window object are the opener's.
  Result<std::shared_ptr<NativeWebview>> add_related_webview(WebviewOptions opts,
                                                             WebKitWebView* related);
  void forget_view(const NativeWebview* v);
  GtkWidget* widget() const { return window_.get(); }
  GtkLayout* layout() const { return GTK_LAYOUT(layout_); }

 protected:
  void require_main_thread(const char* what) const override;
  Result<double> scale_factor_impl() const override;
  Result<PhysicalSize> inner_size_impl() const override;
  Result<PhysicalSize> outer_size_impl() const override;
  Result<PhysicalPosition> outer_position_impl() const override;
  Status set_inner_size_impl(double w, double h) override;
  Status set_outer_position_impl(double x, double y) override;
  Result<std::optional<Monitor>> current_monitor_impl() const override;
  Status set_title_impl(const std::string& title) override;
  Result<std::string> title_impl() const override;
  Status show_impl() override;
  Status hide_impl() override;
  Status unminimize_impl() override;
  Status minimize_impl() override;
  Status set_focus_impl() override;
  Status toggle_maximize_impl() override;
  Result<bool> is_visible_impl() const override;
  Result<bool> is_minimized_impl() const override;
  // The ordinary close request: CloseRequested, then the window goes
  // (Destroyed), as when the user closes it.
  Status close_impl() override;
  Status set_menu_impl(const std::vector<MenuItem>& menu, double strip_height) override;
  Result<std::shared_ptr<Webview>> add_webview_impl(WebviewOptions opts) override;
  std::vector<std::shared_ptr<Webview>> webviews_impl() const override;
  std::shared_ptr<App> owner() const override;

 private:
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static void on_destroy(GtkWidget*, gpointer self) noexcept;
  static gboolean on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer self) noexcept;
  static void on_layout_size_allocate(GtkWidget*, GdkRectangle*, gpointer self) noexcept;
  static void on_scale_factor(GObject*, GParamSpec*, gpointer self) noexcept;
  static void on_text_scale(GObject*, GParamSpec*, gpointer self) noexcept;
  static gboolean on_focus_change(GtkWidget*, GdkEventFocus*, gpointer self) noexcept;
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self) noexcept;

  // With the window open and the options admitted; `related` may be null.
  Result<std::shared_ptr<NativeWebview>> build_webview(WebviewOptions opts, WebKitWebView* related);
  // Closes the window for the app: views closed, registry, Destroyed; the
  // widget goes from an idle callback (destroyed there when `destroy_widget`).
  void finish(bool destroy_widget);
  void dispatch(const WindowEvent& ev);
  void place_menu_bar();

  std::weak_ptr<GtkApp> app_;
  GObjectPtr<GtkWidget> window_;
  GtkWidget* layout_ = nullptr;    // owned by window_
  GtkWidget* menu_bar_ = nullptr;  // owned by layout_
  GObjectPtr<GtkAccelGroup> accel_;
  double strip_height_ = 0;
  std::vector<std::shared_ptr<NativeWebview>> views_;
  std::vector<SignalConnection> signals_;
  SourceHandle menu_resize_;
  bool closing_ = false;  // CloseRequested was sent
  bool minimized_ = false;
  PhysicalSize last_size_;
  PhysicalPosition last_position_;
  bool have_position_ = false;
};

}  // namespace fw::gtk
