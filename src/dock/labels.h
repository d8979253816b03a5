#pragma once
// How carrier ids, tab names, webview labels and registry keys fit together,
// where each carrier tab starts (its home address with the environment's
// overrides), and the carrier and vendor hosts the dock's rules name.
//
// Nothing here takes the DOCK lock; the environment is read anew at every
// call, so a switch changed while the process runs counts at the next call.

#include "base/address.h"
#include "framework/platform.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dock {

// ---------------------------------------------------------------- labels

// The normalised tab name: "doc", "winflex" for moo only, else "portal"
// (any other word, another letter case of "doc", the empty text).
std::string tab_or_main(std::string_view id, std::string_view tab);
// The webview label of the carrier's portal tab: "carrier_" + id, bent by the
// test switches SIMULATE_EXCLUSIVE_CARRIER ("carrier_shared" for every id)
// and SIMULATE_UNREGISTERED_CARRIER_VIEW ("rogue_" + the id it names).
std::string dock_label(std::string_view id);
// The webview label of any tab: the portal label, then ":" and the tab name
// for the tabs other than "portal".
std::string dock_tab_label(std::string_view id, std::string_view tab);
// The registry key of a tab: the id for the portal, else id ":" tab. The test
// switches never change keys.
std::string dock_key(std::string_view id, std::string_view tab);
// The tab name inside a registry key, not normalised: "portal" for a key
// without ":", else the piece between the first and the second ":".
std::string tab_for_key(std::string_view key);
// The carrier id named by a webview label ("" when it is not a carrier
// label); `fallback` (the active carrier) under SIMULATE_EXCLUSIVE_CARRIER.
std::string dock_id_for_label(std::string_view label, std::string_view fallback);

// The live webview of a carrier tab, by label only; none while the window
// `main` does not exist.
std::shared_ptr<fw::Webview> tab_webview(fw::App& app, std::string_view id, std::string_view tab);

// The carrier's active tab: its entry in `Dock.tab_active`, or "portal". The
// caller holds DOCK and passes that map from the locked record.
std::string active_tab(const std::map<std::string, std::string>& tab_active, std::string_view id);

// ---------------------------------------------------------------- addresses

// The carrier's home address, parsed: ZAV_FILL_TEST_URL when not blank, else
// ZAV_CARRIER_HOME_<ID> when not blank, else the table's; a candidate that
// does not parse falls back to the table's. An id the table does not know
// takes the first carrier's home. Never fails ("about:blank" at worst).
std::string carrier_home_url(std::string_view id);
// A tab's home address: the fixed WinFlex home for moo's "winflex" tab,
// else the carrier's home (the "doc" tab has none of its own).
std::string tab_home_url(std::string_view id, std::string_view tab);
// The short display form of an address: no scheme, query, fragment or
// trailing "/", at most 72 characters.
std::string pretty_url(std::string_view address);

// ---------------------------------------------------------------- hosts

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

}  // namespace dock
