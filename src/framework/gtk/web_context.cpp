#include "framework/gtk/web_context.h"

#include "framework/gtk/main_thread.h"
#include "framework/platform.h"

#include <glib/gstdio.h>

#include <string_view>

#ifndef ZAV_WEBEXT_BUILD_DIR
#define ZAV_WEBEXT_BUILD_DIR ""
#endif

namespace fw::gtk {
namespace {

constexpr const char* kWebextModule = "libzav_webext.so";

bool has_module(const std::string& dir) {
  if (dir.empty()) return false;
  GUniquePtr<char> path(g_build_filename(dir.c_str(), kWebextModule, nullptr));
  return g_file_test(path.get(), G_FILE_TEST_IS_REGULAR);
}

void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) noexcept {
  guarded("initialize-web-extensions", [&] {
    const auto* dir = static_cast<const std::string*>(data);
    webkit_web_context_set_web_extensions_directory(context, dir->c_str());
  });
}

void on_local_scheme(WebKitURISchemeRequest* request, gpointer data) noexcept {
  guarded("local scheme request", [&] {
    const auto* assets = static_cast<const std::shared_ptr<const Assets>*>(data);
    serve_local_request(assets->get(), request);
  });
}

// The response of a path we don't hold: a real 404, so a page's fetch sees a
// status rather than a network failure.
void finish_not_found(WebKitURISchemeRequest* request) {
  static constexpr std::string_view kBody = "not found";
  GUniquePtr<GBytes> bytes(g_bytes_new_static(kBody.data(), kBody.size()));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(kBody.size())));
  webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain; charset=utf-8");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

MemoryPressurePtr web_process_memory_pressure() {
  // WebKit's own limit is the machine's memory up to 3 GB, so a portal's
  // process gives back dead resources and code only past 1 GB. At 1 GB it
  // does so past about 340 MB (a third), and clears harder past 512 MB;
  // the process is never killed (no kill threshold), and the poll stays
  // WebKit's own.
  MemoryPressurePtr settings(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), 1024);
  return settings;
}

std::string find_webext_dir(const std::string& configured) {
  if (!configured.empty()) return configured;
  GUniquePtr<char> exe(g_file_read_link("/proc/self/exe", nullptr));
  if (exe) {
    GUniquePtr<char> dir(g_path_get_dirname(exe.get()));
    GUniquePtr<char> next(g_build_filename(dir.get(), "webext", nullptr));
    if (has_module(next.get())) return next.get();
  }
  return ZAV_WEBEXT_BUILD_DIR;
}

void serve_local_request(const Assets* assets, WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUniquePtr<GError> error;
  GUniquePtr<GUri> parsed(g_uri_parse(uri ? uri : "", G_URI_FLAGS_NONE, out_ptr(error)));
  if (!parsed || !assets) return finish_not_found(request);
  const char* host = g_uri_get_host(parsed.get());
  if (!host || g_ascii_strcasecmp(host, "localhost") != 0) return finish_not_found(request);
  const char* path = g_uri_get_path(parsed.get());  // percent-decoded
  auto asset = assets->find(path ? path : "");
  if (!asset) return finish_not_found(request);

  // The assets live as long as the application; the stream borrows them.
  GUniquePtr<GBytes> bytes(g_bytes_new_static(asset->data.data(), asset->data.size()));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->data.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), asset->mime.c_str());
  // Pages read the type from the headers too (fetch), not only from the MIME.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", asset->mime.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

Result<WebContextParts> make_web_context(const WebContextConfig& config) {
  WebContextParts parts;
  if (!config.data_dir.empty()) {
    if (g_mkdir_with_parents(config.data_dir.c_str(), 0700) != 0)
      return err("cannot create the website data folder " + config.data_dir);
    GUniquePtr<char> cache(g_build_filename(config.data_dir.c_str(), "cache", nullptr));
    parts.data = GObjectPtr<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", config.data_dir.c_str(),
                                        "base-cache-directory", cache.get(), nullptr));
  } else {
    parts.data =
        GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  }
  if (!parts.data) return err("cannot create the website data store");
  webkit_website_data_manager_set_itp_enabled(parts.data.get(), FALSE);

  auto pressure = web_process_memory_pressure();
  parts.context = GObjectPtr<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", parts.data.get(),
                   "memory-pressure-settings", pressure.get(), nullptr)));
  if (!parts.context) return err("cannot create the web context");
  // A few sites, each revisited all day, in views that keep no page for
  // Back: the web browser's model (the default) holds twice the memory
  // cache of dead resources for going back through many sites.
  webkit_web_context_set_cache_model(parts.context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

  if (!config.data_dir.empty()) {
    GUniquePtr<char> cookies(g_build_filename(config.data_dir.c_str(), "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(parts.data.get()), cookies.get(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(parts.context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalScheme);
  // Only our own pages may show our pages: web content can neither navigate
  // to nor frame them. (As a local scheme as well it would add nothing here,
  // but would let our pages show file: addresses.)
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, kLocalScheme);
  webkit_web_context_register_uri_scheme(
      parts.context.get(), kLocalScheme, on_local_scheme,
      std::make_unique<std::shared_ptr<const Assets>>(config.assets).release(),
      [](gpointer p) { delete static_cast<std::shared_ptr<const Assets>*>(p); });

  // The folder string lives with the handler (freed with the context).
  parts.webext_dir = find_webext_dir(config.webext_dir);
  g_signal_connect_data(
      parts.context.get(), "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions),
      std::make_unique<std::string>(parts.webext_dir).release(),
      [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));
  return parts;
}

}  // namespace fw::gtk
