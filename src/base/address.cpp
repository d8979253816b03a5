#include "base/address.h"

#include "base/text.h"
#include "framework/url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace base {

std::optional<WebAddress> parse_web_address(std::string_view address) {
  const auto text = fw::parse_absolute_url(address);
  if (!text) return std::nullopt;
  auto parsed = fw::parse_uri_as_written(*text);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  std::string path(parsed->encoded_path());
  if (path.empty()) path = "/";
  return WebAddress{std::string(parsed->scheme()), std::string(parsed->encoded_host()),
                    std::move(path)};
}

std::optional<std::string> url_host(std::string_view address) {
  auto parsed = parse_web_address(address);
  if (!parsed) return std::nullopt;
  return std::move(parsed->host);
}

bool host_within(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

std::optional<std::string> url_origin(std::string_view address) {
  const auto text = fw::parse_absolute_url(address);
  if (!text) return std::nullopt;
  auto parsed = fw::parse_uri_as_written(*text);
  if (!parsed) return std::nullopt;
  const std::string scheme(parsed->scheme());
  if (scheme == "blob") {
    // A blob address carries its origin in the address inside it.
    auto inner = fw::blob_origin_address(parsed->encoded_path());
    if (!inner) return "null";
    return url_origin(*inner);
  }
  if (!fw::web_default_port(scheme)) return "null";
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  // The reader has dropped a default port and lower-cased the host already.
  std::string out = scheme + "://" + std::string(parsed->encoded_host());
  if (parsed->has_port() && !parsed->port().empty()) out += ":" + std::string(parsed->port());
  return out;
}

bool cookie_domain_matches(std::string_view domain, std::string_view host) {
  while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  if (domain.empty() || host.empty()) return false;
  return host_within(ascii_lower(host), ascii_lower(domain));
}

}  // namespace base
