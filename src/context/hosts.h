#pragma once
// The carrier, vendor and product hosts of this build: one table, compiled
// from capabilities/hosts.json, from which the grants' remote patterns were
// written and which the dock reads for its address rules.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace context {

enum class HostShape {
  Domain,  // a registrable domain; grants admit its subdomains, never the domain itself
  Host,    // one exact host, lying in the domain named by `within`
  Origin,  // "https://" and one exact host
};

struct HostEntry {
  std::string_view kind;
  HostShape shape;
  std::string_view value;
  std::string_view within;  // Host: the kind of its domain; else empty
};

// The kinds of the table.
namespace host_kind {
inline constexpr std::string_view kNationalLifePortalDomain = "nationallife_portal_domain";
inline constexpr std::string_view kNationalLifeGroupDomain = "nationallife_group_domain";
inline constexpr std::string_view kIdentityProviderDomain = "identity_provider_domain";
inline constexpr std::string_view kEappVendorDomain = "eapp_vendor_domain";
inline constexpr std::string_view kMooDomain = "moo_domain";
inline constexpr std::string_view kMooSigninHost = "moo_signin_host";
inline constexpr std::string_view kFgDomain = "fg_domain";
inline constexpr std::string_view kFgSigninHost = "fg_signin_host";
inline constexpr std::string_view kFgSalesPortalHost = "fg_sales_portal_host";
inline constexpr std::string_view kAmerAgentDomain = "amer_agent_domain";
inline constexpr std::string_view kAmerSigninHost = "amer_signin_host";
inline constexpr std::string_view kFirelightDomain = "firelight_domain";
inline constexpr std::string_view kWinflexDomain = "winflex_domain";
inline constexpr std::string_view kEappFormsHost = "eapp_forms_host";
inline constexpr std::string_view kIbDomain = "ib_domain";
inline constexpr std::string_view kCockpitOrigin = "cockpit_origin";
inline constexpr std::string_view kOnboardingOrigin = "onboarding_origin";
}  // namespace host_kind

// In the table's order.
std::span<const HostEntry> host_table();
// The value of one kind; none for a kind the table does not hold.
std::optional<std::string_view> host_value(std::string_view kind);

// The built-in addresses of the cockpit server and of the onboarding app:
// the table's origins (no port, no path, no trailing "/").
std::string default_cockpit_url();
std::string default_onboarding_url();
// The cockpit server in force: ZAV_COCKPIT_URL exactly as set (even empty),
// else default_cockpit_url(). Read on every call.
std::string cockpit_url();

}  // namespace context
