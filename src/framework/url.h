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

// The text parsed as an absolute address and written out again (scheme
// lower-cased, a host name in its one form below, a default port dropped,
// "/" for an empty path of a web scheme); none when it is no absolute
// address or its host name has no such form. Leading and trailing blanks
// and control characters and inner tabs and line breaks are dropped first,
// and in web addresses a backslash before the query counts as a slash, as
// browsers read them.
std::optional<std::string> parse_absolute_url(std::string_view text);

// A URI parsed as written: Boost.URL's reading, except that a host name
// which starts like an IPv4 address (127.0.0.1.evil.test) stays one name.
// None when the text is no URI.
std::optional<boost::urls::url> parse_uri_as_written(std::string_view text);

// The one form of a host name, which every host rule compares: escapes
// decoded, ASCII letters lower-cased. None when the decoded name holds a
// character that web addresses forbid in a host (controls, blanks, "%", "/",
// "@" ...), one that an address cannot carry unescaped, or one outside ASCII:
// such a text names no host.
std::optional<std::string> host_name_form(std::string_view encoded_name);

// The address a blob: address takes its origin from, given the blob's path:
// that address as parse_absolute_url writes it when it is itself an http or
// https address; none otherwise (a blob: inside a blob: included), and the
// blob's origin is then opaque.
std::optional<std::string> blob_origin_address(std::string_view blob_path);

// Addresses up to this many bytes are kept whole by bounded_address.
inline constexpr std::size_t kKeptAddressBytes = 4096;
// Of a longer address, the bytes kept at its head.
inline constexpr std::size_t kAddressHeadBytes = 160;

// The form in which an address the shell only keeps, compares and logs is
// held (a download's, whose data: or blob: address may be as large as the
// page made it): the address itself up to kKeptAddressBytes; past that its
// first kAddressHeadBytes (never cut inside a UTF-8 sequence), then
// "...(<length> bytes, sha256 <hex>)", so that two addresses stay apart
// without a page-sized copy.
std::string bounded_address(std::string_view address);

// The default port of a scheme whose addresses always have a host (http,
// https, ws, wss, ftp); none for any other scheme.
std::optional<std::string_view> web_default_port(std::string_view scheme);

}  // namespace fw
