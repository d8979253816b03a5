/*
 * Turns a table of host patterns, path patterns and engine file names into init scripts, at most
 * one per table row. Host names come from the dock's host roles, so the table itself spells out
 * none. engine_scripts looks up the carrier's name, walks the table in order and has engine_group
 * render each row with that name. The fill-test switch widens some host patterns and sets one
 * row's local_hosts field; it neither adds nor removes rows.
 */
#include "cockpit_link/engine_groups.h"

#include "cockpit_link/services.h"
#include "dock/services.h"

namespace cockpit_link {
namespace {

using dock::dock_host;
using dock::domain_form;
using dock::exact_form;
using dock::HostRole;

// The addition is joined to the end of a finished pattern, so call this after domain_form; with
// the switch off the pattern returns unchanged.
std::string with_local(std::string pattern, bool fill_test) {
  if (fill_test) pattern += dock::local_host_addition();
  return pattern;
}

}  // namespace

// An unknown id gives a fixed text and not an error, so the scripts are still built and carry that
// text as the name.
std::string engine_carrier_name(std::string_view id) {
  if (const dock::CarrierRow* row = dock::carrier(id)) return std::string(row->name);
  return "CARRIER MISSING";
}

std::vector<EngineGroup> engine_groups(bool fill_test) {
  const std::string nl = dock_host(HostRole::NationalLifeDomain);
  const std::string eapp = dock_host(HostRole::EappDomain);
  const std::string moo = dock_host(HostRole::MooDomain);
  const std::string fg = dock_host(HostRole::FgDomain);
  const std::string amer = dock_host(HostRole::AmerAgentDomain);
  const std::string firelight = dock_host(HostRole::FirelightDomain);

  // Two rows use this pattern, so the main files and the illustration capture cover the same three
  // domains and, in a fill test, the local addition.
  const std::string nl_family =
      with_local(domain_form({nl, dock_host(HostRole::NationalLifeGroupDomain), eapp}), fill_test);
  const std::string moo_family = with_local(domain_form({moo, eapp}), fill_test);
  // This differs from the plain domain_form({nl}) of later rows just in a fill test, where the
  // "/app/mras/" row takes the local addition and the "/app/ais/" row does not.
  const std::string nl_test = with_local(domain_form({nl}), fill_test);
  const std::string amer_tools =
      exact_form({dock_host(HostRole::AmerToolsHost), dock_host(HostRole::AmerToolsDemoHost)});
  // Two rows share this list: the "/illustrations" paths of the amer domain and the bare "/" of
  // the tools hosts.
  const std::vector<std::string_view> americo_illustration = {
      "carrier-detect.js", "press-law.americo.js", "framework-hand.js",
      "content.illustration.americo.js"};
  const auto none = std::nullopt;
  // Names for the top_frame_only column: `all` is false, so such a row is not held to the top
  // frame.
  constexpr bool top = true;
  constexpr bool all = false;

  // Rows overlap: the path "/" on a tools host matches both "^/$" and "^/($|eapp|illustrations)",
  // while "/eapp/x" matches the second alone. A file such as carrier-detect.js is listed in
  // several rows, so one page can fit more than one row that names it. Prefix patterns are open at
  // the end: "^/illustrations" also takes "/illustrations/new".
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

std::vector<fw::InitScript> engine_scripts(std::string_view carrier_id, bool fill_test) {
  const std::string name = engine_carrier_name(carrier_id);
  std::vector<fw::InitScript> out;
  for (const auto& g : engine_groups(fill_test)) {
    std::optional<std::string_view> path;
    if (g.path_pattern) path = *g.path_pattern;
    // A group that renders to empty text adds no script, so the result can be shorter than the
    // table; the order of the rows is kept.
    if (auto text =
            engine_group(g.host_pattern, path, g.top_frame_only, g.files, g.local_hosts, name);
        !text.empty())
      out.push_back({std::move(text), true});
  }
  return out;
}

}  // namespace cockpit_link
