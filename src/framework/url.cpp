#include "framework/url.h"

#include "framework/ascii.h"

#include <boost/url/ipv4_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/url.hpp>

#include <openssl/evp.h>

#include <array>
#include <charconv>

namespace fw {
namespace {

// The schemes whose addresses always have a host, with their default ports.
struct WebScheme {
  std::string_view scheme;
  std::string_view default_port;
};
constexpr std::array<WebScheme, 5> kWebSchemes{
    {{"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}}};

const WebScheme* web_scheme_of(std::string_view scheme) {
  for (const auto& s : kWebSchemes)
    if (s.scheme == scheme) return &s;
  return nullptr;
}

// Browsers accept blanks and a few other characters in a path or query and
// send them percent-encoded; the strict parser needs them encoded first.
std::string encode_loose_tail(std::string_view s) {
  size_t tail = 0;
  if (auto p = s.find("://"); p != std::string_view::npos) {
    tail = s.find_first_of("/?#", p + 3);
    if (tail == std::string_view::npos) return std::string(s);
  } else if (auto c = s.find(':'); c != std::string_view::npos) {
    tail = c + 1;
  }
  std::string out(s.substr(0, tail));
  static constexpr std::string_view kLoose = " \"<>\\^`{|}";
  bool in_fragment = false;
  for (char ch : s.substr(tail)) {
    auto c = static_cast<unsigned char>(ch);
    // A second "#" is data inside the fragment.
    bool encode =
        c >= 0x80 || kLoose.find(ch) != std::string_view::npos || (ch == '#' && in_fragment);
    if (ch == '#') in_fragment = true;
    if (encode) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// What a host name may hold once decoded: the characters an address carries
// in a name unescaped. Every character web addresses forbid in a host
// (controls, blanks, "#%/:<>?@[\]^|", DEL) is outside it.
bool name_character(char c) {
  if (ascii::is_alnum(c)) return true;
  return std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> host_name_form(std::string_view encoded_name) {
  auto escaped = boost::urls::make_pct_string_view(encoded_name);
  if (!escaped) return std::nullopt;
  std::string name = escaped->decode();
  for (char& c : name) {
    // Outside ASCII too: names reach the shell in their ASCII form, and one
    // that does not is no name any rule could agree on.
    if (!name_character(c)) return std::nullopt;
    c = ascii::to_lower(c);
  }
  return name;
}

std::optional<std::string> blob_origin_address(std::string_view blob_path) {
  auto inner = parse_absolute_url(blob_path);
  if (!inner || !(inner->starts_with("http:") || inner->starts_with("https:"))) return std::nullopt;
  return inner;
}

std::optional<boost::urls::url> parse_uri_as_written(std::string_view s) {
  auto parsed = boost::urls::parse_uri(s);
  if (!parsed) return std::nullopt;
  boost::urls::url u(*parsed);
  // Boost.URL 1.81 takes the IPv4 prefix of a name such as
  // 127.0.0.1.evil.test for the whole host and the rest for the path, where
  // browsers and curl read the whole name. The authority as written decides.
  if (u.has_authority()) {
    const size_t start = s.find("//") + 2;
    const size_t end = std::min(s.find_first_of("/?#", start), s.size());
    const std::string_view written = s.substr(start, end - start);
    if (u.encoded_authority() != written) {
      std::string_view host = written;
      // An empty user part ("@h") or port ("h:") is kept as written.
      std::optional<std::string_view> userinfo, port;
      if (const size_t at = host.rfind('@'); at != std::string_view::npos) {
        userinfo = host.substr(0, at);
        host = host.substr(at + 1);
      }
      if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
      }
      // Read again with a stand-in name, then the name put in: Boost.URL
      // 1.81 rewrites a path it is given ("/" becomes "/./"), never one it reads.
      std::string authority;
      if (userinfo) authority.append(*userinfo).append("@");
      authority.append("h");
      if (port) authority.append(":").append(*port);
      const std::string text =
          std::string(s.substr(0, start)) + authority + std::string(s.substr(end));
      auto again = boost::urls::parse_uri(text);
      // A port or user part Boost.URL reads otherwise (":99x") is no address.
      if (!again || again->encoded_authority() != authority) return std::nullopt;
      u = *again;
      try {
        u.set_encoded_host_name(host);  // a name, never an address
      } catch (const std::exception&) {
        return std::nullopt;  // not a name Boost.URL can hold: no address
      }
    }
  }
  return u;
}

std::optional<std::string_view> web_default_port(std::string_view scheme) {
  if (const WebScheme* s = web_scheme_of(scheme)) return s->default_port;
  return std::nullopt;
}

std::optional<std::string> parse_absolute_url(std::string_view text) {
  // Blanks and control characters at both ends go, tabs and line breaks
  // anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string s;
  s.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  // In web addresses a backslash before the query is a slash, as browsers
  // read it: https://evil.test\@portal.test/ names evil.test.
  if (auto colon = s.find(':');
      colon != std::string::npos && web_scheme_of(ascii::lower(s.substr(0, colon))))
    for (size_t i = colon; i < s.size() && s[i] != '?' && s[i] != '#'; ++i)
      if (s[i] == '\\') s[i] = '/';
  s = encode_loose_tail(s);

  auto read = parse_uri_as_written(s);
  if (!read) return std::nullopt;
  boost::urls::url u = std::move(*read);
  u.normalize_scheme();
  const WebScheme* web = web_scheme_of(u.scheme());
  if (web) {
    if (!u.has_authority() || u.encoded_host().empty()) return std::nullopt;
    if (u.has_port()) {
      std::string_view port = u.port();
      unsigned value = 0;
      if (!port.empty()) {
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value > 65535)
          return std::nullopt;
      }
      if (port.empty() || std::to_string(value) == web->default_port)
        u.remove_port();
      else
        u.set_port_number(static_cast<std::uint16_t>(value));
    }
    if (u.encoded_path().empty()) u.set_path_absolute(true);
  }
  if (u.has_authority() && !u.encoded_host().empty()) {
    if (u.host_type() == boost::urls::host_type::name) {
      // Every rule compares this one form, so an escape can never make a
      // host one thing to one rule and another to the next.
      auto name = host_name_form(u.encoded_host());
      if (!name) return std::nullopt;
      // A name that decodes to an IPv4 address is that address, as in
      // browsers; Boost.URL would keep it a name with escaped dots.
      if (auto v4 = boost::urls::parse_ipv4_address(*name))
        u.set_host_ipv4(*v4);
      else
        u.set_encoded_host_name(*name);
    } else {
      u.set_encoded_host(ascii::lower(u.encoded_host()));
    }
  }
  return std::string(u.buffer());
}

std::string bounded_address(std::string_view address) {
  if (address.size() <= kKeptAddressBytes) return std::string(address);
  std::size_t head = kAddressHeadBytes;
  while (head > 0 && (static_cast<unsigned char>(address[head]) & 0xC0) == 0x80) --head;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  std::string out(address.substr(0, head));
  out += "...(" + std::to_string(address.size()) + " bytes, sha256 ";
  if (EVP_Digest(address.data(), address.size(), digest, &digest_size, EVP_sha256(), nullptr) ==
      1) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < digest_size; ++i) {
      out.push_back(kHex[digest[i] >> 4]);
      out.push_back(kHex[digest[i] & 0xF]);
    }
  } else {
    out += "unknown";
  }
  out += ")";
  return out;
}

}  // namespace fw
