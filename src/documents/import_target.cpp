/*
 * Decides which address may be fetched for the active carrier, or answers a short why code.
 * import_target notes the active dock and tab, asks that tab's webview for its address on the main
 * thread, then tries a recently reported PDF address before the webview's own. Both go through
 * import_address_problem, which checks form, scheme and hosts and hands back the normalised text
 * that the target carries.
 */
#include "documents/import_target.h"

#include "base/address.h"
#include "base/loopback.h"
#include "base/text.h"
#include "cockpit_link/services.h"
#include "context/hosts.h"
#include "dock/services.h"
#include "framework/env.h"
#include "framework/url.h"

#include <array>
#include <chrono>
#include <span>

namespace documents {

namespace {

namespace hk = context::host_kind;

constexpr std::uint64_t kReportedFresh_s = 300;
// How long the address read may wait for the main thread; a read that fails ends as "no_dock".
constexpr std::chrono::seconds kAddressRead{3};

// The host-table domains each carrier's portal and its documents live on.
std::span<const std::string_view> carrier_domains(std::string_view carrier) {
  // The arrays must be static: the returned span only points at them and would dangle over locals.
  static constexpr std::array<std::string_view, 3> nationallife{
      hk::kNationalLifePortalDomain, hk::kNationalLifeGroupDomain, hk::kEappVendorDomain};
  static constexpr std::array<std::string_view, 3> moo{hk::kMooDomain, hk::kWinflexDomain,
                                                       hk::kEappVendorDomain};
  static constexpr std::array<std::string_view, 3> fg{hk::kFgDomain, hk::kFirelightDomain,
                                                      hk::kEappVendorDomain};
  static constexpr std::array<std::string_view, 1> amer{hk::kAmerAgentDomain};
  static constexpr std::array<std::string_view, 1> ib{hk::kIbDomain};
  if (carrier == "nationallife") return nationallife;
  if (carrier == "moo") return moo;
  if (carrier == "fg") return fg;
  if (carrier == "amer") return amer;
  if (carrier == "ib") return ib;
  // An unknown carrier has no domains, so on_carrier_hosts answers false for it and its addresses
  // are refused.
  return {};
}

bool on_carrier_hosts(std::string_view carrier, std::string_view host) {
  for (auto kind : carrier_domains(carrier)) {
    // A kind without a value in the host table reads as empty and is skipped, so a missing entry
    // admits no host.
    const std::string domain = dock::host_table_value(kind).value_or("");
    if (!domain.empty() && base::host_within(host, domain)) return true;
  }
  return false;
}

// A cheap, case-sensitive prefix test that turns away empty text and things like "about:blank".
// "httpx:" would pass it; the scheme proper is judged in import_address_problem.
bool starts_with_http(std::string_view s) { return s.size() >= 4 && s.substr(0, 4) == "http"; }

}  // namespace

bool import_plain_http(std::string_view address) {
  auto web = base::parse_web_address(address);
  return web && web->scheme == "http" && base::https_or_test_loopback(web->scheme, web->host);
}

std::optional<std::string> import_address_problem(std::string_view carrier,
                                                  std::string_view address,
                                                  std::string* normalised) {
  auto parsed = fw::parse_absolute_url(address);
  if (!parsed) return "the address does not parse";
  auto uri = fw::parse_uri_as_written(*parsed);
  if (!uri || uri->has_userinfo()) return "the address carries user information";
  auto web = base::parse_web_address(*parsed);
  if (!web) return "the address names no host";
  if (web->scheme != "https" && !import_plain_http(*parsed)) return "the address is not https";
  if (!on_carrier_hosts(carrier, web->host)) return "the address is not on the carrier's own hosts";
  // Written only once every check has passed, so a refusal leaves the caller's string as it was.
  if (normalised) *normalised = *parsed;
  return std::nullopt;
}

fw::Result<ImportTarget> import_target(fw::App& app) {
  std::string id;
  std::string tab;
  {
    // Carrier and tab come from one view, so they belong together even if the user switches docks
    // right after.
    const dock::DockView view = dock::dock_view(app);
    id = view.active;
    tab = dock::active_tab(view.tab_active, id);
  }
  if (id.empty()) return fw::err("no_dock");
  const std::string key = dock::dock_key(id, tab);

  // The address of the very tab read above, read where the engine lives.
  auto read = app.run_on_main<std::optional<std::string>>(
      [&app, id, tab]() -> std::optional<std::string> {
        auto view = dock::tab_webview(app, id, tab);
        if (!view || view->closed()) return std::nullopt;
        return view->url();
      },
      kAddressRead);
  if (!read || !*read) return fw::err("no_dock");

  // Looked up with the key made earlier, so this is still the entry of the tab whose address was
  // read, whichever tab is active by now.
  std::optional<std::string> noted;
  {
    const dock::DockView view = dock::dock_view(app);
    if (auto it = view.urls.find(key); it != view.urls.end()) noted = it->second;
  }
  const std::string reported =
      fw::trim_ws(dock::reported_pdf_url(app, key, kReportedFresh_s).value_or(""));

  std::string checked;
  // A reported address that fails the checks is no refusal: the tab's own address gets its turn
  // below.
  if (starts_with_http(reported) && !import_address_problem(id, reported, &checked))
    return ImportTarget{id, checked};

  const std::string candidate = fw::trim_ws(**read);
  if (!starts_with_http(candidate)) return fw::err("no_pdf");
  const std::string candidate_key = dock::url_key(candidate);
  // A tab still at the address the dock has noted for it counts as showing no PDF, unless its key
  // ends in ".pdf". A key ending in "/view" therefore passes only when nothing is noted or the
  // noted key differs, while one ending in "/a.pdf" passes either way.
  if (!candidate_key.ends_with(".pdf") && noted && dock::url_key(*noted) == candidate_key)
    return fw::err("no_pdf");
  if (import_address_problem(id, candidate, &checked)) return fw::err("no_pdf");
  return ImportTarget{id, checked};
}

}  // namespace documents
