#include "dock/labels.h"

#include "dock/hosts.h"
#include "dock/text.h"
#include "framework/env.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace dock {
namespace {

// An address variable counts when it is not blank once trimmed; its value is
// then used as set.
std::optional<std::string> address_override(const std::string& name) {
  auto v = fw::env_get(name);
  if (!v || fw::trim_ws(*v).empty()) return std::nullopt;
  return v;
}

// The schemes whose addresses always have a host, with their default ports.
struct WebScheme {
  std::string_view scheme;
  std::string_view default_port;
};
constexpr std::array<WebScheme, 5> kWebSchemes{
    {{"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}}};

const WebScheme* web_scheme(std::string_view scheme) {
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

struct HomeRow {
  std::string_view id;
  HostRole host;
  std::string_view path;
};
// The home address of each carrier, in the carrier table's order.
constexpr std::array<HomeRow, 5> kHomes{{
    {"nationallife", HostRole::NationalLifePortalHost, "/agent/"},
    {"moo", HostRole::MooPortalHost, "/enterprise/myportal"},
    {"fg", HostRole::FgSalesPortalHost, "/Home/Home"},
    {"amer", HostRole::AmerPortalHost, "/"},
    {"ib", HostRole::IbPortalHost, "/App"},
}};

std::string table_home(std::string_view id) {
  const HomeRow* row = &kHomes.front();
  for (const auto& r : kHomes)
    if (r.id == id) row = &r;
  return "https://" + dock_host(row->host) + std::string(row->path);
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

}  // namespace

// ---------------------------------------------------------------- labels

std::string tab_or_main(std::string_view id, std::string_view tab) {
  if (tab == "doc") return "doc";
  if (id == "moo" && tab == "winflex") return "winflex";
  return "portal";
}

std::string dock_label(std::string_view id) {
  if (fw::env_is("SIMULATE_EXCLUSIVE_CARRIER", "1")) return "carrier_shared";
  if (auto rogue = fw::env_get("SIMULATE_UNREGISTERED_CARRIER_VIEW");
      rogue && !fw::trim_ws(*rogue).empty() && *rogue == id)
    return "rogue_" + std::string(id);
  return "carrier_" + std::string(id);
}

std::string dock_tab_label(std::string_view id, std::string_view tab) {
  std::string norm = tab_or_main(id, tab);
  if (norm == "portal") return dock_label(id);
  return dock_label(id) + ":" + norm;
}

std::string dock_key(std::string_view id, std::string_view tab) {
  std::string norm = tab_or_main(id, tab);
  if (norm == "portal") return std::string(id);
  return std::string(id) + ":" + norm;
}

std::string tab_for_key(std::string_view key) {
  auto first = key.find(':');
  if (first == std::string_view::npos) return "portal";
  std::string_view rest = key.substr(first + 1);
  return std::string(rest.substr(0, rest.find(':')));
}

std::string dock_id_for_label(std::string_view label, std::string_view fallback) {
  if (fw::env_is("SIMULATE_EXCLUSIVE_CARRIER", "1")) return std::string(fallback);
  constexpr std::string_view kPrefix = "carrier_";
  if (!label.starts_with(kPrefix)) return {};
  label.remove_prefix(kPrefix.size());
  return std::string(label.substr(0, label.find(':')));
}

std::shared_ptr<fw::Webview> tab_webview(fw::App& app, std::string_view id, std::string_view tab) {
  if (!app.window("main")) return nullptr;
  return app.webview(dock_tab_label(id, tab));
}

std::string active_tab(const std::map<std::string, std::string>& tab_active, std::string_view id) {
  auto it = tab_active.find(std::string(id));
  return it == tab_active.end() ? std::string("portal") : it->second;
}

// ---------------------------------------------------------------- addresses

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
      colon != std::string::npos && web_scheme(ascii_lower(s.substr(0, colon))))
    for (size_t i = colon; i < s.size() && s[i] != '?' && s[i] != '#'; ++i)
      if (s[i] == '\\') s[i] = '/';
  s = encode_loose_tail(s);

  auto parsed = boost::urls::parse_uri(s);
  if (!parsed) return std::nullopt;
  boost::urls::url u(*parsed);
  u.normalize_scheme();
  const WebScheme* web = web_scheme(u.scheme());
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
  if (u.has_authority()) u.set_encoded_host(ascii_lower(u.encoded_host()));
  return std::string(u.buffer());
}

std::optional<WebAddress> parse_web_address(std::string_view address) {
  const auto text = parse_absolute_url(address);
  if (!text) return std::nullopt;
  auto parsed = boost::urls::parse_uri(*text);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  std::string path(parsed->encoded_path());
  if (path.empty()) path = "/";
  return WebAddress{std::string(parsed->scheme()), std::string(parsed->encoded_host()), std::move(path)};
}

std::optional<std::string> url_host_of(std::string_view address) {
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

std::string carrier_home_url(std::string_view id) {
  std::string table = table_home(id);
  std::string candidate;
  if (auto fill = address_override("ZAV_FILL_TEST_URL"))
    candidate = *fill;
  else if (auto own = address_override("ZAV_CARRIER_HOME_" + upper_ascii(id)))
    candidate = *own;
  else
    candidate = table;
  if (auto u = parse_absolute_url(candidate)) return *u;
  if (auto u = parse_absolute_url(table)) return *u;
  return "about:blank";
}

std::string tab_home_url(std::string_view id, std::string_view tab) {
  if (id == "moo" && tab_or_main(id, tab) == "winflex") {
    if (auto u = parse_absolute_url("https://" + dock_host(HostRole::WinflexHost) + "/")) return *u;
    return carrier_home_url("moo");
  }
  return carrier_home_url(id);
}

std::string pretty_url(std::string_view address) {
  std::string_view s = address;
  if (auto p = s.find("://"); p != std::string_view::npos) {
    s = s.substr(p + 3);
    s = s.substr(0, s.find("://"));
  }
  s = s.substr(0, s.find_first_of("?#"));
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  // At most 72 characters, not bytes: count UTF-8 lead bytes.
  size_t chars = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == 72) break;
      ++chars;
    }
  }
  return std::string(s.substr(0, i));
}

// ---------------------------------------------------------------- hosts

std::string dock_host(HostRole role) {
  const auto h = host_settings();
  // A single host of a domain; none while the domain has no value.
  auto under = [](std::string_view label, const std::string& domain) {
    return domain.empty() ? std::string() : std::string(label) + "." + domain;
  };
  switch (role) {
    case HostRole::NationalLifeDomain:
      return h->nationallife_portal_domain;
    case HostRole::NationalLifeGroupDomain:
      return h->nationallife_group_domain;
    case HostRole::NationalLifePortalHost:
      return under("agents", h->nationallife_portal_domain);
    case HostRole::IdentityProviderDomain:
      return h->identity_provider_domain;
    case HostRole::NationalLifeSigninHost:
      return under("nationallife", h->identity_provider_domain);
    case HostRole::EappDomain:
      return h->eapp_vendor_domain;
    case HostRole::EappMooHost:
      return under("mutualofomaha", h->eapp_vendor_domain);
    case HostRole::MooDomain:
      return h->moo_domain;
    case HostRole::MooPortalHost:
      return under("producer", h->moo_domain);
    case HostRole::FgDomain:
      return h->fg_domain;
    case HostRole::FgSalesPortalHost:
      return h->fg_sales_portal_host;
    case HostRole::AmerAgentDomain:
      return h->amer_agent_domain;
    case HostRole::AmerPortalHost:
      return under("agent", h->amer_agent_domain);
    case HostRole::AmerToolsHost:
      return under("tools", h->amer_agent_domain);
    case HostRole::AmerToolsDemoHost:
      return under("tools-demo", h->amer_agent_domain);
    case HostRole::FirelightDomain:
      return h->firelight_domain;
    case HostRole::WinflexDomain:
      return h->winflex_domain;
    case HostRole::WinflexHost:
      return under("www", h->winflex_domain);
    case HostRole::IbDomain:
      return h->ib_domain;
    case HostRole::IbPortalHost:
      return under("app", h->ib_domain);
  }
  return {};
}

}  // namespace dock
