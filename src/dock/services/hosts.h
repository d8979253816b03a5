#pragma once
// The host roles of the dock's address rules and the host patterns built
// from them.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace dock {

// The host roles the dock's rules name. The domains (and the F&G sales
// portal host) are the dock's host settings (dock/hosts.h: the shared table,
// or a test's replacement); the other single hosts are fixed names under
// their domain, so a grant for the domain admits them.
enum class HostRole {
  NationalLifeDomain,  // the National Life (portal) domain
  NationalLifeGroupDomain,
  NationalLifePortalHost,
  IdentityProviderDomain,  // serves the National Life sign-in
  NationalLifeSigninHost,  // at the identity provider
  EappDomain,              // the iPipeline e-application domain
  EappMooHost,             // its Mutual of Omaha host
  MooDomain,
  MooSigninHost,  // the sign-in page's host (a setting of the host table)
  MooPortalHost,  // the producer portal
  FgDomain,
  FgSalesPortalHost,
  FgSigninHost,  // the F&G identity host
  AmerAgentDomain,
  AmerSigninHost,  // the Americo account host
  AmerPortalHost,
  AmerToolsHost,
  AmerToolsDemoHost,
  FirelightDomain,
  WinflexDomain,
  WinflexHost,  // the illustration site
  IbDomain,
  IbPortalHost,
};

// The lower-case value of a role; empty while its domain has none. Read
// anew at every call, so a replaced host table reaches every rule.
std::string dock_host(HostRole role);

// One value of the host table the dock's address rules read (the file named
// by ZAV_DOCK_HOSTS_FILE laid over it), lower case; none for a kind the table
// does not hold.
std::optional<std::string> host_table_value(std::string_view kind);

// Host patterns are regular-expression texts tested against the page's host
// name without flags. "(^|\.)" + the domain + "$": the domain and every name
// under it. Domains that share their last label go into one alternation
// before that ending; several endings become one alternation of such forms.
// Empty names are skipped; with none left the pattern matches no host.
std::string domain_form(std::initializer_list<std::string_view> domains);
// "^" + the host + "$"; several hosts become one alternation.
std::string exact_form(std::initializer_list<std::string_view> hosts);
// "|^localhost$|^127\.0\.0\.1$", added to a pattern under a fill test.
std::string_view local_host_addition();

// The pattern of the extension bridge: every carrier and vendor domain, the
// National Life sign-in host, the local hosts under a fill test, DirirOvura.
std::string carrier_pattern(bool fill_test);
// The same hosts read natively: whether a lower-case host name is one that
// carrier_pattern matches.
bool carrier_host(std::string_view host, bool fill_test);

}  // namespace dock
