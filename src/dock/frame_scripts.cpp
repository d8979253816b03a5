/*
 * Turns host settings into regular-expression texts and uses those texts as the guards around the
 * dock's own frame scripts. Names come from dock_host, pass through domain_form or exact_form, and
 * end up as the host pattern handed to inject_wrap. The same set of carrier hosts exists twice, as
 * a pattern in carrier_pattern and as a direct test in carrier_host, so a change to one has to be
 * made in the other. A role without a value adds nothing to a pattern.
 */
#include "dock/frame_scripts.h"

#include "base/address.h"
#include "dock/labels.h"
#include "dock/page_scripts.h"
#include "dock/services.h"
#include "framework/env.h"

#include <utility>

namespace dock {
namespace {

// Every character a regular expression gives a meaning to, escaped; host
// names only ever carry the dot.
std::string escape_regex(std::string_view text) {
  static constexpr std::string_view kSpecial = R"(\^$.|?*+()[]{})";
  std::string out;
  for (char c : text) {
    // Unescaped, the dot in "example.com" would also match "exampleXcom".
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// A pattern that matches no host: what a role without a value stands for.
constexpr std::string_view kNoHost = "(?!)";

std::string with_local(std::string pattern, bool fill_test) {
  if (fill_test) pattern += local_host_addition();
  return pattern;
}

}  // namespace

// The names a.com, b.com and c.org give the endings com with stems a and b, and org with stem c,
// so the result is ((^|\.)(a|b)\.com$|(^|\.)c\.org$). The leading (^|\.) admits the name itself
// and names below it, but not "nota.com".
std::string domain_form(std::initializer_list<std::string_view> domains) {
  // Endings in order of first sight, each with the names in front of it.
  std::vector<std::pair<std::string, std::vector<std::string>>> endings;
  std::vector<std::string> whole;  // names without a dot stand alone
  for (std::string_view d : domains) {
    if (d.empty()) continue;
    auto dot = d.rfind('.');
    // A name whose only dot comes first would leave an empty stem, so it is kept whole as well.
    if (dot == std::string_view::npos || dot == 0) {
      whole.push_back(std::string(d));
      continue;
    }
    std::string ending(d.substr(dot + 1));
    std::string stem(d.substr(0, dot));
    auto it = endings.begin();
    while (it != endings.end() && it->first != ending) ++it;
    if (it == endings.end())
      endings.push_back({ending, {stem}});
    else
      it->second.push_back(stem);
  }
  std::vector<std::string> forms;
  for (const auto& [ending, stems] : endings) {
    std::vector<std::string> escaped;
    for (const auto& s : stems) escaped.push_back(escape_regex(s));
    std::string names = escaped.size() == 1 ? escaped.front() : "(" + join(escaped, "|") + ")";
    forms.push_back("(^|\\.)" + names + "\\." + escape_regex(ending) + "$");
  }
  for (const auto& w : whole) forms.push_back("(^|\\.)" + escape_regex(w) + "$");
  // An empty pattern would match every host, so the lack of names needs a text that always fails.
  if (forms.empty()) return std::string(kNoHost);
  if (forms.size() == 1) return forms.front();
  return "(" + join(forms, "|") + ")";
}

std::string exact_form(std::initializer_list<std::string_view> hosts) {
  std::vector<std::string> escaped;
  for (std::string_view h : hosts)
    if (!h.empty()) escaped.push_back(escape_regex(h));
  if (escaped.empty()) return std::string(kNoHost);
  if (escaped.size() == 1) return "^" + escaped.front() + "$";
  // The anchors stand outside the parentheses so that both bind each host; "^a|b$" would accept
  // anything that starts with a or ends with b.
  return "^(" + join(escaped, "|") + ")$";
}

std::string_view local_host_addition() { return R"(|^localhost$|^127\.0\.0\.1$)"; }

std::string carrier_pattern(bool fill_test) {
  const std::string carriers = domain_form({
      dock_host(HostRole::NationalLifeDomain),
      dock_host(HostRole::NationalLifeGroupDomain),
      dock_host(HostRole::EappDomain),
      dock_host(HostRole::MooDomain),
      dock_host(HostRole::FgDomain),
      dock_host(HostRole::AmerAgentDomain),
      dock_host(HostRole::FirelightDomain),
      dock_host(HostRole::WinflexDomain),
  });
  std::string out =
      "(" + carriers + ")|(" + exact_form({dock_host(HostRole::NationalLifeSigninHost)}) + ")";
  // Alternation binds loosest, so the local hosts can be appended as plain text and still be
  // separate choices.
  out = with_local(std::move(out), fill_test);
  out += "|";
  out += domain_form({dock_host(HostRole::IbDomain)});
  return out;
}

// Comparisons with the literals and the sign-in host are case-sensitive and the settings hold
// lower-case names, so the host has to arrive in lower case.
bool carrier_host(std::string_view host, bool fill_test) {
  if (host.empty()) return false;
  if (fill_test && (host == "localhost" || host == "127.0.0.1")) return true;
  for (HostRole role :
       {HostRole::NationalLifeDomain, HostRole::NationalLifeGroupDomain, HostRole::EappDomain,
        HostRole::MooDomain, HostRole::FgDomain, HostRole::AmerAgentDomain,
        HostRole::FirelightDomain, HostRole::WinflexDomain, HostRole::IbDomain})
    if (base::host_within(host, dock_host(role))) return true;
  const std::string signin = dock_host(HostRole::NationalLifeSigninHost);
  // Only the exact sign-in host counts, not other names under the identity provider's domain.
  return !signin.empty() && host == signin;
}

std::vector<std::string> dock_frame_scripts(bool fill_test, std::string_view chrome_bridge) {
  std::vector<std::string> out;
  if (!chrome_bridge.empty()) {
    const std::string_view body[] = {chrome_bridge};
    out.push_back(inject_wrap(body, carrier_pattern(fill_test)));
  }
  // The body array holds a view into this string, so it has to be a named local that outlives the
  // inject_wrap call.
  const std::string neutralizer = dialog_neutralizer_script();
  const std::string_view neutralizer_body[] = {neutralizer};
  out.push_back(inject_wrap(neutralizer_body, domain_form({dock_host(HostRole::EappDomain)})));
  // The window fix never runs on the local hosts, fill test or not.
  const std::string fix = foresight_window_fix_script();
  const std::string_view fix_body[] = {fix};
  out.push_back(
      inject_wrap(fix_body, domain_form({dock_host(HostRole::NationalLifeDomain)}), "^/NWI/"));
  return out;
}

}  // namespace dock
