#pragma once
// The webview handle, and the addresses of the shell's own local pages.

#include "framework/json.h"
#include "framework/options.h"
#include "framework/result.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

enum class ImageFormat { Png, Jpeg };

// The public methods check once what every backend needs (the handle is
// open, the call is on the main thread, the arguments make sense) and then
// hand over to the backend's *_impl, which may take them as given.
class Webview {
 public:
  virtual ~Webview() = default;
  Webview(const Webview&) = delete;
  Webview& operator=(const Webview&) = delete;

  const std::string& label() const { return label_; }
  std::string window_label() const { return window_label_; }
  // After close() every operation is a no-op answering closed_text(). Any thread.
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  std::string closed_text() const;

  // The current address ("" when none or closed). Main thread; where the app
  // delivers events from any thread (App::delivers_from_any_thread), any
  // thread too, reading the address as the main thread last saw it change.
  std::string url() const;
  Status load(const std::string& url);
  Status reload();
  // Fire-and-forget script evaluation in the top frame's page world.
  Status eval(const std::string& script);
  // Evaluates and hands back the script's value as JSON (main thread). On a
  // closed view `done` is answered at once.
  void eval_with_result(const std::string& script, std::function<void(Result<Json>)> done);
  // The same in a script world of the shell's own: page scripts cannot reach
  // it, and whatever a page replaced in its own world (document methods,
  // prototypes, getters) this world still sees the engine's own. The DOM is
  // the page's.
  void eval_in_shell_world(const std::string& script, std::function<void(Result<Json>)> done);

  Result<Rect> bounds() const;
  Status set_bounds(const Rect& r);
  Status show();
  Status hide();
  bool visible() const;  // false once closed
  Status set_zoom(double factor);
  double zoom() const;  // 1 once closed
  // The scale the engine applies to every page on top of zoom(), for the
  // desktop's text size: a CSS pixel of the page takes zoom() × text_scale()
  // window points. Read anew each time, so a change of the desktop's
  // setting is followed. 1 once closed, or when the engine applies none.
  double text_scale() const;
  // zoom() × text_scale(): window points per CSS pixel of the page.
  double css_scale() const { return zoom() * text_scale(); }
  Status focus();
  Status close();
  // Whether the engine lets pages open windows from script without a user
  // gesture; an error when the backend has no such setting.
  Result<bool> script_windows() const;
  // Whether the engine paints this view's page on the CPU, without GL
  // compositing (WebviewOptions::cpu_painted, or no GL compositing at all).
  Result<bool> cpu_painting() const;
  // Installs the answer to the page's permission requests (null: refuse all).
  // A view with a handler may ask for capture devices at all.
  Status set_permission_handler(PermissionHandler handler);
  // The visible content as an encoded image (main thread; `done` runs later,
  // on the main thread, or at once on a closed view).
  void snapshot(ImageFormat format, std::function<void(Result<std::string>)> done);
  // PNG of the visible content.
  void snapshot(std::function<void(Result<std::string>)> done) {
    snapshot(ImageFormat::Png, std::move(done));
  }
  // The page printed to a PDF document (its bytes).
  void print_pdf(std::function<void(Result<std::string>)> done);

 protected:
  Webview(std::string label, std::string window_label)
      : label_(std::move(label)), window_label_(std::move(window_label)) {}
  // True for the call that closed it.
  bool mark_closed() { return !closed_.exchange(true, std::memory_order_acq_rel); }

  // The shell's own pages are the shell's alone to show: a navigation to the
  // local scheme passes only as the page the shell itself asked for (load(),
  // reload(), the view's first address) or from local content (its own
  // links). Web content never reaches one, nor a history entry of one. The
  // backends ask this before anything else decides (main thread).
  bool local_navigation_admitted(std::string_view url);
  // The shell asks for `url` itself: load(), reload(), or the view's first
  // address, which the backend loads itself.
  void shell_loads(const std::string& url);
  // What the backend does about a call off the main thread; `what` names it.
  virtual void require_main_thread(const char* what) const = 0;

  // Called open, on the main thread, with the arguments checked.
  virtual std::string url_impl() const = 0;  // its thread rule is the backend's
  virtual Status load_impl(const std::string& url) = 0;
  virtual Status reload_impl() = 0;
  virtual Status eval_impl(const std::string& script) = 0;
  virtual void eval_with_result_impl(const std::string& script,
                                     std::function<void(Result<Json>)> done) = 0;
  virtual void eval_in_shell_world_impl(const std::string& script,
                                        std::function<void(Result<Json>)> done) = 0;
  virtual Result<Rect> bounds_impl() const = 0;
  virtual Status set_bounds_impl(const Rect& r) = 0;
  virtual Status show_impl() = 0;
  virtual Status hide_impl() = 0;
  virtual bool visible_impl() const = 0;
  virtual Status set_zoom_impl(double factor) = 0;
  virtual double zoom_impl() const = 0;
  virtual double text_scale_impl() const = 0;
  virtual Status focus_impl() = 0;
  virtual Status close_impl() = 0;
  virtual Result<bool> script_windows_impl() const = 0;
  virtual Result<bool> cpu_painting_impl() const = 0;
  virtual Status set_permission_handler_impl(PermissionHandler handler) = 0;
  virtual void snapshot_impl(ImageFormat format, std::function<void(Result<std::string>)> done) = 0;
  virtual void print_pdf_impl(std::function<void(Result<std::string>)> done) = 0;

 private:
  // Open and on the main thread, or the error to answer.
  Status usable(const char* what) const;

  const std::string label_;
  const std::string window_label_;
  std::atomic<bool> closed_{false};
  std::string shell_local_;  // the local page the shell asked for, not yet begun (main thread)
};

// The embedded-content scheme and the address of a local page.
inline constexpr const char* kLocalScheme = "zav";
std::string local_url(std::string_view path);
// Whether an address is on the local scheme (any letter case).
bool local_address(std::string_view url);
// Whether `url` is one of `pages` (WebviewOptions::cpu_painted), each taken
// without query and fragment.
bool cpu_painted_page(const std::vector<std::string>& pages, std::string_view url);

}  // namespace fw
