#pragma once
// The headless window and webview: plain in-memory state behind the Window
// and Webview interfaces, plus what a test needs to look at (the stored menu,
// the events a page received, the scripts it was asked to run).
//
// Like the real ones they are main-thread objects; only closed() and the
// page-side records may be read from other threads.

#include "framework/platform.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fw {

class HeadlessApp;

// One host event as a page received it.
struct PageEvent {
  std::string name;
  Json payload;  // parsed from the text the page was handed
  std::vector<uint64_t> listener_ids;
  std::string page_url;      // the page's address when it arrived
  std::string payload_text;  // the JSON text exactly as handed over
  EventKind kind = EventKind::Message;
  std::string from;  // the webview whose call sent it; empty: the shell
};

// Plays the page's script engine: the value a script evaluates to.
using EvalResponder = std::function<Result<Json>(const std::string& script)>;
// Plays the renderer: the encoded bytes of a snapshot in the format asked.
using SnapshotResponder = std::function<Result<std::string>(ImageFormat format)>;
// Plays the printer: the PDF bytes of a print.
using PrintResponder = std::function<Result<std::string>()>;

class HeadlessWebview final : public Webview, public std::enable_shared_from_this<HeadlessWebview> {
 public:
  HeadlessWebview(std::weak_ptr<HeadlessApp> app, std::string window, WebviewOptions opts);

  // Plays the page asking leave for `kind`: the handler's answer, false
  // without one.
  bool request_permission(PermissionKind kind);

  // --- for tests
  const WebviewOptions& options() const { return opts_; }
  std::vector<PageEvent> events() const;
  std::vector<std::string> evals() const;
  void set_eval_responder(EvalResponder fn);
  std::vector<std::string> shell_world_evals() const;
  // Plays the shell's own world, where the page's replacements do not reach.
  void set_shell_world_responder(EvalResponder fn);
  void set_snapshot_responder(SnapshotResponder fn);
  void set_print_responder(PrintResponder fn);
  // Every load the view ran (its handler allowed), oldest first: the address
  // and the kind (a reload, a form's submission, a fresh load).
  struct Load {
    std::string url;
    bool user_gesture = false;
    NavigationType type = NavigationType::Other;
  };
  std::vector<Load> loads() const;
  // Pages committed so far in this webview (each navigation makes a new page).
  uint64_t page_generation() const { return generation_.load(std::memory_order_acquire); }
  int focus_count() const { return focus_count_; }
  // Plays the engine's scale for the desktop's text size (text_scale()).
  void set_text_scale(double s) { text_scale_ = s; }
  // Plays a view whose geometry cannot be read: bounds() answers an error.
  void set_bounds_unreadable(bool on) { bounds_unreadable_ = on; }

 protected:
  // GTK misbehaves off its thread: here such a call ends the test at once.
  void require_main_thread(const char* what) const override;
  std::string url_impl() const override;
  // Loads happen later, on the main loop, as in a real engine: url() changes
  // when the queued load starts.
  Status load_impl(const std::string& url) override;
  Status reload_impl() override;
  // The script is recorded at once; the eval responder answers it on the
  // main loop (without one, every script evaluates to null).
  Status eval_impl(const std::string& script) override;
  void eval_with_result_impl(const std::string& script,
                             std::function<void(Result<Json>)> done) override;
  // Answered by the shell-world responder when one is set, else by the eval
  // responder; recorded apart from the page's scripts.
  void eval_in_shell_world_impl(const std::string& script,
                                std::function<void(Result<Json>)> done) override;
  Result<Rect> bounds_impl() const override;
  Status set_bounds_impl(const Rect& r) override;
  Status show_impl() override;
  Status hide_impl() override;
  bool visible_impl() const override { return visible_; }
  Status set_zoom_impl(double factor) override;
  double zoom_impl() const override { return zoom_; }
  double text_scale_impl() const override { return text_scale_; }
  // Headless views have no engine settings.
  Result<bool> script_windows_impl() const override { return err("no configuration"); }
  // No engine paints here: the page shown decides, as it does for a real view.
  Result<bool> cpu_painting_impl() const override {
    return cpu_painted_page(opts_.cpu_painted, url_);
  }
  Status set_permission_handler_impl(PermissionHandler handler) override;
  // Also moves the window's keyboard focus to this view (HeadlessInput).
  Status focus_impl() override;
  Status close_impl() override;
  // Without a snapshot responder: a 1×1 transparent PNG, or a 1×1 white JPEG.
  void snapshot_impl(ImageFormat format, std::function<void(Result<std::string>)> done) override;
  // Without a print responder: an error, as no page is rendered.
  void print_pdf_impl(std::function<void(Result<std::string>)> done) override;

