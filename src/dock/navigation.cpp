// The navigation handler of every dock tab: an F&G e-signature step in the
// document tab moves to the portal tab, the F&G portal's legacy sign-out that
// follows the dock's own trip to the sign-in page is turned back once, and a
// portal's companion address opens in the companion tab.
#include "dock/routing.h"

#include "base/address.h"
#include "base/evlog.h"
#include "base/text.h"
#include "dock/dock_clock.h"
#include "dock/hosts.h"
#include "dock/labels.h"
#include "dock/main_job.h"
#include "dock/state.h"
#include "dock/tabs.h"

namespace dock {

void arm_fg_signin_recovery(fw::App& app) {
  state(app).FG_SIGNIN_RECOVERY_UNTIL.store(dock_now_ms(app) + 120'000, std::memory_order_release);
}

namespace {

constexpr std::string_view kLegacySignOut = "/login/%5ccommon%5clogout";

bool legacy_sign_out(std::string_view address) {
  const auto parsed = base::parse_web_address(address);
  return parsed && parsed->host == host_settings()->fg_sales_portal_host &&
         parsed->path.size() == kLegacySignOut.size() &&
         base::ascii_lower(parsed->path) == kLegacySignOut;
}

// Consumes an armed, unexpired deadline; true when this call took it.
bool take_recovery(fw::App& app) {
  std::uint64_t until = state(app).FG_SIGNIN_RECOVERY_UNTIL.load(std::memory_order_acquire);
  if (until == 0 || until < dock_now_ms(app)) return false;
  return state(app).FG_SIGNIN_RECOVERY_UNTIL.compare_exchange_strong(until, 0,
                                                                     std::memory_order_acq_rel);
}

}  // namespace

// A page's data: address may be page-sized: the rules read it in place, and
// only an address a rule hands on is copied.
bool dock_on_navigation(const NavigationContext& ctx, std::string_view address) {
  auto app = ctx.app.lock();

  if (ctx.is_doc_tab && doc_tab_hands_back(ctx.carrier, address)) {
    base::evlog("carrier-nav-to-tab", fw::Json{{"carrier", ctx.carrier},
                                               {"from", "doc"},
                                               {"tab", "portal"},
                                               {"url", base::redact_url(address)}});
    if (app)
      on_main(*app, [weak = ctx.app, carrier = ctx.carrier, address = std::string(address)] {
        if (auto a = weak.lock()) (void)switch_tab(*a, carrier, "portal", address);
      });
    return false;
  }
  if (!ctx.is_portal_tab) return true;

  if (ctx.carrier == "fg" && legacy_sign_out(address) && app && take_recovery(*app)) {
    if (app)
      on_main(*app, [weak = ctx.app] {
        if (auto a = weak.lock())
          if (auto portal = a->webview("carrier_fg")) (void)portal->load(fg_signin_url());
      });
    base::evlog("fg-signin-recovery", fw::Json{{"action", "retry-official-login-once"}});
    return false;
  }

  if (auto tab = companion_tab_for(ctx.carrier, address)) {
    base::evlog(
        "carrier-nav-to-tab",
        fw::Json{{"carrier", ctx.carrier}, {"tab", *tab}, {"url", base::redact_url(address)}});
    if (app) open_companion_tab(*app, ctx.carrier, *tab, std::string(address));
    return false;
  }
  return true;
}

}  // namespace dock
