#include "framework/gtk/native_webview.h"

#include "framework/gtk/print_pdf.h"

#include "framework/descriptors.h"
#include "framework/gtk/bridge_host.h"
#include "framework/gtk/gtk_app.h"
#include "framework/gtk/main_thread.h"
#include "framework/gtk/native_window.h"
#include "framework/protocol.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <cmath>

namespace fw::gtk {
namespace {

int to_px(double v) { return static_cast<int>(std::lround(v)); }

NavigationType navigation_type(WebKitNavigationType t) {
  switch (t) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationType::Link;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return NavigationType::FormSubmit;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NavigationType::FormResubmit;
    default:
      return NavigationType::Other;
  }
}

const char* termination_text(WebKitWebProcessTerminationReason r) {
  switch (r) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded the memory limit";
    default:
      return "terminated";
  }
}

std::shared_ptr<NativeWebview> locked(gpointer self) {
  auto v = static_cast<NativeWebview*>(self)->weak_from_this().lock();
  return v && !v->closed() ? v : nullptr;
}

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (!headers) return false;
  char* disposition = nullptr;
  GHashTable* params = nullptr;
  if (!soup_message_headers_get_content_disposition(headers, &disposition, &params)) return false;
  bool attachment = disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  if (params) g_hash_table_destroy(params);
  return attachment;
}

// A closed view's objects, destroyed from an idle callback: the view may be
// closing from inside one of its own signal emissions.
struct Doomed {
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitUserContentManager> content;
  GObjectPtr<WebKitSettings> settings;
};

// WebKitGTK (GTK 3) parents a text view of its own to every view, for the
// key bindings; the view's destroy reaches only its public children, so that
// one stays parented to the dead view and keeps its buffer, layout and
// handlers for good. Removed first, it goes with its view. A hidden, closing
// view gets no key events that would need it.
void remove_key_binding_child(WebKitWebView* view) {
  std::vector<GtkWidget*> internal;
  gtk_container_forall(
      GTK_CONTAINER(view),
      [](GtkWidget* child, gpointer out) {
        if (GTK_IS_TEXT_VIEW(child)) static_cast<std::vector<GtkWidget*>*>(out)->push_back(child);
      },
      &internal);
  for (GtkWidget* child : internal) gtk_container_remove(GTK_CONTAINER(view), child);
}

void destroy_when_idle(std::unique_ptr<Doomed> doomed) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) noexcept -> gboolean {
        guarded("webview destroy", [&] {
          auto* d = static_cast<Doomed*>(p);
          if (!d->view) return;
          remove_key_binding_child(d->view.get());
          gtk_widget_destroy(GTK_WIDGET(d->view.get()));
        });
        return G_SOURCE_REMOVE;
      },
      doomed.release(),
      [](gpointer p) noexcept {
        guarded("webview release", [&] { delete static_cast<Doomed*>(p); });
      });
}

// The shell's own script world: WebKit makes it in the page's web process at
// the first evaluation that names it. No page API is defined there.
constexpr const char* kShellWorld = "zav-shell";

struct EvalJob {
  std::function<void(Result<Json>)> done;
};

void on_eval_done(GObject* source, GAsyncResult* res, gpointer data) noexcept {
  std::unique_ptr<EvalJob> job(static_cast<EvalJob*>(data));
  guarded("eval result", [&] {
    GUniquePtr<GError> error;
    auto value = GObjectPtr<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, out_ptr(error)));
    Result<Json> out = Json(nullptr);
    if (!value) {
      out = err(error ? error->message : "the script failed");
    } else if (!jsc_value_is_undefined(value.get())) {
      GUniquePtr<char> text(jsc_value_to_json(value.get(), 0));
      if (text) out = parse_json(text.get()).value_or(Json(nullptr));
    }
    job->done(std::move(out));
  });
}

struct SnapshotJob {
  ImageFormat format;
  std::function<void(Result<std::string>)> done;
};

cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The surface as PNG (cairo's own writer) or JPEG (through a pixbuf).
Result<std::string> encode_surface(cairo_surface_t* surface, ImageFormat format) {
  if (format == ImageFormat::Png) {
    std::string png;
    cairo_status_t st = cairo_surface_write_to_png_stream(surface, append_png, &png);
    if (st != CAIRO_STATUS_SUCCESS)
      return err(std::string("the snapshot failed: ") + cairo_status_to_string(st));
    return png;
  }
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  if (w <= 0 || h <= 0) return err("the snapshot is empty");
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_surface(surface, 0, 0, w, h));
  if (!pixbuf) return err("the snapshot could not be turned into an image");
  gchar* buffer = nullptr;
  gsize size = 0;
  GUniquePtr<GError> error;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "jpeg", out_ptr(error), nullptr))
    return err(std::string("the JPEG encoding failed: ") +
               (error ? error->message : "no reason given"));
  std::string jpeg(buffer, size);
  g_free(buffer);
  return jpeg;
}

void on_snapshot_done(GObject* source, GAsyncResult* res, gpointer data) noexcept {
  std::unique_ptr<SnapshotJob> job(static_cast<SnapshotJob*>(data));
  guarded("snapshot result", [&] {
    GUniquePtr<GError> error;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, out_ptr(error));
    if (!surface) {
      job->done(err(error ? error->message : "the snapshot failed"));
      return;
    }
    Result<std::string> image = encode_surface(surface, job->format);
    cairo_surface_destroy(surface);
    job->done(std::move(image));
  });
}

}  // namespace

// ---------------------------------------------------------------- life

NativeWebview::NativeWebview(std::weak_ptr<GtkApp> app, std::weak_ptr<NativeWindow> window,
                             std::string window_label, WebviewOptions opts,
                             WebKitWebContext* context, WebKitWebView* related)
    : Webview(opts.label, std::move(window_label)),
      app_(std::move(app)),
      window_(std::move(window)),
      opts_(std::move(opts)) {
  ZAV_ASSERT_GTK_THREAD();
  content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // Page scripts are for web pages: a local file shown in a view runs none.
  static const gchar* const kNoLocalFiles[] = {"file:///*", nullptr};
  for (const auto& s : opts_.init_scripts) {
    WebKitUserScript* script = webkit_user_script_new(
        s.source.c_str(),
        s.all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, kNoLocalFiles);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
  }
  opts_.init_scripts.clear();  // the content manager holds them now

  settings_ = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  if (opts_.user_agent) webkit_settings_set_user_agent(settings_.get(), opts_.user_agent->c_str());
  if (opts_.script_windows)
    webkit_settings_set_javascript_can_open_windows_automatically(settings_.get(), TRUE);
  // No document is kept for Back and Forward: one brought back from that
  // cache would keep the page API of its first life, whose channel its
  // successor took over. Going back loads the page anew, with its scripts.
  webkit_settings_set_enable_page_cache(settings_.get(), FALSE);
  default_paint_ = webkit_settings_get_hardware_acceleration_policy(settings_.get());
  paint_for(opts_.url);

  // A related view shares the opener's web process (the page's new window
  // object works) but keeps content manager and settings of its own.
  gpointer widget =
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                             content_.get(), "settings", settings_.get(), nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                             content_.get(), "settings", settings_.get(), nullptr);
  view_ = GObjectPtr<WebKitWebView>::sink(WEBKIT_WEB_VIEW(widget));
  webkit_web_view_set_zoom_level(view_.get(), opts_.zoom);
  related_ = related != nullptr;
}

NativeWebview::~NativeWebview() {
  signals_.clear();
  if (view_) {
    // Never closed (its window or the app went without it): release now.
    auto doomed = std::make_unique<Doomed>(
        Doomed{std::move(view_), std::move(content_), std::move(settings_)});
    destroy_when_idle(std::move(doomed));
  }
}

