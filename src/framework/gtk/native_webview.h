#pragma once
// A WebKitWebView placed in its window's GtkLayout. Each view has its own
// WebKitUserContentManager and WebKitSettings (so a message names its view
// and a per-view preference stays per view) and shares the app's web context.
//
// Main-thread object. close() drops the view from the registry at once and
// destroys the widget from an idle callback, so a view may close itself from
// inside its own callback; signal thunks hold a strong reference meanwhile.

#include "framework/glib_ptr.h"
#include "framework/gtk/bridge_host.h"
#include "framework/platform.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fw::gtk {

class GtkApp;
class NativeWindow;

class NativeWebview final : public Webview, public std::enable_shared_from_this<NativeWebview> {
 public:
  NativeWebview(std::weak_ptr<GtkApp> app, std::weak_ptr<NativeWindow> window,
                std::string window_label, WebviewOptions opts, WebKitWebContext* context,
                WebKitWebView* related);
  ~NativeWebview() override;
  NativeWebview(const NativeWebview&) = delete;
  NativeWebview& operator=(const NativeWebview&) = delete;

  // Connects the signals (once owned by a shared_ptr).
  void start();

  WebKitWebView* view() const { return view_.get(); }
  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  // A page's new window: shown on ready-to-show, and closed with its window
  // when the page calls window.close(). A window built without a position
  // of its own takes the one the page asked for then.
  void mark_stand_in(bool show_window_when_ready, bool take_page_position) {
    stand_in_ = true;
    show_when_ready_ = show_window_when_ready;
    take_page_position_ = take_page_position;
  }
  bool has_download_handler() const { return static_cast<bool>(opts_.on_download); }
  // Hands a download report to the handler; false when refused or absent.
  bool report_download(DownloadEvent& ev);
  // The page API's channels to the view's page (main thread).
  BridgeChannels& channels() { return channels_; }
  // Sends a host event to the page (any thread); a state replaces its
  // unsent older one. `from` as App::emit has it.
  void send_event(const std::string& name, const std::string& payload_json,
                  const std::vector<uint64_t>& ids, EventKind kind, const std::string& from);
  // The view's page is gone with its web process (listeners forgotten).
  void page_gone();
  // Closes without telling the window (the window is going itself).
  void close_for_window();

 protected:
  void require_main_thread(const char* what) const override;
  std::string url_impl() const override;
  Status load_impl(const std::string& url) override;
  Status reload_impl() override;
  Status eval_impl(const std::string& script) override;
  void eval_with_result_impl(const std::string& script,
                             std::function<void(Result<Json>)> done) override;
  void eval_in_shell_world_impl(const std::string& script,
                                std::function<void(Result<Json>)> done) override;
  Result<Rect> bounds_impl() const override;
  Status set_bounds_impl(const Rect& r) override;
  Status show_impl() override;
  Status hide_impl() override;
  bool visible_impl() const override;
  Status set_zoom_impl(double factor) override;
  double zoom_impl() const override;
  double text_scale_impl() const override;
  Result<bool> script_windows_impl() const override;
  Result<bool> cpu_painting_impl() const override;
  Status set_permission_handler_impl(PermissionHandler handler) override;
  Status focus_impl() override;
  Status close_impl() override;
  void snapshot_impl(ImageFormat format, std::function<void(Result<std::string>)> done) override;
  void print_pdf_impl(std::function<void(Result<std::string>)> done) override;

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self) noexcept;
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self) noexcept;
  static void on_ready_to_show(WebKitWebView*, gpointer self) noexcept;
  static void on_close(WebKitWebView*, gpointer self) noexcept;
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self) noexcept;
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self) noexcept;
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self) noexcept;
  static void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer self) noexcept;
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*,
                                        gpointer self) noexcept;
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self) noexcept;

  // `world`: null for the page's own.
  void evaluate(const std::string& script, const char* world,
                std::function<void(Result<Json>)> done);
  // The HTTP status of the main resource's answer, 0 when there is none.
  int main_status() const;
  void teardown();
  bool decide_navigation(WebKitNavigationPolicyDecision* decision);
  GtkWidget* create_stand_in(WebKitNavigationAction* action);
  void page_load(PageLoadStage stage, const std::string& url, const std::string& error = {},
                 int http_status = 0);
  // The engine's painting for the page at `url`: on the CPU for one of
  // opts_.cpu_painted, the engine's default for any other.
  void paint_for(const std::string& url);

  std::weak_ptr<GtkApp> app_;
  std::weak_ptr<NativeWindow> window_;
  WebviewOptions opts_;  // callbacks and the first address; bounds/zoom live in GTK
  PermissionHandler permissions_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitSettings> settings_;
  WebKitHardwareAccelerationPolicy default_paint_ = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  GObjectPtr<WebKitWebView> view_;
  std::vector<SignalConnection> signals_;
  BridgeChannels channels_;
  mutable std::mutex uri_mu_;
  std::string uri_;       // WebKit's as the main thread last saw it change
  bool related_ = false;  // made for a page's new window: WebKit loads it
  bool stand_in_ = false;
  bool show_when_ready_ = false;
  bool take_page_position_ = false;
  bool load_failed_ = false;
  // The target name of the last new-window navigation, for the `create` after it.
  std::string pending_frame_name_;
  std::string pending_frame_url_;  // the current load reported Failed: no Finished after it
};

}  // namespace fw::gtk
