#include "framework/acl.h"

#include "framework/ascii.h"
#include "framework/url.h"

#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace fw {
namespace {

using ascii::is_alpha;
using ascii::is_digit;
using ascii::lower;

// The port a scheme implies when an address names none.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return {};
}

// Digits to their canonical decimal form ("03000" → "3000"); none when the
// text is not a port number.
std::optional<std::string> canonical_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535)
    return std::nullopt;
  return std::to_string(value);
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s.front())) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

// A plain DNS name or IPv4 address: non-empty labels of letters, digits, '-'
// and '_'. Everything that would mean something else in a URL pattern
// (wildcards, groups, modifiers, escapes) or in a URL (userinfo, percent
// escapes, non-ASCII) is refused.
bool valid_plain_host(std::string_view h) {
  if (h.empty()) return false;
  size_t label = 0;
  for (char c : h) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!(is_alpha(c) || is_digit(c) || c == '-' || c == '_')) return false;
    ++label;
  }
  return label > 0;
}

Error pattern_error(std::string_view text, std::string_view why) {
  return err("bad address pattern \"" + std::string(text) + "\": " + std::string(why));
}

// The pattern's rest after the authority: a path that restricts nothing, then
// optionally a query and a fragment that restrict nothing either.
bool unrestricting_rest(std::string_view rest) {
  constexpr auto npos = std::string_view::npos;
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  if (!(path.empty() || path == "/" || path == "/*")) return false;
  rest.remove_prefix(path.size());
  if (!rest.empty() && rest.front() == '?') {
    size_t hash = rest.find('#');
    std::string_view query = rest.substr(1, hash == npos ? npos : hash - 1);
    if (!query.empty() && query != "*") return false;
    rest.remove_prefix(hash == npos ? rest.size() : hash);
  }
  if (!rest.empty() && rest.front() == '#') {
    std::string_view fragment = rest.substr(1);
    if (!fragment.empty() && fragment != "*") return false;
    rest = {};
  }
  return rest.empty();
}

}  // namespace

// ---------------------------------------------------------------- OriginPattern

Result<OriginPattern> OriginPattern::compile(std::string_view text) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return pattern_error(text, "it needs scheme://host");
  std::string_view scheme = text.substr(0, sep);
  if (!valid_scheme(scheme)) return pattern_error(text, "the scheme must be a plain scheme name");

  std::string_view rest = text.substr(sep + 3);
  size_t auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view tail =
      auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
  if (!unrestricting_rest(tail))
    return pattern_error(text, "only an empty path, \"/\" or \"/*\" may follow the host");
  if (authority.find('@') != std::string_view::npos)
    return pattern_error(text, "user names are not allowed");

  // Split host and port; an IPv6 literal keeps its colons inside brackets.
  std::string_view host, port;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return pattern_error(text, "unclosed IPv6 bracket");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return pattern_error(text, "junk after the IPv6 address");
      has_port = true;
      port = after.substr(1);
    }
  } else {
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      has_port = true;
      port = authority.substr(colon + 1);
    }
  }

  OriginPattern p;
  p.text = std::string(text);
  p.scheme = lower(scheme);

  if (host.empty()) return pattern_error(text, "the host is empty");
  if (host.front() == '[') {
    auto addr = boost::urls::parse_ipv6_address(host.substr(1, host.size() - 2));
    if (!addr) return pattern_error(text, "not a valid IPv6 address");
    p.host = addr->to_string();
  } else if (host.starts_with("*.")) {
    if (!valid_plain_host(host.substr(2)))
      return pattern_error(text, "a subdomain wildcard needs a plain domain after \"*.\"");
    p.host = lower(host);
  } else {
    if (!valid_plain_host(host))
      return pattern_error(text,
                           "the host must be a plain name, \"*.\" and a domain, or an address");
    p.host = lower(host);
  }

  if (has_port) {
    if (port == "*") {
      p.port.assign(1, '*');  // (not operator=: GCC 12 warns falsely at -O3)
    } else {
      auto canon = canonical_port(port);
      if (!canon) return pattern_error(text, "the port must be digits or \"*\"");
      // The scheme's own port is the same as writing none.
      p.port = *canon == default_port(p.scheme) ? std::string() : *canon;
    }
  }
  return p;
}

// ---------------------------------------------------------------- CallerOrigin

CallerOrigin CallerOrigin::from_url(std::string_view url, std::string_view local_scheme) {
  CallerOrigin o;
  o.url = std::string(url);
  // Read as every other host rule of the shell reads addresses. Text the
  // reader refuses names no host; only its scheme is read, as written.
  const auto normal = parse_absolute_url(url);
  auto parsed = parse_uri_as_written(normal ? std::string_view(*normal) : url);
  if (!parsed) return o;  // no host: matches nothing

  o.scheme = lower(parsed->scheme());
  if (!local_scheme.empty() && o.scheme == lower(local_scheme)) {
    o.local = normal.has_value();
    return o;
  }
  if (!normal) return o;
  if (o.scheme == "blob") {
    // A blob address belongs to the origin of the web address it wraps.
    auto inner = blob_origin_address(parsed->encoded_path());
    if (!inner) return o;
    CallerOrigin wrapped = from_url(*inner, {});
    wrapped.url = o.url;
    return wrapped;
  }

  std::string host;
  switch (parsed->host_type()) {
    case boost::urls::host_type::ipv6: {
      auto addr = boost::urls::parse_ipv6_address(parsed->encoded_host_address());
      if (addr) host = addr->to_string();
      break;
    }
    case boost::urls::host_type::name:
    case boost::urls::host_type::ipv4:
      host = std::string(parsed->encoded_host());  // the reader's one form: decoded, lower case
      break;
    default:
      break;
  }

  std::string port;
  if (parsed->has_port() && !parsed->port().empty()) {
    auto canon = canonical_port(parsed->port());
    if (!canon) return o;  // not a real address
    if (*canon != default_port(o.scheme)) port = std::move(*canon);
  }
  o.host = std::move(host);
  o.port = std::move(port);
  return o;
}

