/*
 * Answers whether a table admits a call by visiting the command's entries one after another until
 * one passes: the caller's origin is checked first, then the window and webview labels.
 * Separately, it builds a sorted list of address strings from the same table's remote patterns.
 * The two halves meet only in the caller, which has to turn each address into a CallerOrigin
 * before asking.
 */
#pragma once
// The access rule read plainly, entry by entry, as the grants' files state
// it: the oracle that the table's indexed check must agree with (the shell
// itself decides only through GrantTable::admit). And the hostile callers to
// put to both: for each remote pattern of a table, its host and look-alikes of it
// (other ports and schemes, upper case, trailing dots, the bare domain, glued
// and prefixed names, user info, IDN, blob), plus fixed odd addresses.

#include "framework/acl.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fw::testing {

inline bool walk_origin_matches(const OriginPattern& p, const CallerOrigin& origin) {
  if (origin.local || origin.host.empty()) return false;
  if (origin.scheme != p.scheme) return false;
  if (p.port != "*" && origin.port != p.port) return false;
  // The suffix keeps its dot: for "*.a.example" it is ".a.example", so "x.a.example" and
  // "y.x.a.example" match, while "a.example" is too short and "xa.example" lacks the dot.
  if (p.host.size() > 2 && p.host.starts_with("*.")) {
    const std::string_view suffix = std::string_view(p.host).substr(1);
    return origin.host.size() > suffix.size() && origin.host.ends_with(suffix);
  }
  return origin.host == p.host;
}

inline bool walk_entry_admits(const CommandGrant& g, const CallerOrigin& origin,
                              std::string_view window, std::string_view webview) {
  // A local entry takes only local callers, whatever its remote pattern; an entry that is neither
  // local nor has a pattern admits nobody.
  if (g.local ? !origin.local : !g.remote || !walk_origin_matches(*g.remote, origin)) return false;
  // One matching glob in either list is enough; with both lists empty the entry admits nothing.
  return std::any_of(g.windows.begin(), g.windows.end(),
                     [&](const std::string& glob) { return glob_match(glob, window); }) ||
         std::any_of(g.webviews.begin(), g.webviews.end(),
                     [&](const std::string& glob) { return glob_match(glob, webview); });
}

inline bool walk_admit(const GrantTable& table, const std::string& command, std::string_view window,
                       std::string_view webview, const CallerOrigin& origin) {
  const auto* list = table.entries(command);
  if (list == nullptr) return false;
  return std::any_of(list->begin(), list->end(), [&](const CommandGrant& g) {
    return walk_entry_admits(g, origin, window, webview);
  });
}

inline std::vector<std::string> hostile_urls(const GrantTable& table) {
  // A set, because the variants below often coincide, for instance when a pattern has no fixed
  // port.
  std::set<std::string> urls = {
      "zav://localhost/index.html",
      "ZAV://LOCALHOST/",
      "about:blank",
      "data:text/html,x",
      "",
      "::::",
      "blob:null/1",
      "http://localhost/",
      "http://localhost:3000/",
      "http://LOCALHOST:3000/",
      "http://localhost.:3000/",
      "http://localhost:03000/",
      "http://127.0.0.1:3000/",
      "http://[::1]:3000/",
      "http://127.0.0.1.evil.example:3000/",
      "https://xn--bcher-kva.example/",
      "https://b\303\274cher.example/",
      "https://.example/",
      "https://a..example/",
      "https://evil.example/?u=https://localhost:3000",
      "http://user:pw@localhost:3000/",
      "file:///etc/passwd",
      "ws://localhost:3000/",
      "http://localhost:8788/",
      "http://localhost:65535/",
      "http://localhost:65536/",
      "https://*.example/",
      "https://%2A.example/",
  };
  auto cat = [](std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) out += part;
    return out;
  };
  auto add_host = [&](const std::string& scheme, const std::string& host, const std::string& port) {
    const std::string p = port.empty() || port == "*" ? "" : ":" + port;
    std::string upper = host;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    // The last variant drops the first label: "a.example" gives "example". Without a dot, npos + 1
    // wraps to 0 and the whole host comes back, which the set absorbs.
    for (const std::string& h :
         {host, upper, host + ".", "www." + host, "a.b." + host, "x" + host, host + ".evil.example",
          host + "x", "-" + host, "xn--" + host, host.substr(host.find('.') + 1)}) {
      urls.insert(cat({scheme, "://", h, p, "/"}));
      urls.insert(cat({scheme, "://", h, "/"}));
      urls.insert(cat({scheme, "://", h, ":8443/"}));
      // Here the look-alike is only user info and the real host is evil.example; the next line
      // swaps the two roles.
      urls.insert(cat({scheme, "://", h, p, "@evil.example/"}));
      urls.insert(cat({scheme, "://evil.example", p, "@", h, p, "/"}));
      urls.insert(cat({scheme == "https" ? "http://" : "https://", h, p, "/"}));
      urls.insert(cat({"blob:", scheme, "://", h, p, "/1-2"}));
    }
  };
  for (const auto& [command, list] : table.all()) {
    for (const auto& g : list) {
      if (!g.remote) continue;
      const auto& host = g.remote->host;
      // The same test as in walk_origin_matches, so a bare "*." counts as a literal host in both.
      const bool wildcard = host.size() > 2 && host.starts_with("*.");
      const std::string bare = wildcard ? host.substr(2) : host;
      // A host containing a colon is an IPv6 literal, which a URL needs in brackets to tell it
      // from the port.
      add_host(g.remote->scheme, host.find(':') != std::string::npos ? "[" + bare + "]" : bare,
               g.remote->port);
      // The bare domain falls outside its own wildcard, so a real subdomain is added to have hosts
      // the pattern does cover.
      if (wildcard) add_host(g.remote->scheme, "portal." + bare, g.remote->port);
    }
  }
  return {urls.begin(), urls.end()};
}

}  // namespace fw::testing
