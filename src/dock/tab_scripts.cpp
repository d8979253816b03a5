#include "dock/tab_scripts.h"

#include "documents/services.h"
#include "dock/page_scripts.h"
#include "input/services.h"
#include "link/services.h"

namespace dock {

std::vector<fw::InitScript> tab_page_scripts(const std::string& id, const std::string& tab) {
  TabScriptSlots slots;
  slots.pin_relay = input::pin_relay_script();
  slots.clock_probe = documents::clock_probe_script();
  slots.frames.chrome_bridge = cockpit::chrome_bridge_script();
  slots.frames.engine_group = [](const EngineGroup& g, std::string_view carrier_name) {
    std::optional<std::string_view> path;
    if (g.path_pattern) path = *g.path_pattern;
    return cockpit::engine_group(g.host_pattern, path, g.top_frame_only, g.files, g.local_hosts, carrier_name);
  };
  return dock_tab_scripts(id, tab, slots);
}

}  // namespace dock