 private:
  friend class HeadlessApp;
  void record_event(PageEvent ev);
  void evaluate(const std::string& script, bool shell_world,
                std::function<void(Result<Json>)> done);

  std::weak_ptr<HeadlessApp> app_;
  WebviewOptions opts_;
  std::string url_;
  Rect bounds_;
  bool visible_ = true;
  double zoom_ = 1.0;
  double text_scale_ = 1.0;
  int focus_count_ = 0;
  bool bounds_unreadable_ = false;
  PermissionHandler permissions_;
  std::atomic<uint64_t> generation_{0};

  mutable std::mutex rec_mu_;  // the page-side records below
  std::vector<PageEvent> events_;
  std::vector<std::string> evals_;
  std::vector<std::string> shell_world_evals_;
  std::vector<Load> loads_;
  EvalResponder eval_responder_;
  EvalResponder shell_world_responder_;
  SnapshotResponder snapshot_responder_;
  PrintResponder print_responder_;
};

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(std::weak_ptr<HeadlessApp> app, WindowOptions opts);

  // --- for tests
  const WindowOptions& options() const { return opts_; }
  // The monitor the window is on (default: one 1920×1080 monitor at scale 1);
  // none plays a window on no monitor.
  void set_monitor(std::optional<Monitor> m) { monitor_ = std::move(m); }
  // Plays a window frame of that physical size; none: the inner size again.
  void set_outer_size(std::optional<PhysicalSize> s) { outer_size_ = s; }
  // Ignored unless positive and finite.
  void set_scale_factor(double s) {
    if (s > 0 && s < 1e6) scale_ = s;
  }
  const std::vector<MenuItem>& menu() const { return menu_; }
  double menu_strip_height() const { return strip_height_; }
  bool maximized() const { return maximized_; }
  bool focused() const { return focused_; }
  // Logical inner size and outer position.
  double width() const { return width_; }
  double height() const { return height_; }
  double x() const { return x_; }
  double y() const { return y_; }

 protected:
  void require_main_thread(const char* what) const override;
  Result<double> scale_factor_impl() const override { return scale_; }
  Result<PhysicalSize> inner_size_impl() const override;
  // No decorations in memory: the outer size is the inner one, unless a
  // test set a frame size of its own.
  Result<PhysicalSize> outer_size_impl() const override {
    if (!outer_size_) return inner_size_impl();
    return *outer_size_;
  }
  Result<PhysicalPosition> outer_position_impl() const override;
  Status set_inner_size_impl(double w, double h) override;
  Status set_outer_position_impl(double x, double y) override;
  Result<std::optional<Monitor>> current_monitor_impl() const override { return monitor_; }
  Status set_title_impl(const std::string& title) override;
  Result<std::string> title_impl() const override { return title_; }
  Status show_impl() override;
  Status hide_impl() override;
  Status unminimize_impl() override;
  Status minimize_impl() override;
  Status set_focus_impl() override;
  Status toggle_maximize_impl() override;
  Result<bool> is_visible_impl() const override { return visible_; }
  Result<bool> is_minimized_impl() const override { return minimized_; }
  // Closes its webviews, then the window, then reports Destroyed.
  Status close_impl() override;
  Status set_menu_impl(const std::vector<MenuItem>& menu, double strip_height) override;
  Result<std::shared_ptr<Webview>> add_webview_impl(WebviewOptions opts) override;
  std::vector<std::shared_ptr<Webview>> webviews_impl() const override;
  std::shared_ptr<App> owner() const override;

 private:
  friend class HeadlessApp;
  // Closes without reporting Destroyed (the caller reports it).
  void close_quietly();

  std::weak_ptr<HeadlessApp> app_;
  WindowOptions opts_;
  std::string title_;
  double width_, height_, x_ = 0, y_ = 0;
  double scale_ = 1.0;
  std::optional<PhysicalSize> outer_size_;
  std::optional<Monitor> monitor_;
  bool visible_, minimized_ = false, maximized_ = false, focused_ = false;
  std::vector<MenuItem> menu_;
  double strip_height_ = 0;
  std::vector<std::shared_ptr<HeadlessWebview>> views_;
};

}  // namespace fw
