#include "cockpit_link/sign_in.h"

#include "base/address.h"
#include "base/evlog.h"
#include "cockpit_link/services.h"

namespace cockpit_link {

bool on_login_path(std::string_view path) { return path.starts_with("/login"); }

std::string return_watch_loop(const ReturnWatch& watch, const WatchDeps& deps,
                              const std::stop_token& stop) {
  const fw::Clock& clock = deps.clock ? *deps.clock : fw::real_clock();
  const std::int64_t deadline = clock.steady_ms() + deps.limit.count();
  // The cockpit is still on its own page for a moment after the sign-in page
  // was asked for: being there only counts once it has been somewhere else.
  bool left_cockpit = false;
  std::string via;
  while (!stop.stop_requested()) {
    if (clock.steady_ms() >= deadline) {
      via = "timed_out_on_login";
      base::evlog("agent-login-return", fw::Json{{"ok", false}, {"reason", via}});
      break;
    }
    clock.sleep_for(deps.poll);
    auto address = deps.cockpit_address();
    if (!address) continue;
    auto parsed = base::parse_web_address(*address);
    const std::string origin = base::url_origin(*address).value_or("null");
    // When the cockpit and the onboarding application share an origin, its
    // sign-in pages are where the cockpit goes when it leaves.
    const bool signing_in = !watch.onboarding_origin.empty() && origin == watch.onboarding_origin &&
                            parsed && on_login_path(parsed->path);
    if (!watch.cockpit_origin.empty() && origin == watch.cockpit_origin && !signing_in) {
      if (!left_cockpit) continue;
      via = "already_cockpit";
      base::evlog("agent-login-return", fw::Json{{"ok", true}, {"via", via}});
      break;
    }
    left_cockpit = true;
    if (!watch.onboarding_origin.empty() && origin == watch.onboarding_origin && parsed &&
        !on_login_path(parsed->path)) {
      deps.navigate(watch.cockpit_address);
      via = "redirect_to_cockpit";
      base::evlog("agent-login-return", fw::Json{{"ok", true}, {"via", via}});
      break;
    }
  }
  return via;
}

}  // namespace cockpit_link
