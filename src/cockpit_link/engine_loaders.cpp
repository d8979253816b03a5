// The fill-engine loaders of the dock tabs: one page script per engine group,
// built from the loader and banner files with the group's values filled in
// as data.
#include "cockpit_link/services.h"

#include "base/loopback.h"
#include "cockpit_link/engine.h"
#include "dock/services.h"
#include "framework/env.h"
#include "framework/script_values.h"
#include "zav_cockpit_link_engine_scripts.h"

namespace cockpit_link {

namespace {

// Lets the National Life field map accept the local test pages.
constexpr std::string_view kFieldmapLocalHosts =
    "try{window.ZAV_FIELDMAP_NL.pageSignatures.hostIncludes.push('localhost','127.0.0.1');}catch(e)"
    "{}";

std::string_view engine_file(std::string_view name) {
  return fw::embedded_text(zav_cockpit_link_engine_scripts(), name);
}

std::string wordmark_address() {
  return "data:image/png;base64," + fw::trim_ws(std::string(engine_file("wordmark.b64")));
}

// The carriers' and vendors' domains a child frame's relay answer may come
// from, read from the dock's host table as it is now.
fw::Json relay_rule() {
  using dock::HostRole;
  fw::Json domains = fw::Json::array();
  for (HostRole role :
       {HostRole::NationalLifeDomain, HostRole::NationalLifeGroupDomain, HostRole::EappDomain,
        HostRole::MooDomain, HostRole::FgDomain, HostRole::AmerAgentDomain,
        HostRole::FirelightDomain, HostRole::WinflexDomain})
    if (std::string d = dock::dock_host(role); !d.empty()) domains.push_back(std::move(d));
  return fw::Json{{"domains", std::move(domains)}, {"loopback", base::fill_test_mode()}};
}

}  // namespace

std::string engine_group(std::string_view host_pattern,
                         std::optional<std::string_view> path_pattern, bool top_frame_only,
                         const std::vector<std::string_view>& files, bool local_hosts,
                         std::string_view carrier_name) {
  fw::Json file_list = fw::Json::array();
  for (auto f : files) file_list.push_back(std::string(f));
  // The banner is code of our own, not a value: it goes in before the values.
  std::string text(engine_file("engine_loader.js"));
  constexpr std::string_view kBanner = "__BANNER__";
  if (auto at = text.find(kBanner); at != std::string::npos)
    text.replace(at, kBanner.size(), engine_file("engine_banner.js"));
  return fw::fill_script(
      text,
      {{"__HOST_PATTERN__", fw::Json(std::string(host_pattern))},
       {"__PATH_PATTERN__",
        path_pattern ? fw::Json(std::string(*path_pattern)) : fw::Json(nullptr)},
       {"__TOP_ONLY__", fw::Json(top_frame_only)},
       {"__FILES__", file_list},
       {"__LOCAL_HOOK__",
        local_hosts ? fw::Json(std::string(kFieldmapLocalHosts)) : fw::Json(nullptr)},
       {"__CARRIER__", fw::Json(std::string(carrier_name))},
       {"__WORDMARK__", fw::Json(wordmark_address())},
       {"__PROVEN__", fw::parse_json(engine_proven_causes_json()).value_or(fw::Json::array())},
       {"__RELAY__", relay_rule()}});
}

}  // namespace cockpit_link
