/*
 * Gathers the neighbours' scripts into slots, from which dock_tab_scripts makes the list for one
 * carrier's tab.
 */
#include "dock/tab_scripts.h"

#include "base/loopback.h"
#include "dock/page_scripts.h"
#include "dock/services/neighbours.h"

namespace dock {

std::vector<fw::InitScript> tab_page_scripts(fw::App& app, const std::string& id,
                                             const std::string& tab) {
  // Taken once, so that all four slots come from the same set even if the neighbours are replaced
  // meanwhile.
  const auto n = neighbours(app);
  TabScriptSlots slots;
  slots.pin_relay = n->pin_relay_script();
  slots.clock_probe = n->clock_probe_script();
  slots.chrome_bridge = n->chrome_bridge_script();
  slots.engine = n->engine_scripts(id, base::fill_test_mode());
  return dock_tab_scripts(id, tab, slots);
}

}  // namespace dock