void NativeWebview::start() {
  gpointer self = this;
  gpointer v = view_.get();
  signals_.push_back(connect_signal(v, "decide-policy", G_CALLBACK(on_decide_policy), self));
  signals_.push_back(connect_signal(v, "create", G_CALLBACK(on_create), self));
  signals_.push_back(connect_signal(v, "ready-to-show", G_CALLBACK(on_ready_to_show), self));
  signals_.push_back(connect_signal(v, "close", G_CALLBACK(on_close), self));
  signals_.push_back(connect_signal(v, "load-changed", G_CALLBACK(on_load_changed), self));
  signals_.push_back(connect_signal(v, "load-failed", G_CALLBACK(on_load_failed), self));
  signals_.push_back(connect_signal(v, "user-message-received", G_CALLBACK(on_user_message), self));
  signals_.push_back(connect_signal(v, "notify::uri", G_CALLBACK(on_uri_changed), self));
  signals_.push_back(
      connect_signal(v, "web-process-terminated", G_CALLBACK(on_web_process_terminated), self));
  signals_.push_back(
      connect_signal(v, "permission-request", G_CALLBACK(on_permission_request), self));
  if (opts_.visible) gtk_widget_show(widget());
  // A related view loads what its opener's page asked for by itself.
  if (!related_ && !opts_.url.empty()) {
    shell_loads(opts_.url);
    webkit_web_view_load_uri(view_.get(), opts_.url.c_str());
  }
}

void NativeWebview::require_main_thread(const char*) const { ZAV_ASSERT_GTK_THREAD(); }

void NativeWebview::teardown() {
  mark_closed();
  signals_.clear();
  channels_.close_all();
  if (auto app = app_.lock()) app->webview_gone(*this);
  gtk_widget_hide(widget());
  // Now, not only when idle: a window GTK destroys takes the view with it
  // before that.
  remove_key_binding_child(view_.get());
  destroy_when_idle(std::make_unique<Doomed>(
      Doomed{std::move(view_), std::move(content_), std::move(settings_)}));
}

Status NativeWebview::close_impl() {
  auto keep = shared_from_this();
  if (auto w = window_.lock()) w->forget_view(this);
  teardown();
  return {};
}

void NativeWebview::close_for_window() {
  if (closed()) return;
  auto keep = shared_from_this();
  teardown();
}

void NativeWebview::page_gone() {
  if (auto app = app_.lock()) AppBackend::forget_listeners(*app, label());
}

// ---------------------------------------------------------------- page

std::string NativeWebview::url_impl() const {
  std::lock_guard lk(uri_mu_);
  return uri_;
}

Status NativeWebview::load_impl(const std::string& url) {
  if (auto room = descriptors_for("load a page", kPageDescriptors); !room) return room;
  webkit_web_view_load_uri(view_.get(), url.c_str());
  return {};
}

Status NativeWebview::reload_impl() {
  if (auto room = descriptors_for("load a page", kPageDescriptors); !room) return room;
  webkit_web_view_reload(view_.get());
  return {};
}

Status NativeWebview::eval_impl(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_.get(), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return {};
}

void NativeWebview::eval_with_result_impl(const std::string& script,
                                          std::function<void(Result<Json>)> done) {
  evaluate(script, nullptr, std::move(done));
}

void NativeWebview::eval_in_shell_world_impl(const std::string& script,
                                             std::function<void(Result<Json>)> done) {
  evaluate(script, kShellWorld, std::move(done));
}

void NativeWebview::evaluate(const std::string& script, const char* world,
                             std::function<void(Result<Json>)> done) {
  webkit_web_view_evaluate_javascript(
      view_.get(), script.data(), static_cast<gssize>(script.size()), world, nullptr, nullptr,
      on_eval_done, std::make_unique<EvalJob>(EvalJob{std::move(done)}).release());
}

