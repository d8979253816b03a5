/*
 * Builds the scripts that run inside the cockpit and dock pages by taking embedded script text and
 * filling its placeholders with JSON values. The values come from the environment settings, the
 * built-in cockpit address and the dock's host table, and are gathered anew at each call. The
 * access key takes a separate path: the gate unlock script carries only the list of product
 * origins, and the key follows by a later call once a page load shows one of those origins.
 */
#include "cockpit_link/page_scripts.h"

#include "base/address.h"
#include "base/identity.h"
#include "base/loopback.h"
#include "cockpit_link/services.h"
#include "context/hosts.h"
#include "dock/services.h"
#include "framework/script_values.h"
#include "zav_cockpit_link_scripts.h"

#include <algorithm>

namespace cockpit_link {

std::string script_file(std::string_view name) {
  return std::string(fw::embedded_text(zav_cockpit_link_scripts(), name));
}

// The quotes, angle brackets and '#' of the markup must be encoded, since a bare '#' would start a
// fragment and cut the image short: "#fff" becomes "%23fff". Line ends at the end of the file are
// dropped first.
std::string svg_data_address(std::string_view file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string svg = script_file(file);
  while (!svg.empty() && (svg.back() == '\n' || svg.back() == '\r')) svg.pop_back();
  std::string out = "data:image/svg+xml,";
  for (unsigned char c : svg) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == ' ' || c == '=' || c == ':' || c == '/' ||
        c == ',') {
      out += c == ' ' ? std::string("%20") : std::string(1, static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Works from the built-in address, so ZAV_COCKPIT_URL does not change the result. An address
// without a host gives the empty text.
std::string product_domain() {
  auto host = base::url_host(context::default_cockpit_url());
  if (!host) return {};
  auto dot = host->find('.');
  // The first label goes only when the host has at least two dots: "app.example.com" gives
  // "example.com", while "example.com" and "localhost" stay whole.
  if (dot == std::string::npos || host->find('.', dot + 1) == std::string::npos) return *host;
  return host->substr(dot + 1);
}

std::vector<std::string> relay_domains() {
  namespace k = context::host_kind;
  std::vector<std::string> out;
  for (auto kind :
       {k::kNationalLifePortalDomain, k::kNationalLifeGroupDomain, k::kEappVendorDomain,
        k::kMooDomain, k::kFgDomain, k::kAmerAgentDomain, k::kFirelightDomain, k::kWinflexDomain})
    if (auto v = dock::host_table_value(kind); v && !v->empty()) out.push_back(*v);
  return out;
}

std::string chrome_bridge_script() {
  return fw::fill_script(script_file("chrome_bridge.js"),
                         {{"__ZAV_RELAY_DOMAINS__", fw::Json(relay_domains())},
                          {"__ZAV_LOCAL_HOSTS__", fw::Json(base::fill_test_mode())}});
}

std::string client_marker_script() {
  return fw::fill_script(
      script_file("client_marker.js"),
      {{"__ZAV_CLIENT_MARKER__", fw::Json(std::string("desktop ") + base::kVersionCore)},
       {"__ZAV_PRODUCT_DOMAIN__", fw::Json(product_domain())}});
}

std::string login_memory_script(const std::string& origin) {
  return fw::fill_script(script_file("login_memory.js"),
                         {{"__ZAV_ONBOARDING_ORIGIN__", fw::Json(origin)}});
}

// An opaque origin is written "null" and is left out, as otherwise any page with an opaque origin
// would compare equal to it. When both addresses share an origin it appears twice, which does not
// matter to the membership test.
std::vector<std::string> product_origins() {
  std::vector<std::string> out;
  for (const std::string& address : {cockpit_url(), onboarding_login_url()})
    if (auto o = base::url_origin(address); o && *o != "null") out.push_back(*o);
  return out;
}

std::string gate_unlock_script() {
  return fw::fill_script(script_file("gate_unlock.js"),
                         {{"__ZAV_PRODUCT_ORIGINS__", fw::Json(product_origins())}});
}

// The && chain stops at the first false part, so a page that has not defined the function yet is
// left alone without a script error. Key and origin go in through fw::script_value because a raw
// quote in either would end the string literal.
std::string gate_unlock_call_script(const std::string& key, const std::string& origin) {
  // The origin test uses no built-in a page could replace: a document of
  // another origin that took the view's place meanwhile never runs the call.
  return "location.origin===" + fw::script_value(fw::Json(origin)) +
         "&&window.__zavGateUnlock&&window.__zavGateUnlock(" + fw::script_value(fw::Json(key)) +
         ")";
}

void gate_unlock_on_load(fw::Webview& view, const fw::PageLoadEvent& ev) {
  // Told again when the load finishes: a commit can come before the page's
  // document-start part has run, and the page acts once.
  if (ev.stage != fw::PageLoadStage::Committed && ev.stage != fw::PageLoadStage::Finished) return;
  // Read at each load; without a key nothing is sent and the page stays as it is.
  const auto key = access_key();
  if (!key) return;
  const auto origin = base::url_origin(view.url());
  if (!origin) return;
  const auto origins = product_origins();
  // Whole origins are compared, so another scheme, port or subdomain does not match. The script
  // repeats the test in the page because the view may have moved on before it runs.
  if (std::find(origins.begin(), origins.end(), *origin) == origins.end()) return;
  (void)view.eval(gate_unlock_call_script(*key, *origin));
}

// Both images are placed in the script as data addresses, so showing them needs no further
// request.
std::string auth_gate_script(const std::string& cockpit_origin, bool onboarding_known) {
  return fw::fill_script(
      script_file("auth_gate.js"),
      {{"__ZAV_COCKPIT_ORIGIN__", fw::Json(cockpit_origin)},
       {"__ZAV_SIGNIN_OFFERED__", fw::Json(onboarding_known)},
       {"__WORDMARK_ON_WHITE__", fw::Json(svg_data_address("wordmark_on_white.svg"))},
       {"__GOLDLINES__", fw::Json(svg_data_address("goldlines.svg"))}});
}

}  // namespace cockpit_link
