/*
 * Reads the sign-in settings from the environment at each call, trimming white space before
 * judging a value.
 */
#include "cockpit_link/services.h"

#include "context/hosts.h"
#include "framework/env.h"

namespace cockpit_link {

std::string onboarding_login_url() {
  if (auto raw = fw::env_get("ZAV_ONBOARDING_URL")) {
    std::string v = fw::trim_ws(*raw);
    while (!v.empty() && v.back() == '/') v.pop_back();
    if (!v.empty()) return v;
  }
  return context::default_onboarding_url();
}

std::optional<std::string> access_key() {
  auto raw = fw::env_get("ZAV_ACCESS_KEY");
  if (!raw) return std::nullopt;
  std::string v = fw::trim_ws(*raw);
  if (v.empty()) return std::nullopt;
  return v;
}

bool agent_login_enabled() {
  auto raw = fw::env_get("ZAV_AGENT_LOGIN");
  // Unset means on; once set, only "1" keeps it on, so "true" turns it off.
  return !raw || fw::trim_ws(*raw) == "1";
}

}  // namespace cockpit_link
