/*
 * Turns WebKit's asynchronous cookie listing into one call of a C++ callback, which travels on the
 * heap as the request's user data and receives either converted Cookie values or an error text.
 */
#include "framework/gtk/cookies.h"

#include "framework/glib_ptr.h"

#include <libsoup/soup.h>

#include <memory>

namespace fw::gtk {

namespace {

Cookie to_cookie(SoupCookie* c) {
  Cookie out;
  if (const char* v = soup_cookie_get_name(c)) out.name = v;
  if (const char* v = soup_cookie_get_value(c)) out.value = v;
  if (const char* v = soup_cookie_get_domain(c)) out.domain = v;
  if (const char* v = soup_cookie_get_path(c)) out.path = v;
  out.secure = soup_cookie_get_secure(c);
  // A session cookie has no expiry time and leaves the field as it was; otherwise 1700000000 s and
  // 250000 µs become 1700000000.25.
  if (GDateTime* when = soup_cookie_get_expires(c))
    out.expires =
        static_cast<double>(g_date_time_to_unix(when)) + g_date_time_get_microsecond(when) / 1e6;
  return out;
}

void on_cookies(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  // Takes back the callback that read_all_cookies released, so it is freed on every way out, a
  // throw included.
  std::unique_ptr<CookiesDone> done(static_cast<CookiesDone*>(data));
  try {
    GError* raw_error = nullptr;
    GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source),
                                                               result, &raw_error);
    GUniquePtr<GError> error(raw_error);
    if (error) return (*done)(err(std::string("cannot read the cookie store: ") + error->message));
    std::vector<Cookie> cookies;
    for (GList* l = list; l; l = l->next)
      cookies.push_back(to_cookie(static_cast<SoupCookie*>(l->data)));
    // The finish call hands over the list and its cookies, so both are freed once converted.
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    (*done)(std::move(cookies));
  } catch (...) {
  }
}

}  // namespace

void read_all_cookies(WebKitWebsiteDataManager* data, CookiesDone done) {
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(data);
  webkit_cookie_manager_get_all_cookies(manager, nullptr, on_cookies,
                                        std::make_unique<CookiesDone>(std::move(done)).release());
}

}  // namespace fw::gtk
