#include "base/address.h"

#include "base/text.h"
#include "framework/url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace base {

namespace {

// True when the address, read from its start as the reader reads it (blanks
// before it dropped, tabs and line breaks skipped), has a scheme whose colon
// is followed by neither slash nor backslash: it holds no authority, so no
// host. A data: or blob: address is known as such without reading, or
// copying, the rest of it, which may be page-sized.
bool plainly_hostless(std::string_view address) {
  std::size_t i = 0;
  while (i < address.size() && static_cast<unsigned char>(address[i]) <= 0x20) ++i;
  // The next character the reader keeps; '\0' past the end.
  auto next = [&]() -> char {
    while (i < address.size() && (address[i] == '\t' || address[i] == '\n' || address[i] == '\r'))
      ++i;
    return i < address.size() ? address[i++] : '\0';
  };
  if (!fw::ascii::is_alpha(next())) return false;
  for (char c = next(); c != ':'; c = next())
    if (!(fw::ascii::is_alnum(c) || c == '+' || c == '-' || c == '.')) return false;
  const char after = next();
  return after != '/' && after != '\\';
}

}  // namespace

std::optional<WebAddress> parse_web_address(std::string_view address) {
  if (plainly_hostless(address)) return std::nullopt;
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