// ---------------------------------------------------------------- GrantTable

namespace {

constexpr uint64_t length_bit(size_t n) { return uint64_t{1} << (n < 63 ? n : 63); }

bool is_plain(std::string_view glob) {
  return glob.find_first_of("*?[\\") == std::string_view::npos;
}

bool wildcard_host(std::string_view host) {
  return host.size() > 2 && host[0] == '*' && host[1] == '.';
}

}  // namespace

void GrantTable::add(const std::string& command, CommandGrant grant) {
  auto& list = table_[command];
  auto& index = index_[command];
  const auto entry = static_cast<uint32_t>(list.size());
  Labels& labels = index.labels.emplace_back();
  for (const auto& g : grant.windows) labels.windows.push_back({g, is_plain(g)});
  for (const auto& g : grant.webviews) labels.webviews.push_back({g, is_plain(g)});
  if (grant.local) {
    index.local.push_back(entry);
  } else if (grant.remote) {
    const OriginPattern& p = *grant.remote;
    // "*.example.com" is filed as ".example.com": a caller's host matches it
    // when the host goes on from one of its own dots (never the first
    // character) with exactly that text.
    const bool wildcard = wildcard_host(p.host);
    std::string key = wildcard ? p.host.substr(1) : p.host;
    (wildcard ? index.suffix_lengths : index.exact_lengths) |= length_bit(key.size());
    index.hosts[std::move(key)].push_back({p.scheme, p.port, p.port == "*", entry});
  }
  list.push_back(std::move(grant));
}

const std::vector<CommandGrant>* GrantTable::entries(const std::string& command) const {
  auto it = table_.find(command);
  return it == table_.end() ? nullptr : &it->second;
}

bool GrantTable::Labels::admit(std::string_view window, std::string_view webview) const {
  for (const auto& l : windows)
    if (l.plain ? l.glob == window : glob_match(l.glob, window)) return true;
  for (const auto& l : webviews)
    if (l.plain ? l.glob == webview : glob_match(l.glob, webview)) return true;
  return false;
}

bool GrantTable::admit(std::string_view command, std::string_view window, std::string_view webview,
                       const CallerOrigin& origin) const {
  auto found = index_.find(command);
  if (found == index_.end()) return false;
  const Index& index = found->second;

  if (origin.local) {
    for (uint32_t e : index.local)
      if (index.labels[e].admit(window, webview)) return true;
    return false;
  }
  const std::string_view host = origin.host;
  if (host.empty() || index.hosts.empty()) return false;

  auto routes_admit = [&](std::string_view key) {
    auto it = index.hosts.find(key);
    if (it == index.hosts.end()) return false;
    for (const Route& r : it->second) {
      if (r.scheme != origin.scheme) continue;
      if (!r.any_port && r.port != origin.port) continue;
      if (index.labels[r.entry].admit(window, webview)) return true;
    }
    return false;
  };
  if ((index.exact_lengths & length_bit(host.size())) != 0 && routes_admit(host)) return true;
  if (index.suffix_lengths == 0) return false;
  for (size_t dot = 1; dot < host.size(); ++dot) {
    if (host[dot] != '.') continue;
    const std::string_view suffix = host.substr(dot);
    if ((index.suffix_lengths & length_bit(suffix.size())) != 0 && routes_admit(suffix))
      return true;
  }
  return false;
}

size_t GrantTable::entry_count() const {
  size_t n = 0;
  for (const auto& [_, list] : table_) n += list.size();
  return n;
}

// ---------------------------------------------------------------- globs

bool glob_match(std::string_view glob, std::string_view label) {
  // Every glob this application writes is a plain label, so the common case
  // is a comparison; fnmatch needs terminated copies, which only wildcards pay.
  if (glob.find_first_of("*?[\\") == std::string_view::npos) return glob == label;
  if (glob.find('\0') != std::string_view::npos || label.find('\0') != std::string_view::npos)
    return false;
  constexpr size_t kInline = 128;
  if (glob.size() < kInline && label.size() < kInline) {
    std::array<char, kInline> g{}, l{};
    std::copy(glob.begin(), glob.end(), g.begin());
    std::copy(label.begin(), label.end(), l.begin());
    return fnmatch(g.data(), l.data(), 0) == 0;
  }
  std::string g(glob), l(label);
  return fnmatch(g.c_str(), l.c_str(), 0) == 0;
}

std::string_view command_as_named(std::string_view command) {
  constexpr std::size_t kNamed = 64;
  if (command.size() <= kNamed) return command;
  std::size_t cut = kNamed;
  while (cut > 0 && (static_cast<unsigned char>(command[cut]) & 0xC0) == 0x80) --cut;
  return command.substr(0, cut);
}

std::string not_allowed_text(std::string_view command) {
  return "command " + std::string(command_as_named(command)) + " not allowed by the grants";
}

}  // namespace fw
