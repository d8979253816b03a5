/*
 * Decides, page by page, whether a push from the live socket may reach a webview. push_audience
 * first admits the cockpit's own page, then hands a dock tab's label and current address to
 * push_goes_to, which compares the host with the listed carrier and vendor domains.
 */
#include "cockpit_link/live_targets.h"

#include "base/address.h"
#include "base/loopback.h"
#include "cockpit_link/services.h"
#include "dock/services.h"
#include "framework/env.h"

#include <array>

namespace cockpit_link {

namespace {

// The host table's domains of the carriers and the sites they open.
constexpr std::array kDomains = {
    dock::HostRole::NationalLifeDomain,
    dock::HostRole::NationalLifeGroupDomain,
    dock::HostRole::IdentityProviderDomain,
    dock::HostRole::EappDomain,
    dock::HostRole::MooDomain,
    dock::HostRole::FgDomain,
    dock::HostRole::AmerAgentDomain,
    dock::HostRole::FirelightDomain,
    dock::HostRole::WinflexDomain,
    dock::HostRole::IbDomain,
};

}  // namespace

bool push_goes_to(std::string_view label, std::string_view page_address) {
  if (label == "cockpit") return true;
  if (!label.starts_with("carrier_")) return false;
  auto page = base::parse_web_address(page_address);
  // An address that does not parse, or one with a scheme other than http and https, gets nothing
  // even under a carrier label.
  if (!page || (page->scheme != "https" && page->scheme != "http")) return false;
  for (auto role : kDomains)
    if (base::host_within(page->host, dock::dock_host(role))) return true;
  // The test portals live on this machine.
  return base::fill_test_mode() && base::is_loopback_host(page->host);
}

bool push_audience(const fw::EventPage& page) {
  if (dock::cockpit_page(page)) return true;
  return dock::carrier_tab(page) && push_goes_to(page.view.label(), page.view.url());
}

}  // namespace cockpit_link