void NativeWebview::snapshot_impl(ImageFormat format,
                                  std::function<void(Result<std::string>)> done) {
  webkit_web_view_get_snapshot(
      view_.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      on_snapshot_done,
      std::make_unique<SnapshotJob>(SnapshotJob{format, std::move(done)}).release());
}

void NativeWebview::print_pdf_impl(std::function<void(Result<std::string>)> done) {
  print_to_pdf(view_.get(), std::move(done));
}

int NativeWebview::main_status() const {
  WebKitWebResource* main = webkit_web_view_get_main_resource(view_.get());
  WebKitURIResponse* response = main ? webkit_web_resource_get_response(main) : nullptr;
  if (!response) return 0;
  // Only a web answer has a status; a local scheme's handler may make one up.
  const char* uri = webkit_uri_response_get_uri(response);
  const std::string_view address = uri ? uri : "";
  if (!address.starts_with("http://") && !address.starts_with("https://")) return 0;
  return static_cast<int>(webkit_uri_response_get_status_code(response));
}

void NativeWebview::send_event(const std::string& name, const std::string& payload_json,
                               const std::vector<uint64_t>& ids, EventKind kind,
                               const std::string& from) {
  if (closed()) return;
  send_bridge_event(channels_, label(), name, payload_json, ids, kind, from);
}

// ---------------------------------------------------------------- geometry

Result<Rect> NativeWebview::bounds_impl() const {
  int x = 0, y = 0, w = -1, h = -1;
  if (GtkWidget* parent = gtk_widget_get_parent(widget()))
    gtk_container_child_get(GTK_CONTAINER(parent), widget(), "x", &x, "y", &y, nullptr);
  gtk_widget_get_size_request(widget(), &w, &h);
  return Rect{double(x), double(y), double(std::max(w, 0)), double(std::max(h, 0))};
}

Status NativeWebview::set_bounds_impl(const Rect& r) {
  GtkWidget* parent = gtk_widget_get_parent(widget());
  if (GTK_IS_LAYOUT(parent)) gtk_layout_move(GTK_LAYOUT(parent), widget(), to_px(r.x), to_px(r.y));
  gtk_widget_set_size_request(widget(), to_px(r.w), to_px(r.h));
  return {};
}

Status NativeWebview::show_impl() {
  gtk_widget_show(widget());
  return {};
}

Status NativeWebview::hide_impl() {
  gtk_widget_hide(widget());
  return {};
}

bool NativeWebview::visible_impl() const { return gtk_widget_get_visible(widget()); }

Status NativeWebview::set_zoom_impl(double factor) {
  webkit_web_view_set_zoom_level(view_.get(), factor);
  return {};
}

double NativeWebview::zoom_impl() const { return webkit_web_view_get_zoom_level(view_.get()); }

double NativeWebview::text_scale_impl() const {
  // WebKitGTK zooms every page by the screen's font resolution against
  // 96 dpi (GDK_DPI_SCALE, the desktop's Xft/DPI) and leaves that out of the
  // zoom level it reports; the resolution is the one GDK gives the view.
  GdkScreen* screen = gtk_widget_get_screen(widget());
  const double dpi = screen ? gdk_screen_get_resolution(screen) : -1.0;
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

Status NativeWebview::set_permission_handler_impl(PermissionHandler handler) {
  webkit_settings_set_enable_media_stream(settings_.get(), handler ? TRUE : FALSE);
  permissions_ = std::move(handler);
  return {};
}

namespace {

PermissionKind permission_kind(WebKitPermissionRequest* r) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(r)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(r);
    if (webkit_user_media_permission_is_for_display_device(media)) return PermissionKind::Other;
    if (webkit_user_media_permission_is_for_video_device(media)) return PermissionKind::Camera;
    if (webkit_user_media_permission_is_for_audio_device(media)) return PermissionKind::Microphone;
    return PermissionKind::Other;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(r)) return PermissionKind::Geolocation;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(r)) return PermissionKind::Notifications;
  return PermissionKind::Other;
}

}  // namespace

