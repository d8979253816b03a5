#pragma once
// The 22 fill-engine groups of the dock tabs: which pages load which engine
// files. Each loader decides by its own guards where it runs, so one list
// serves every carrier. Path patterns are tested against the page's path
// without regard to letter case.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cockpit_link {

// One fill-engine loader's inputs (the carrier's display name aside).
struct EngineGroup {
  std::string host_pattern;
  std::optional<std::string> path_pattern;
  bool top_frame_only = false;
  std::vector<std::string_view> files;  // engine file names, in load order
  bool local_hosts = false;             // add the local-host line after the National Life field map
};

// The groups in load order.
std::vector<EngineGroup> engine_groups(bool fill_test);

// The carrier's display name for the fill-engine banner, "CARRIER MISSING"
// for an id the carrier table lacks.
std::string engine_carrier_name(std::string_view id);

}  // namespace cockpit_link
