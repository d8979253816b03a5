/*
 * Translates between carrier ids, tab names, webview labels and state keys, and works out the
 * addresses and hosts that belong to them. Tab names are normalized by tab_or_main before a label
 * or key is built, so unknown tabs share the portal's. Home addresses start from kHomes, whose
 * host roles dock_host resolves against the current host settings. Environment variables can
 * replace home addresses or change labels, and they are read on each call.
 */
#include "dock/labels.h"

#include "base/text.h"
#include "dock/hosts.h"
#include "dock/services.h"
#include "framework/env.h"
#include "framework/url.h"

#include "base/address.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace dock {
namespace {

// An address variable counts when it is not blank once trimmed; its value is
// then used as set.
std::optional<std::string> address_override(const std::string& name) {
  auto v = fw::env_get(name);
  if (!v || fw::trim_ws(*v).empty()) return std::nullopt;
  return v;
}

// The host is kept as a role, not a name, so a changed hosts file takes effect at the next lookup.
// The path carries its own leading slash.
struct HomeRow {
  std::string_view id;
  HostRole host;
  std::string_view path;
};
// The home address of each carrier, in the carrier table's order.
constexpr std::array<HomeRow, 5> kHomes{{
    {"nationallife", HostRole::NationalLifePortalHost, "/agent/"},
    {"moo", HostRole::MooPortalHost, "/enterprise/myportal"},
    {"fg", HostRole::FgSalesPortalHost, "/Home/Home"},
    {"amer", HostRole::AmerPortalHost, "/"},
    {"ib", HostRole::IbPortalHost, "/App"},
}};

std::string table_home(std::string_view id) {
  // An id without a row gets the first row's address, that of nationallife.
  const HomeRow* row = &kHomes.front();
  for (const auto& r : kHomes)
    if (r.id == id) row = &r;
  return "https://" + dock_host(row->host) + std::string(row->path);
}

}  // namespace

// ---------------------------------------------------------------- labels

std::string tab_or_main(std::string_view id, std::string_view tab) {
  if (tab == "doc") return "doc";
  // The winflex tab exists for moo alone; for "fg" the same name yields "portal".
  if (id == "moo" && tab == "winflex") return "winflex";
  return "portal";
}

std::string dock_label(std::string_view id) {
  // In this simulation every carrier gets the same label, so the id can no longer be read back
  // from it.
  if (fw::env_is("SIMULATE_EXCLUSIVE_CARRIER", "1")) return "carrier_shared";
  // This label lacks the "carrier_" prefix, so carrier_tab rejects it and dock_id_for_label
  // returns an empty id. The variable has to equal the id exactly.
  if (auto rogue = fw::env_get("SIMULATE_UNREGISTERED_CARRIER_VIEW");
      rogue && !fw::trim_ws(*rogue).empty() && *rogue == id)
    return "rogue_" + std::string(id);
  return "carrier_" + std::string(id);
}

// For moo, "winflex" gives "carrier_moo:winflex", while "portal" gives plain "carrier_moo".
std::string dock_tab_label(std::string_view id, std::string_view tab) {
  std::string norm = tab_or_main(id, tab);
  if (norm == "portal") return dock_label(id);
  return dock_label(id) + ":" + norm;
}

// Unlike labels, keys ignore the simulation variables, so carriers stay apart in state even when
// they share a webview label. The portal's key is the bare id.
std::string dock_key(std::string_view id, std::string_view tab) {
  std::string norm = tab_or_main(id, tab);
  if (norm == "portal") return std::string(id);
  return std::string(id) + ":" + norm;
}

// Takes the text between the first and second colon without checking it: "moo:winflex" gives
// "winflex", and a bare id gives "portal".
std::string tab_for_key(std::string_view key) {
  auto first = key.find(':');
  if (first == std::string_view::npos) return "portal";
  std::string_view rest = key.substr(first + 1);
  return std::string(rest.substr(0, rest.find(':')));
}

// The fallback is used only under the shared-label simulation, and then for whatever label is
// passed. Otherwise "carrier_moo:doc" gives "moo", and a label without the prefix gives an empty
// string.
std::string dock_id_for_label(std::string_view label, std::string_view fallback) {
  if (fw::env_is("SIMULATE_EXCLUSIVE_CARRIER", "1")) return std::string(fallback);
  constexpr std::string_view kPrefix = "carrier_";
  if (!label.starts_with(kPrefix)) return {};
  label.remove_prefix(kPrefix.size());
  return std::string(label.substr(0, label.find(':')));
}

// The label alone is not enough; the page must also hold the dock_state grant.
bool cockpit_page(const fw::EventPage& page) {
  return page.view.label() == "cockpit" && page.granted("dock_state");
}

bool carrier_tab(const fw::EventPage& page) {
  const std::string& label = page.view.label();
  // The exclusion compares the full label, so the other fg tabs still count.
  return label.starts_with("carrier_") && label != "carrier_fg:docroad";
}

