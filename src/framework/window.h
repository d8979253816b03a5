#pragma once
// The window handle, its menu bar and the events it reports.

#include "framework/geometry.h"
#include "framework/options.h"
#include "framework/result.h"
#include "framework/webview.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw {

class App;
class Window;

// ---------------------------------------------------------------- menu
struct MenuItem {
  std::string id;  // reported to the menu handler; empty for a submenu
  std::string label;
  std::string accelerator;  // e.g. "Ctrl+=", "Ctrl+Shift+R"; empty for none
  bool separator = false;
  std::vector<MenuItem> children;  // non-empty: a submenu
};
using MenuHandler = std::function<void(App& app, const std::string& id)>;

// ---------------------------------------------------------------- window events
struct WindowEvent {
  // TextScaleChanged: the desktop's text size changed, and with it the scale
  // the engine zooms every page by (Webview::text_scale()).
  enum class Kind {
    Resized,
    ScaleFactorChanged,
    TextScaleChanged,
    Moved,
    Focused,
    CloseRequested,
    Destroyed
  } kind;
  PhysicalSize size;          // Resized, ScaleFactorChanged, TextScaleChanged: the inner size
  double scale = 1.0;         // ScaleFactorChanged
  PhysicalPosition position;  // Moved
  bool focused = false;       // Focused
};
using WindowEventHandler = std::function<void(App& app, Window& window, const WindowEvent& ev)>;

class Window {
 public:
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  // After close() every operation answers closed_text(). Any thread.
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  std::string closed_text() const;

  Result<double> scale_factor() const;
  Result<PhysicalSize> inner_size() const;
  Result<PhysicalPosition> outer_position() const;
  // The frame's size (title bar and borders included). Backends that cannot
  // tell answer an error.
  Result<PhysicalSize> outer_size() const;
  Status set_inner_size(double w, double h);      // logical
  Status set_outer_position(double x, double y);  // logical
  Result<std::optional<Monitor>> current_monitor() const;
  Status set_title(const std::string& title);
  Result<std::string> title() const;
  Status show();
  Status hide();
  Status unminimize();
  Status minimize();
  Status set_focus();
  Status toggle_maximize();
  Result<bool> is_visible() const;
  Result<bool> is_minimized() const;
  Status close();

  // Installs the menu bar in the strip of the given height at the top of the
  // content area (webviews are placed below it by their own bounds).
  Status set_menu(const std::vector<MenuItem>& menu, double strip_height);

  Result<std::shared_ptr<Webview>> add_webview(WebviewOptions opts);
  // Main thread; empty once closed.
  std::vector<std::shared_ptr<Webview>> webviews() const;

 protected:
  explicit Window(std::string label) : label_(std::move(label)) {}
  // True for the call that closed it.
  bool mark_closed() { return !closed_.exchange(true, std::memory_order_acq_rel); }
  // What the backend does about a call off the main thread; `what` names it.
  virtual void require_main_thread(const char* what) const = 0;

  // Called open, on the main thread, with the arguments checked.
  virtual Result<double> scale_factor_impl() const = 0;
  virtual Result<PhysicalSize> inner_size_impl() const = 0;
  virtual Result<PhysicalPosition> outer_position_impl() const = 0;
  virtual Result<PhysicalSize> outer_size_impl() const = 0;
  virtual Status set_inner_size_impl(double w, double h) = 0;
  virtual Status set_outer_position_impl(double x, double y) = 0;
  virtual Result<std::optional<Monitor>> current_monitor_impl() const = 0;
  virtual Status set_title_impl(const std::string& title) = 0;
  virtual Result<std::string> title_impl() const = 0;
  virtual Status show_impl() = 0;
  virtual Status hide_impl() = 0;
  virtual Status unminimize_impl() = 0;
  virtual Status minimize_impl() = 0;
  virtual Status set_focus_impl() = 0;
  virtual Status toggle_maximize_impl() = 0;
  virtual Result<bool> is_visible_impl() const = 0;
  virtual Result<bool> is_minimized_impl() const = 0;
  virtual Status close_impl() = 0;
  virtual Status set_menu_impl(const std::vector<MenuItem>& menu, double strip_height) = 0;
  virtual Result<std::shared_ptr<Webview>> add_webview_impl(WebviewOptions opts) = 0;
  virtual std::vector<std::shared_ptr<Webview>> webviews_impl() const = 0;
  // The application the window belongs to; null once it has gone.
  virtual std::shared_ptr<App> owner() const = 0;

  // Open and on the main thread, or the error to answer.
  Status usable(const char* what) const;
  // What add_webview requires before a view is made, for a backend's other
  // ways to add one: a live loop, a free label, finite bounds. A zoom that
  // is no factor becomes 1.
  Status admit_webview(WebviewOptions& opts) const;

 private:
  const std::string label_;
  std::atomic<bool> closed_{false};
};

}  // namespace fw
