/*
 * Answers routing questions about an address from its text, the dock's host roles and the recorded
 * tab addresses. dock_takes weighs scheme, host and opener together, and dock_in_flight runs
 * is_platform_url over the tabs of one carrier. doc_tab_for works on the lower-cased text alone,
 * without a URL parser.
 */
#include "dock/address_tests.h"

#include "base/address.h"
#include "base/text.h"
#include "dock/labels.h"
#include "framework/env.h"
#include "framework/url.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

namespace dock {
namespace {

// The lower-cased scheme of an absolute address; none when it does not parse.
std::optional<std::string> scheme_of(std::string_view address) {
  auto text = fw::parse_absolute_url(address);
  if (!text) return std::nullopt;
  // The second parse reads what the first one returned; a refusal by either gives none.
  auto parsed = boost::urls::parse_uri(*text);
  if (!parsed) return std::nullopt;
  return base::ascii_lower(parsed->scheme());
}

}  // namespace

std::optional<std::string> doc_tab_for(std::string_view address, bool enabled) {
  if (!enabled) return std::nullopt;
  const std::string lower = base::ascii_lower(address);
  constexpr std::string_view kHttps = "https://";
  if (!lower.starts_with(kHttps)) return std::nullopt;
  std::string_view rest = std::string_view(lower).substr(kHttps.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view path = rest.substr(slash);
  if (path.ends_with(".pdf") || path.ends_with("/streampdf.aspx")) return "doc";
  return std::nullopt;
}

bool dock_takes(std::string_view address, std::string_view opener, bool carrier_address) {
  if (carrier_address) return true;
  // This switch comes after the carrier test, so it turns away WinFlex windows but not carrier
  // addresses.
  if (fw::env_is("SIMULATE_NO_COMPANION", "1")) return false;
  auto scheme = scheme_of(address);
  if (!scheme || (*scheme != "https" && *scheme != "http")) return false;
  auto host = base::url_host(address);
  // WinFlex pages open beside Mutual of Omaha's portal only.
  return host && base::host_within(*host, dock_host(HostRole::WinflexDomain)) && opener == "moo";
}

bool is_platform_url(std::string_view address) {
  auto host = base::url_host(address);
  return host && base::host_within(*host, dock_host(HostRole::EappDomain));
}

bool dock_in_flight(const Dock& dock, std::string_view id) {
  // The colon keeps out ids that merely start alike: for "fg" the key "fg:doc" matches and
  // "fgx:doc" does not.
  const std::string tab_prefix = std::string(id) + ":";
  for (const auto& [key, url] : dock.urls)
    if ((key == id || key.starts_with(tab_prefix)) && is_platform_url(url)) return true;
  return false;
}

}  // namespace dock
