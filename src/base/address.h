#pragma once
// Hosts and origins of web addresses, read with the framework's one address
// reader, and the one host rule: a name matches a domain when it is the
// domain or lies under it at a dot boundary.

#include <optional>
#include <string>
#include <string_view>

namespace base {

// The host parts of an address that host rules look at, read from its
// serialised form: lower-case scheme and host (no user information, no
// port) and the path without query or fragment ("/" when empty).
struct WebAddress {
  std::string scheme;
  std::string host;
  std::string path;
};
// None for text that is no absolute address with a host. Backslashes count
// as slashes in web addresses, as browsers read them, so
// "https://evil.test\@portal.example/" names the host evil.test.
std::optional<WebAddress> parse_web_address(std::string_view address);
// The lower-cased host of an absolute address (no port, no user part);
// none when the text does not parse or names no host.
std::optional<std::string> url_host(std::string_view address);
// Whether `host` is `domain` itself or a name under it (a dot before it).
// An empty domain matches nothing. Both sides are compared as given: pass
// lower-cased names (what the readers here return).
bool host_within(std::string_view host, std::string_view domain);

// The serialised origin of an address: scheme "://" host [":" port] for the
// web schemes (default ports left out), the wrapped address's origin for a
// blob of an http(s) page, "null" for other schemes and other blobs; none when the text is
// no absolute address or a web address names no host. A fragment does not
// change the origin.
std::optional<std::string> url_origin(std::string_view address);

// Whether a cookie set for `domain` goes to `host`: equal, or `host` lies
// below it at a dot boundary; case-blind, leading dots ignored, and an empty
// domain never matches.
bool cookie_domain_matches(std::string_view domain, std::string_view host);

}  // namespace base