// Every request is decided here, so WebKit never falls back to a prompt.
gboolean NativeWebview::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                              gpointer self) noexcept {
  auto* v = static_cast<NativeWebview*>(self);
  bool allow = false;
  try {
    if (!v->closed() && v->permissions_) {
      PermissionRequest req{permission_kind(request), v->url()};
      allow = v->permissions_(*v, req);
    }
  } catch (...) {
    allow = false;
  }
  if (allow)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

Result<bool> NativeWebview::script_windows_impl() const {
  WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
  if (!settings) return err("no preferences");
  return webkit_settings_get_javascript_can_open_windows_automatically(settings) != FALSE;
}

Result<bool> NativeWebview::cpu_painting_impl() const {
  WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
  if (!settings) return err("no preferences");
  return webkit_settings_get_hardware_acceleration_policy(settings) ==
         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

void NativeWebview::paint_for(const std::string& url) {
  const auto policy = cpu_painted_page(opts_.cpu_painted, url)
                          ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                          : default_paint_;
  // Set only on a change: each setting is sent to the web process anew.
  // WebKit keeps NEVER where it cannot composite at all.
  if (webkit_settings_get_hardware_acceleration_policy(settings_.get()) != policy)
    webkit_settings_set_hardware_acceleration_policy(settings_.get(), policy);
}

Status NativeWebview::focus_impl() {
  gtk_widget_grab_focus(widget());
  return {};
}

// ---------------------------------------------------------------- callbacks

bool NativeWebview::report_download(DownloadEvent& ev) {
  if (!opts_.on_download) return false;
  return guarded<bool>("download handler", false, [&] { return opts_.on_download(*this, ev); });
}

void NativeWebview::page_load(PageLoadStage stage, const std::string& url, const std::string& error,
                              int http_status) {
  if (!opts_.on_page_load) return;
  PageLoadEvent ev{stage, url, error, http_status};
  guarded("page-load handler", [&] { opts_.on_page_load(*this, ev); });
}

bool NativeWebview::decide_navigation(WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  NavigationRequest req;
  // WebKit's own text, kept by the decision: not copied here.
  req.url = uri ? std::string_view(uri) : std::string_view();
  // WebKitGTK's policy API does not say which frame navigates; child-frame
  // navigations reach the handler as well and are reported like the top's.
  req.main_frame = true;
  req.user_gesture = webkit_navigation_action_is_user_gesture(action);
  req.type = navigation_type(webkit_navigation_action_get_navigation_type(action));
  if (!local_navigation_admitted(req.url)) return false;
  if (!opts_.on_navigation) return true;
  // A handler that throws refuses: the navigation it could not judge stays out.
  return guarded<bool>("navigation handler", false,
                       [&] { return opts_.on_navigation(*this, req); });
}

namespace {

// Same scheme and host: a page WebKit keeps in the web process it has.
bool same_site(const char* a, const std::string& b) {
  GUniquePtr<GUri> ua(g_uri_parse(a, G_URI_FLAGS_NONE, nullptr));
  GUniquePtr<GUri> ub(g_uri_parse(b.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!ua || !ub) return false;
  const char* ha = g_uri_get_host(ua.get());
  const char* hb = g_uri_get_host(ub.get());
  return g_ascii_strcasecmp(g_uri_get_scheme(ua.get()), g_uri_get_scheme(ub.get())) == 0 &&
         g_ascii_strcasecmp(ha ? ha : "", hb ? hb : "") == 0;
}

}  // namespace

gboolean NativeWebview::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer p) noexcept {
  return guarded<gboolean>("decide-policy", FALSE, [&]() -> gboolean {
    auto self = locked(p);
    if (!self) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      // Another site's page may need a web process of its own, and WebKit
      // ends the process when it cannot start one: the page stays. The
      // address is asked for only then: WebKit converts all of it at each
      // ask, and a page's data: address may be page-sized.
      if (auto room = descriptors_for("load a page", kPageDescriptors); !room) {
        WebKitURIRequest* request = webkit_navigation_action_get_request(
            webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        const char* to = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (!same_site(to ? to : "", self->url())) {
          std::fprintf(stderr, "zav-desktop: a navigation of %s was refused: %s\n",
                       self->label().c_str(), room.error().c_str());
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      if (self->decide_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision)))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // `create` follows with an action that has lost the target's name.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* name = webkit_navigation_action_get_frame_name(action);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      self->pending_frame_name_ = name ? name : "";
      self->pending_frame_url_ = uri ? uri : "";
      return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (is_attachment(webkit_response_policy_decision_get_response(rd)) ||
          !webkit_response_policy_decision_is_mime_type_supported(rd)) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
    }
    return FALSE;
  });
}

GtkWidget* NativeWebview::create_stand_in(WebKitNavigationAction* action) {
  auto app = app_.lock();
  if (!app || !opts_.on_new_window) return nullptr;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // No web page opens the shell's own pages, whatever a handler would do.
  if (!local_navigation_admitted(uri ? uri : "")) return nullptr;
  const char* frame = webkit_navigation_action_get_frame_name(action);
  // WebKitGTK sets the page's features on the new view after `create`.
  NewWindowRequest req{uri ? uri : "",
                       frame ? frame : "",
                       webkit_navigation_action_is_user_gesture(action) != 0,
                       {},
                       nullptr};
  // A link's target name comes from the new-window decision before this;
  // window.open(url, name) reaches WebKitGTK's API without its name.
  if (req.frame_name.empty() && req.url == pending_frame_url_) req.frame_name = pending_frame_name_;
  pending_frame_name_.clear();
  pending_frame_url_.clear();

  // Built inside the handler's call; a copy of `build` kept past it builds
  // nothing.
  struct Built {
    bool open = true;
    std::shared_ptr<NativeWindow> window;
    std::shared_ptr<NativeWebview> view;
    bool show = false;
    bool take_page_position = false;
  };
  auto built = std::make_shared<Built>();
  std::weak_ptr<GtkApp> weak_app = app;
  GObjectPtr<WebKitWebView> opener = GObjectPtr<WebKitWebView>::retain(view_.get());
  req.build = [built, weak_app, opener](const WindowOptions& window,
                                        const WebviewOptions& webview) -> Status {
    if (!built->open) return err("the new-window request has been answered");
    if (built->view) return err("the page's new window is built already");
    auto a = weak_app.lock();
    if (!a) return err(loop_ended_text());
    WindowOptions wo = window;
    wo.visible = false;  // shown, if at all, when the page is ready to show
    auto made = a->create_window(wo);
    if (!made) return err(made.error());
    auto win = std::static_pointer_cast<NativeWindow>(*made);
    auto v = win->add_related_webview(NewWindowRequest::built_view(wo, webview), opener.get());
    if (!v) {
      (void)win->close_now();
      return err(v.error());
    }
    built->window = win;
    built->view = *v;
    built->show = window.visible;
    built->take_page_position = !window.position;
    return {};
  };
  NewWindowDecision decision =
      guarded<NewWindowDecision>("new-window handler", NewWindowDecision::deny(),
                                 [&] { return opts_.on_new_window(*this, req); });
  built->open = false;
  if (decision.kind == NewWindowDecision::Kind::Deny || !built->view) {
    if (built->window) (void)built->window->close_now();
    if (decision.kind == NewWindowDecision::Kind::StandIn)
      std::fprintf(stderr, "zav-desktop: a stand-in answer without a built window\n");
    return nullptr;
  }
  built->view->mark_stand_in(built->show, built->take_page_position);
  return built->view->widget();
}

GtkWidget* NativeWebview::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                    gpointer p) noexcept {
  return guarded<GtkWidget*>("create", nullptr, [&]() -> GtkWidget* {
    auto self = locked(p);
    return self ? self->create_stand_in(action) : nullptr;
  });
}

void NativeWebview::on_ready_to_show(WebKitWebView* view, gpointer p) noexcept {
  guarded("ready-to-show", [&] {
    auto self = locked(p);
    if (!self || !self->stand_in_) return;
    auto w = self->window_.lock();
    if (!w) return;
    // The page's features are set by now; (0, 0) is also what WebKit keeps
    // when the page named no place.
    if (self->take_page_position_) {
      GdkRectangle asked{};
      webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &asked);
      if (asked.x != 0 || asked.y != 0) (void)w->set_outer_position(asked.x, asked.y);
    }
    if (self->show_when_ready_) (void)w->show();
  });
}

