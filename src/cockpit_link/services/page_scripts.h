#pragma once
// The page scripts of the cockpit link: the cockpit's and the dock tabs'.

#include "framework/platform.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cockpit_link {

// The cockpit's initialisation scripts of this subsystem.

std::string engine_bridge_script();
std::string client_marker_script();
std::string login_memory_script(const std::string& origin);
// Holds no key: the key reaches only a page whose committed top-frame origin
// is a product origin, through gate_unlock_on_load (the cockpit view's page
// loads, while access_key gives a key).
std::string gate_unlock_script();
void gate_unlock_on_load(fw::Webview& view, const fw::PageLoadEvent& ev);
std::string auth_gate_script(const std::string& cockpit_origin, bool onboarding_known);

// The dock tabs' scripts of this subsystem: the extension bridge the carriers' fill scripts talk
// through, and one fill-engine loader for a group of pages (a host pattern, an optional path
// pattern, top frame only or not, the engine files in load order, whether
// the local hosts join the National Life field map, the carrier's name for
// its failure banner).
std::string chrome_bridge_script();
std::string engine_group(std::string_view host_pattern,
                         std::optional<std::string_view> path_pattern, bool top_frame_only,
                         const std::vector<std::string_view>& files, bool local_hosts,
                         std::string_view carrier_name);
// The fill-engine loaders of a dock tab of carrier `carrier_id`, one per
// engine group, in load order, each for all frames: the dock installs them as
// they come.
std::vector<fw::InitScript> engine_scripts(std::string_view carrier_id, bool fill_test);

}  // namespace cockpit_link
