// The fill-engine loaders of the dock tabs: one page script per engine group,
// built from the loader and banner files with the group's values filled in
// as data.
#include "cockpit/services.h"

#include "base/loopback.h"
#include "cockpit/engine.h"
#include "cockpit/script_template.h"
#include "dock/services.h"
#include "framework/env.h"
#include "zav_cockpit_engine_scripts.h"

namespace cockpit {

namespace {

// Lets the National Life field map accept the local test pages.
constexpr std::string_view kFieldmapLocalHosts =
    "try{window.ZAV_FIELDMAP_NL.pageSignatures.hostIncludes.push('localhost','127.0.0.1');}catch(e){}";

std::string_view engine_file(std::string_view name) { return fw::embedded_text(zav_cockpit_engine_scripts(), name); }

std::string wordmark_address() {
  return "data:image/png;base64," + fw::trim_ws(std::string(engine_file("wordmark.b64")));
}

// The carriers' and vendors' domains a child frame's relay answer may come
// from, read from the dock's host table as it is now.
fw::Json relay_rule() {
  using dock::HostRole;
  fw::Json domains = fw::Json::array();
  for (HostRole role : {HostRole::NationalLifeDomain, HostRole::NationalLifeGroupDomain, HostRole::EappDomain,
                        HostRole::MooDomain, HostRole::FgDomain, HostRole::AmerAgentDomain, HostRole::FirelightDomain,
                        HostRole::WinflexDomain})
    if (std::string d = dock::dock_host(role); !d.empty()) domains.push_back(std::move(d));
  return fw::Json{{"domains", std::move(domains)}, {"loopback", base::fill_test_mode()}};
}

}  // namespace

std::string engine_group(std::string_view host_pattern, std::optional<std::string_view> path_pattern,
                         bool top_frame_only, const std::vector<std::string_view>& files, bool local_hosts,
                         std::string_view carrier_name) {
  fw::Json file_list = fw::Json::array();
  for (auto f : files) file_list.push_back(std::string(f));
  return fill_script(
      engine_file("engine_loader.js"),
      {{"HOST_PATTERN", script_data(std::string(host_pattern))},
       {"PATH_PATTERN", path_pattern ? script_data(std::string(*path_pattern)) : std::string("null")},
       {"TOP_ONLY", top_frame_only ? "true" : "false"},
       {"FILES", script_data(file_list)},
       {"LOCAL_HOOK", local_hosts ? script_data(std::string(kFieldmapLocalHosts)) : std::string("null")},
       {"CARRIER", script_data(std::string(carrier_name))},
       {"WORDMARK", script_data(wordmark_address())},
       {"PROVEN", engine_proven_causes_json()},
       {"RELAY", script_data(relay_rule())},
       {"BANNER", std::string(engine_file("engine_banner.js"))}});
}

}  // namespace cockpit
