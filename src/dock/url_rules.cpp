/*
 * Turns page addresses into the two things the dock compares: a normalised key, and a carrier with
 * a signed-in or signed-out verdict. classify takes the host from the parsed address and the path
 * from the lower-cased text, then walks a fixed ladder of host rules in which the first match
 * decides. Neither function changes shared state.
 */
#include "dock/url_rules.h"

#include "base/address.h"
#include "base/text.h"
#include "dock/hosts.h"
#include "dock/labels.h"

namespace dock {

std::string url_key(std::string_view address) {
  std::string_view s = address;
  std::string_view rest;
  if (base::after_scheme(s, rest)) s = rest;
  s = s.substr(0, s.find_first_of("?#"));
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return base::unicode_lower(s);
}

namespace {

bool any_of(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (base::contains(text, w)) return true;
  return false;
}

Classification by_path(const char* carrier, bool out) { return {carrier, out ? "out" : "in"}; }

}  // namespace

std::optional<Classification> classify(std::string_view address) {
  const std::string lower = base::unicode_lower(address);
  std::string_view rest;
  if (!base::after_scheme(lower, rest)) return std::nullopt;
  // The path keeps query and fragment: a sign-in word there counts.
  const size_t cut = rest.find_first_of("/?");
  const std::string_view path =
      cut == std::string_view::npos ? std::string_view() : rest.substr(cut);

  // The host comes from the parsed address, so user information and a port
  // never stand in for it.
  const auto parsed = base::parse_web_address(address);
  if (!parsed) return std::nullopt;
  const std::string& host = parsed->host;
  const auto h = host_settings();

  if (base::host_within(host, h->identity_provider_domain)) return by_path("nationallife", true);
  if (base::host_within(host, h->eapp_vendor_domain)) return by_path("nationallife", false);
  if (base::host_within(host, h->nationallife_portal_domain) ||
      base::host_within(host, h->nationallife_group_domain))
    return by_path("nationallife", any_of(path, {"/auth/", "login"}));
  // The exact sign-in host is tested before its carrier's domain rule, because here the host alone
  // means out, whatever the path says.
  if (host == h->moo_signin_host) return by_path("moo", true);
  if (base::host_within(host, h->moo_domain))
    return by_path("moo", any_of(path, {"login", "logout", "signin"}));
  if (host == h->fg_signin_host) return by_path("fg", true);
  // The bare root is out here; /?x=1 or an address with no slash after the host goes on to the
  // rules below.
  if (host == h->fg_sales_portal_host && path == "/") return by_path("fg", true);
  if (base::host_within(host, h->fg_domain))
    return by_path("fg", any_of(path, {"login", "signin", "sessiontimeout"}));
  if (host == h->amer_signin_host) return by_path("amer", true);
  if (base::host_within(host, h->amer_agent_domain))
    return by_path("amer", any_of(path, {"login", "signin"}));
  if (base::host_within(host, h->ib_domain))
    return by_path("ib", path.starts_with("/account") || any_of(path, {"login", "signin"}));
  return std::nullopt;
}

}  // namespace dock
