#pragma once
// The shell's one reader of web addresses. Everything that decides a host,
// an origin or a cookie domain reads addresses through it (the grant check
// here, the rest through base/address.h), so two rules can never disagree on
// what an address names.

#include <boost/url/url.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace fw {

// The text parsed as an absolute address and written out again (scheme and
// host lower-cased, a default port dropped, "/" for an empty path of a web
// scheme); none when it is no absolute address. Leading and trailing blanks
// and control characters and inner tabs and line breaks are dropped first,
// and in web addresses a backslash before the query counts as a slash, as
// browsers read them.
std::optional<std::string> parse_absolute_url(std::string_view text);

// A URI parsed as written: Boost.URL's reading, except that a host name
// which starts like an IPv4 address (127.0.0.1.evil.test) stays one name.
// None when the text is no URI.
std::optional<boost::urls::url> parse_uri_as_written(std::string_view text);

// The default port of a scheme whose addresses always have a host (http,
// https, ws, wss, ftp); none for any other scheme.
std::optional<std::string_view> web_default_port(std::string_view scheme);

}  // namespace fw