void NativeWebview::on_close(WebKitWebView*, gpointer p) noexcept {
  guarded("webview close", [&] {
    auto self = locked(p);
    // Only a page's own new window may close itself (window.close()).
    if (!self || !self->stand_in_) return;
    if (auto w = self->window_.lock()) (void)w->close();
  });
}

void NativeWebview::on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer p) noexcept {
  guarded("load-changed", [&] {
    auto self = locked(p);
    if (!self) return;
    switch (ev) {
      case WEBKIT_LOAD_STARTED:
        self->load_failed_ = false;
        self->page_load(PageLoadStage::Started, self->url());
        break;
      case WEBKIT_LOAD_COMMITTED:
        // Switched on the committed page, not before the load: a page that
        // waits on the CPU keeps doing so while the next one is in flight,
        // however long its server holds the answer; and compositing turned
        // back on under a page already shown can leave the view frozen.
        if (const char* uri = webkit_web_view_get_uri(self->view_.get())) self->paint_for(uri);
        // The new page has registered no listeners yet.
        self->page_gone();
        self->page_load(PageLoadStage::Committed, self->url(), {}, self->main_status());
        break;
      case WEBKIT_LOAD_FINISHED:
        if (!self->load_failed_)
          self->page_load(PageLoadStage::Finished, self->url(), {}, self->main_status());
        break;
      default:
        break;
    }
  });
}

