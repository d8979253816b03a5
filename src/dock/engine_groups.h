#pragma once
// The frame scripts every dock webview gets in all of its frames: the
// extension bridge, the dialog neutralizer and the Foresight window fix, each
// in its host and path guard, then the 22 fill-engine groups. Each decides by
// its own guards where it runs, so one list serves every carrier.
//
// Host patterns are regular-expression texts tested against the page's host
// name without flags; path patterns are tested against its path without
// regard to letter case.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dock {

// "(^|\.)" + the domain + "$": the domain and every name under it. Domains
// that share their last label go into one alternation before that ending;
// several endings become one alternation of such forms. Empty names are
// skipped; with none left the pattern matches no host.
std::string domain_form(std::initializer_list<std::string_view> domains);
// "^" + the host + "$"; several hosts become one alternation.
std::string exact_form(std::initializer_list<std::string_view> hosts);
// "|^localhost$|^127\.0\.0\.1$", added to a pattern under a fill test.
std::string_view local_host_addition();

// The carrier's display name for the fill-engine banner, "CARRIER MISSING"
// for an id the carrier table lacks.
std::string engine_carrier_name(std::string_view id);

// One fill-engine loader's inputs (the carrier's display name aside).
struct EngineGroup {
  std::string host_pattern;
  std::optional<std::string> path_pattern;
  bool top_frame_only = false;
  std::vector<std::string_view> files;  // engine file names, in load order
  bool local_hosts = false;             // add the local-host line after the National Life field map
};

// The 22 groups in load order.
std::vector<EngineGroup> engine_groups(bool fill_test);

// Writes one loader script for a group; the cockpit link's engine_group.
using EngineLoader =
    std::function<std::string(const EngineGroup& group, std::string_view carrier_name)>;

// What the frame scripts are made from that the dock does not hold itself.
struct FrameScriptSources {
  std::string chrome_bridge;  // the extension bridge's text
  EngineLoader engine_group;
};

// The frame scripts in order: the three wrapped scripts, then one loader per
// group. An empty bridge text is left out, and without a loader no group is
// written.
std::vector<std::string> dock_frame_scripts(std::string_view carrier_name, bool fill_test,
                                            const FrameScriptSources& sources);

}  // namespace dock