// Null without a main window. An unknown tab name finds the portal's webview, because the label is
// normalized.
std::shared_ptr<fw::Webview> tab_webview(fw::App& app, std::string_view id, std::string_view tab) {
  if (!app.window("main")) return nullptr;
  return app.webview(dock_tab_label(id, tab));
}

std::string active_tab(const std::map<std::string, std::string>& tab_active, std::string_view id) {
  auto it = tab_active.find(std::string(id));
  return it == tab_active.end() ? std::string("portal") : it->second;
}

// ---------------------------------------------------------------- addresses

std::string carrier_home_url(std::string_view id) {
  // The fill-test address wins for every carrier, then the carrier's own variable
  // (ZAV_CARRIER_HOME_MOO for moo), then the table.
  std::string table = table_home(id);
  std::string candidate;
  if (auto fill = address_override("ZAV_FILL_TEST_URL"))
    candidate = *fill;
  else if (auto own = address_override("ZAV_CARRIER_HOME_" + base::ascii_upper(id)))
    candidate = *own;
  else
    candidate = table;
  // A chosen override that does not parse falls back to the table address; the next variable is
  // not tried.
  if (auto u = fw::parse_absolute_url(candidate)) return *u;
  if (auto u = fw::parse_absolute_url(table)) return *u;
  return "about:blank";
}

std::string tab_home_url(std::string_view id, std::string_view tab) {
  // Only this tab has a home of its own, and the home overrides matter to it only if that address
  // fails to parse. Every other tab opens at the carrier's home.
  if (id == "moo" && tab_or_main(id, tab) == "winflex") {
    if (auto u = fw::parse_absolute_url("https://" + dock_host(HostRole::WinflexHost) + "/"))
      return *u;
    return carrier_home_url("moo");
  }
  return carrier_home_url(id);
}

std::string pretty_url(std::string_view address) {
  std::string_view s = address;
  if (auto p = s.find("://"); p != std::string_view::npos) {
    s = s.substr(p + 3);
    // Text from a second "://" on is dropped, as when a query carries another address.
    s = s.substr(0, s.find("://"));
  }
  // The query has to go before the slashes are trimmed: "host/App/?x=1" becomes "host/App/" and
  // then "host/App".
  s = s.substr(0, s.find_first_of("?#"));
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return base::first_chars(s, 72);
}

// ---------------------------------------------------------------- hosts

std::string dock_host(HostRole role) {
  // Holding the snapshot keeps the settings alive for the whole call, even if another thread
  // reloads them.
  const auto h = host_settings();
  // A single host of a domain; none while the domain has no value.
  auto under = [](std::string_view label, const std::string& domain) {
    // Without the empty check a missing domain would give "agents." instead of no host.
    return domain.empty() ? std::string() : std::string(label) + "." + domain;
  };
  switch (role) {
    case HostRole::NationalLifeDomain:
      return h->nationallife_portal_domain;
    case HostRole::NationalLifeGroupDomain:
      return h->nationallife_group_domain;
    case HostRole::NationalLifePortalHost:
      return under("agents", h->nationallife_portal_domain);
    case HostRole::IdentityProviderDomain:
      return h->identity_provider_domain;
    case HostRole::NationalLifeSigninHost:
      return under("nationallife", h->identity_provider_domain);
    case HostRole::EappDomain:
      return h->eapp_vendor_domain;
    case HostRole::EappMooHost:
      return under("mutualofomaha", h->eapp_vendor_domain);
    case HostRole::MooDomain:
      return h->moo_domain;
    case HostRole::MooSigninHost:
      return h->moo_signin_host;
    case HostRole::MooPortalHost:
      return under("producer", h->moo_domain);
    case HostRole::FgDomain:
      return h->fg_domain;
    case HostRole::FgSalesPortalHost:
      return h->fg_sales_portal_host;
    case HostRole::FgSigninHost:
      return h->fg_signin_host;
    case HostRole::AmerAgentDomain:
      return h->amer_agent_domain;
    case HostRole::AmerSigninHost:
      return h->amer_signin_host;
    case HostRole::AmerPortalHost:
      return under("agent", h->amer_agent_domain);
    case HostRole::AmerToolsHost:
      return under("tools", h->amer_agent_domain);
    case HostRole::AmerToolsDemoHost:
      return under("tools-demo", h->amer_agent_domain);
    case HostRole::FirelightDomain:
      return h->firelight_domain;
    case HostRole::WinflexDomain:
      return h->winflex_domain;
    case HostRole::WinflexHost:
      return under("www", h->winflex_domain);
    case HostRole::IbDomain:
      return h->ib_domain;
    case HostRole::IbPortalHost:
      return under("app", h->ib_domain);
  }
  // An empty result means no host, and the pattern builders skip it.
  return {};
}

}  // namespace dock