gboolean NativeWebview::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                       gpointer p) noexcept {
  guarded("load-failed", [&] {
    auto self = locked(p);
    if (!self) return;
    self->load_failed_ = true;
    self->page_load(PageLoadStage::Failed, uri ? uri : "",
                    error && error->message ? error->message : "the load failed");
  });
  // No built-in error page: it would be a load of its own, reported as a
  // success; the application decides what a failed page shows.
  return TRUE;
}

void NativeWebview::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer p) noexcept {
  guarded("uri", [&] {
    auto self = locked(p);
    if (!self) return;
    const char* uri = webkit_web_view_get_uri(view);
    std::lock_guard lk(self->uri_mu_);
    self->uri_ = uri ? uri : "";
  });
}

gboolean NativeWebview::on_user_message(WebKitWebView*, WebKitUserMessage* message,
                                        gpointer p) noexcept {
  return guarded<gboolean>("user-message-received", FALSE, [&]() -> gboolean {
    auto self = locked(p);
    auto app = self ? self->app_.lock() : nullptr;
    if (!self || !app) return FALSE;
    return handle_bridge_message(*app, *self, message);
  });
}

void NativeWebview::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason r,
                                              gpointer p) noexcept {
  guarded("web-process-terminated", [&] {
    auto self = locked(p);
    if (!self) return;
    self->page_gone();
    if (auto app = self->app_.lock()) app->web_process_ended(*self, termination_text(r));
    if (!self->closed())
      self->page_load(PageLoadStage::ProcessEnded, self->url(), termination_text(r));
  });
}

}  // namespace fw::gtk
