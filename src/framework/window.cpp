/*
 * Does for windows what the webview gate does for views: an operation passes usable(), has its
 * numbers checked where it takes them, and reaches the backend's *_impl only then. Adding a
 * webview takes a second step, admit_webview(), which consults the owning app and may adjust the
 * options before the backend receives them. webviews() has no way to return an error, so it
 * answers a closed window with an empty list.
 */
#include "framework/platform.h"

#include <cmath>

namespace fw {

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
  // Only NaN and infinity are refused; negative coordinates pass, as a monitor left of the main
  // one can need them.
  if (!std::isfinite(x) || !std::isfinite(y)) return err("bad position for window " + label_);
  return set_outer_position_impl(x, y);
}

// Callers have two layers to test: an unusable window is an error, while an empty optional is a
// successful answer without a monitor.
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

// The label must be free across the whole app, not just in this window, and nothing here reserves
// it, so the view has to be made before another request for that label is admitted. The closed and
// thread checks are left to the caller, as add_webview() does with usable(). Holding the
// shared_ptr keeps the app alive through the checks.
Status Window::admit_webview(WebviewOptions& opts) const {
  auto app = owner();
  if (!app || app->loop_ended()) return loop_ended_error();
  if (opts.label.empty()) return err("a webview needs a label");
  if (app->webview(opts.label)) return err("a webview labelled " + opts.label + " already exists");
  if (!finite_rect(opts.bounds)) return err("bad bounds for webview " + opts.label);
  // Repaired where Webview::set_zoom() would refuse: 0, -2 or NaN becomes 1.0, and 1.25 stays.
  if (!std::isfinite(opts.zoom) || opts.zoom <= 0) opts.zoom = 1.0;
  return {};
}

Result<std::shared_ptr<Webview>> Window::add_webview(WebviewOptions opts) {
  if (auto s = usable("Window::add_webview"); !s) return err(s.error());
  // Must run before the move below, because it may rewrite opts.zoom in the copy the backend gets.
  if (auto s = admit_webview(opts); !s) return err(s.error());
  return add_webview_impl(std::move(opts));
}

std::vector<std::shared_ptr<Webview>> Window::webviews() const {
  // The thread check comes before the closed test, the reverse of usable(), so a call off the main
  // thread meets the backend's rule even on a closed window.
  require_main_thread("Window::webviews");
  if (closed()) return {};
  return webviews_impl();
}

}  // namespace fw
