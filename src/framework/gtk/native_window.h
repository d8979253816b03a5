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

  const std::string& label() const override { return label_; }
  bool closed() const override { return closed_.load(std::memory_order_acquire); }

  Result<double> scale_factor() const override;
  Result<PhysicalSize> inner_size() const override;
  Result<PhysicalSize> outer_size() const override;
  Result<PhysicalPosition> outer_position() const override;
  Status set_inner_size(double w, double h) override;
  Status set_outer_position(double x, double y) override;
  Result<std::optional<Monitor>> current_monitor() const override;
  Status set_title(const std::string& title) override;
  Result<std::string> title() const override;
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status minimize() override;
  Status set_focus() override;
  Status toggle_maximize() override;
  Result<bool> is_visible() const override;
  Result<bool> is_minimized() const override;
  // The ordinary close request: CloseRequested, then the window goes
  // (Destroyed), as when the user closes it.
  Status close() override;
  Status set_menu(const std::vector<MenuItem>& menu, double strip_height) override;
  // The forced destroy (no CloseRequested), for shutdown.
  Status close_now();

  Result<std::shared_ptr<Webview>> add_webview(WebviewOptions opts) override;
  std::vector<std::shared_ptr<Webview>> webviews() const override;

  // A view related to `related` (a page's new window), or a plain one when null.
  Result<std::shared_ptr<NativeWebview>> add_native_webview(WebviewOptions opts,
                                                            WebKitWebView* related);
  void forget_view(const NativeWebview* v);
  GtkWidget* widget() const { return window_.get(); }
  GtkLayout* layout() const { return GTK_LAYOUT(layout_); }

 private:
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static void on_destroy(GtkWidget*, gpointer self) noexcept;
  static gboolean on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer self) noexcept;
  static void on_layout_size_allocate(GtkWidget*, GdkRectangle*, gpointer self) noexcept;
  static void on_scale_factor(GObject*, GParamSpec*, gpointer self) noexcept;
  static gboolean on_focus_change(GtkWidget*, GdkEventFocus*, gpointer self) noexcept;
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self) noexcept;

  Status gone() const;
  // Closes the window for the app: views closed, registry, Destroyed; the
  // widget goes from an idle callback (destroyed there when `destroy_widget`).
  void finish(bool destroy_widget);
  void dispatch(const WindowEvent& ev);
  void place_menu_bar();

  std::weak_ptr<GtkApp> app_;
  std::string label_;
  GObjectPtr<GtkWidget> window_;
  GtkWidget* layout_ = nullptr;    // owned by window_
  GtkWidget* menu_bar_ = nullptr;  // owned by layout_
  GObjectPtr<GtkAccelGroup> accel_;
  double strip_height_ = 0;
  std::vector<std::shared_ptr<NativeWebview>> views_;
  std::vector<SignalConnection> signals_;
  SourceHandle menu_resize_;
  std::atomic<bool> closed_{false};
  bool closing_ = false;  // CloseRequested was sent
  bool minimized_ = false;
  PhysicalSize last_size_;
  PhysicalPosition last_position_;
  bool have_position_ = false;
};

}  // namespace fw::gtk
