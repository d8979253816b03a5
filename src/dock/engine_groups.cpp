/*
 * Builds the scripts for the dock's frames, each tied to a regular expression over the host and,
 * for some, another over the path. domain_form and exact_form make the host expressions,
 * engine_groups lists which script files go with which hosts, and dock_frame_scripts gathers the
 * finished texts in order. carrier_host asks in plain code what carrier_pattern asks as an
 * expression, so their two lists of roles must change together.
 */
#include "dock/engine_groups.h"

#include "base/address.h"
#include "dock/services.h"
#include "dock/labels.h"
#include "dock/page_scripts.h"
#include "framework/env.h"

#include <utility>

namespace dock {
namespace {

// Every character a regular expression gives a meaning to, escaped; host
// names only ever carry the dot.
std::string escape_regex(std::string_view text) {
  // The hyphen is left out because it has a meaning only inside square brackets, where these names
  // are never put.
  static constexpr std::string_view kSpecial = R"(\^$.|?*+()[]{})";
  std::string out;
  for (char c : text) {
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

// Groups the names by their last label: "a.com", "b.com" and "c.net" give
// ((^|\.)(a|b)\.com$|(^|\.)c\.net$). The leading (^|\.) admits the domain itself and names under
// it, but not "xa.com", which only ends in the same letters. Empty names are skipped.
std::string domain_form(std::initializer_list<std::string_view> domains) {
  // Endings in order of first sight, each with the names in front of it.
  std::vector<std::pair<std::string, std::vector<std::string>>> endings;
  std::vector<std::string> whole;  // names without a dot stand alone
  for (std::string_view d : domains) {
    if (d.empty()) continue;
    auto dot = d.rfind('.');
    // The split is at the last dot, so "portal.a.com" has the stem "portal.a" and the ending
    // "com". With no dot, or only a leading one, there is no stem to group.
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
  // Names kept whole come after the grouped ones, wherever they stood in the input.
  for (const auto& w : whole) forms.push_back("(^|\\.)" + escape_regex(w) + "$");
  // Nothing left must still mean no match; an empty expression would match every host.
  if (forms.empty()) return std::string(kNoHost);
  if (forms.size() == 1) return forms.front();
  return "(" + join(forms, "|") + ")";
}

// Anchored at both ends, so names under a listed host do not match. "a.com" and "b.net" give
// ^(a\.com|b\.net)$; without the parentheses each anchor would bind to one alternative only, and
// "a.com.x" would match.
std::string exact_form(std::initializer_list<std::string_view> hosts) {
  std::vector<std::string> escaped;
  for (std::string_view h : hosts)
    if (!h.empty()) escaped.push_back(escape_regex(h));
  if (escaped.empty()) return std::string(kNoHost);
  if (escaped.size() == 1) return "^" + escaped.front() + "$";
  return "^(" + join(escaped, "|") + ")$";
}

// Starts with a bar, so it works only when appended to a finished pattern. Its alternatives carry
// their own anchors, so "localhost.x" does not match.
std::string_view local_host_addition() { return R"(|^localhost$|^127\.0\.0\.1$)"; }

// Joins anchored alternatives at the top level: the carrier domains, the exact sign-in host, the
// local hosts in a fill test, then the last domain. Adding one leaves the others' matches as they
// were.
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
  out = with_local(std::move(out), fill_test);
  out += "|";
  // If this role has no value, domain_form gives the pattern that matches nothing, so the bar
  // before it never leaves an empty alternative open to every host.
  out += domain_form({dock_host(HostRole::IbDomain)});
  return out;
}

bool carrier_host(std::string_view host, bool fill_test) {
  if (host.empty()) return false;
  if (fill_test && (host == "localhost" || host == "127.0.0.1")) return true;
  for (HostRole role :
       {HostRole::NationalLifeDomain, HostRole::NationalLifeGroupDomain, HostRole::EappDomain,
        HostRole::MooDomain, HostRole::FgDomain, HostRole::AmerAgentDomain,
        HostRole::FirelightDomain, HostRole::WinflexDomain, HostRole::IbDomain})
    if (base::host_within(host, dock_host(role))) return true;
  // The sign-in host is compared whole, as exact_form does in the pattern, so names under it do
  // not count.
  const std::string signin = dock_host(HostRole::NationalLifeSigninHost);
  return !signin.empty() && host == signin;
}

std::string engine_carrier_name(std::string_view id) {
  if (const CarrierRow* row = carrier(id)) return std::string(row->name);
  // An id without a row gives this text, not an error or an empty name.
  return "CARRIER MISSING";
}

// Rows may overlap, and their order is the order in which dock_frame_scripts adds them. A top page
// on the National Life domain at /app/ais/ fits rows one, four, six and seven, and
// carrier-detect.js is named by two of these. A change to one row's files therefore has to be
// weighed against the other rows that fit the same page.
std::vector<EngineGroup> engine_groups(bool fill_test) {
  const std::string nl = dock_host(HostRole::NationalLifeDomain);
  const std::string eapp = dock_host(HostRole::EappDomain);
  const std::string moo = dock_host(HostRole::MooDomain);
  const std::string fg = dock_host(HostRole::FgDomain);
  const std::string amer = dock_host(HostRole::AmerAgentDomain);
  const std::string firelight = dock_host(HostRole::FirelightDomain);

  // The eapp domain stands in this family and in the next, so a page there fits the groups of
  // both; the host alone does not tell the two carriers apart.
  const std::string nl_family =
      with_local(domain_form({nl, dock_host(HostRole::NationalLifeGroupDomain), eapp}), fill_test);
  const std::string moo_family = with_local(domain_form({moo, eapp}), fill_test);
  // Only the three patterns passed through with_local can match the local hosts. Rows that call
  // domain_form or exact_form directly stay off them even in a fill test.
  const std::string nl_test = with_local(domain_form({nl}), fill_test);
  // On these hosts the path "/" fits two rows, "^/$" and "^/($|eapp|illustrations)", while "/eapp"
  // fits only the second.
  const std::string amer_tools =
      exact_form({dock_host(HostRole::AmerToolsHost), dock_host(HostRole::AmerToolsDemoHost)});
  // Shared by two rows: the agent domain under /illustrations and the tools hosts at their root.
  const std::vector<std::string_view> americo_illustration = {
      "carrier-detect.js", "press-law.americo.js", "framework-hand.js",
      "content.illustration.americo.js"};
  const auto none = std::nullopt;
  constexpr bool top = true;
  constexpr bool all = false;

  return {
      {nl_family,
       none,
       all,
       {"carrier-detect.js", "framework-hand.js", "fieldmap.nationallife.js",
        "options.nationallife.js", "profile.nationallife.js", "i18n.js", "airescue.js",
        "content.js", "capture.carrier-core.js", "capture.nationallife.js"},
       fill_test},
      {moo_family,
       none,
       all,
       {"carrier-detect.js", "framework-hand.js", "fieldmap.mutualofomaha.js",
        "options.mutualofomaha.js", "profile.mutualofomaha.js", "content.mutualofomaha.js",
        "capture.carrier-core.js", "capture.mutualofomaha.js"},
       false},
      {nl_test,
       "^/app/mras/",
       all,
       {"i18n.js", "fieldmap.part2.nationallife.js", "content.part2.nationallife.js"},
       false},
      {domain_form({nl}),
       "^/app/ais/",
       all,
       {"fieldmap.ais.nationallife.js", "content.ais.nationallife.js",
        "capture.ais.nationallife.js"},
       false},
      {exact_form({dock_host(HostRole::EappMooHost)}),
       "^/ais/",
       all,
       {"carrier-detect.js", "fieldmap.ais.mutualofomaha.js", "content.ais.mutualofomaha.js",
        "capture.carrier-core.js", "capture.ais.mutualofomaha.js"},
       false},
      {domain_form({nl}),
       none,
       top,
       {"carrier-detect.js", "framework-hand.js", "fieldmap.illustration.nationallife.js",
        "content.illustration.nationallife.js"},
       false},
      {nl_family, none, all, {"capture.illustration.nationallife.js"}, false},
      {domain_form({fg}),
       none,
       all,
       {"carrier-detect.js", "capture.carrier-core.js", "capture.fg.js"},
       false},
      {domain_form({amer}),
       none,
       all,
       {"carrier-detect.js", "capture.carrier-core.js", "capture.americo.js"},
       false},
      {domain_form({eapp}),
       none,
       all,
       {"carrier-detect.js", "capture.carrier-core.js", "capture.fg.js"},
       false},
      {domain_form({eapp}),
       "^/CossEnterpriseSuite/",
       top,
       {"carrier-detect.js", "framework-hand.js", "content.illustration.fg.js"},
       false},
      {domain_form({dock_host(HostRole::WinflexDomain)}),
       none,
       top,
       {"carrier-detect.js", "framework-hand.js", "content.illustration.moo.js"},
       false},
      {domain_form({amer}), "^/illustrations", top, americo_illustration, false},
      {amer_tools, "^/$", top, americo_illustration, false},
      {amer_tools,
       "^/($|eapp|illustrations)",
       top,
       {"carrier-detect.js", "press-law.americo.js", "framework-hand.js", "fieldmap.americo.js",
        "content.americo.js"},
       false},
      {domain_form({fg}), none, top, {"carrier-detect.js", "content.entry.illustration.js"}, false},
      {domain_form({moo}),
       none,
       top,
       {"carrier-detect.js", "content.entry.illustration.js"},
       false},
      {exact_form({dock_host(HostRole::AmerPortalHost)}),
       none,
       top,
       {"carrier-detect.js", "content.entry.illustration.js"},
       false},
      {exact_form({dock_host(HostRole::NationalLifeSigninHost)}),
       none,
       top,
       {"carrier-detect.js"},
       false},
      {domain_form({firelight}),
       none,
       all,
       {"carrier-detect.js", "capture.carrier-core.js", "capture.fg.js"},
       false},
      {domain_form({firelight}),
       none,
       all,
       {"carrier-detect.js", "framework-hand.js", "fieldmap.fg.js", "fieldmap.fg.signing.js",
        "fg-illustration-upload.js", "content.fg.js"},
       false},
      {domain_form({dock_host(HostRole::IbDomain)}),
       none,
       top,
       {"fieldmap.dirirovura.js", "content.dirirovura.js"},
       false},
  };
}

// The result runs in a fixed order: chrome bridge, dialog neutralizer, window fix, then the engine
// groups. The first and last are left out when their source is empty; the middle two are added for
// every tab, and their host patterns limit where they act.
std::vector<std::string> dock_frame_scripts(std::string_view carrier_name, bool fill_test,
                                            const FrameScriptSources& sources) {
  std::vector<std::string> out;
  if (!sources.chrome_bridge.empty()) {
    const std::string_view body[] = {sources.chrome_bridge};
    out.push_back(inject_wrap(body, carrier_pattern(fill_test)));
  }
  // Kept in a named string because the view in the next line points into it and must stay valid
  // until inject_wrap has read it.
  const std::string neutralizer = dialog_neutralizer_script();
  const std::string_view neutralizer_body[] = {neutralizer};
  out.push_back(inject_wrap(neutralizer_body, domain_form({dock_host(HostRole::EappDomain)})));
  // The window fix never runs on the local hosts, fill test or not.
  const std::string fix = foresight_window_fix_script();
  const std::string_view fix_body[] = {fix};
  out.push_back(
      inject_wrap(fix_body, domain_form({dock_host(HostRole::NationalLifeDomain)}), "^/NWI/"));
  // The carrier's name does not filter the table: each group is asked for its text, and its own
  // patterns choose the pages. A group that answers with empty text adds nothing, so the list can
  // be shorter than the table.
  if (sources.engine_group)
    for (const auto& group : engine_groups(fill_test))
      if (auto text = sources.engine_group(group, carrier_name); !text.empty()) out.push_back(std::move(text));
  return out;
}

}  // namespace dock
