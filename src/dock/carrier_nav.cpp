// Back, forward, reload and home for the tab on show. For F&G, home and
// sign-in go through the sales portal's root, the official road to its
// sign-in, and arm the one retry the navigation handler may make when the
// portal answers with its legacy sign-out.
#include "dock/services.h"

#include "base/address.h"
#include "base/evlog.h"
#include "base/text.h"
#include "dock/hosts.h"
#include "dock/labels.h"
#include "dock/registry.h"
#include "dock/routing.h"
#include "dock/state.h"
#include "dock/tabs.h"

#include <array>

namespace dock {

namespace {

constexpr std::array<std::string_view, 5> kActions = {"back", "forward", "reload", "home",
                                                      "signin"};

bool known_action(std::string_view action) {
  for (auto a : kActions)
    if (a == action) return true;
  return false;
}

std::pair<std::string, std::string> active_carrier_and_tab(fw::App& app) {
  auto d = state(app).DOCK.lock();
  return {d->active, active_tab(*d, d->active)};
}

// An F&G sign-in in progress: the sign-in host at a path under /u/.
bool fg_signing_in(const base::WebAddress& at) {
  return at.host == host_settings()->fg_signin_host && at.path.starts_with("/u/");
}

// The sales-portal pages from which home starts over at the sign-in.
bool fg_signin_start_page(const base::WebAddress& at) {
  if (at.host != host_settings()->fg_sales_portal_host) return false;
  const std::string path = base::ascii_lower(at.path);
  return path == "/" || base::contains(path, "/login/") || base::contains(path, "/error/");
}

void fg_signin(fw::App& app, fw::Webview& view) {
  arm_fg_signin_recovery(app);
  (void)view.load(fg_signin_url());
}

}  // namespace

void carrier_navigate(fw::App& app, std::string_view action) {
  auto view = active_dock_webview(app);
  if (!view) return;
  // A tab the shell gave up lost its page and its history with its process:
  // any move builds it anew, on what it showed or, for home, at home.
  if (const auto [id, tab] = active_carrier_and_tab(app); tab_given_up(app, dock_key(id, tab))) {
    const bool home = action == "home";
    if (!rebuild_given_up(app, id, tab, home ? std::optional(tab_home_url(id, tab)) : std::nullopt))
      return;
    if (action != "signin" || !(view = active_dock_webview(app))) return;
  }
  if (action == "back") {
    (void)view->eval("window.history.back()");
  } else if (action == "forward") {
    (void)view->eval("window.history.forward()");
  } else if (action == "reload") {
    (void)view->reload();
  } else if (action == "home") {
    const auto [id, tab] = active_carrier_and_tab(app);
    if (id == "fg") {
      if (auto at = base::parse_web_address(view->url())) {
        if (fg_signing_in(*at)) return;
        if (fg_signin_start_page(*at)) {
          fg_signin(app, *view);
          return;
        }
      }
    }
    (void)view->load(tab_home_url(id, tab));
  } else if (action == "signin") {
    if (active_carrier_and_tab(app).first != "fg") return;
    // An unreadable address still signs in.
    if (auto at = base::parse_web_address(view->url()); at && fg_signing_in(*at)) return;
    fg_signin(app, *view);
  }
}

namespace command {

fw::Result<fw::Json> carrier_nav(fw::App& app, const std::string& action) {
  if (!known_action(action)) return fw::Json{{"ok", false}, {"reason", "unknown action"}};
  if (!active_dock_webview(app)) return fw::Json{{"ok", false}, {"reason", "no portal open"}};
  carrier_navigate(app, action);
  const auto [id, tab] = active_carrier_and_tab(app);
  base::evlog("carrier-nav", fw::Json{{"action", action}, {"carrier", id}, {"tab", tab}});
  return fw::Json{{"action", action}, {"carrier", id}, {"ok", true}, {"tab", tab}};
}

}  // namespace command
}  // namespace dock
