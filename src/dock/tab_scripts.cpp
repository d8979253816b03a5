#include "dock/tab_scripts.h"

#include "dock/page_scripts.h"

namespace dock {

std::vector<fw::InitScript> tab_page_scripts(const std::string& id, const std::string& tab) {
  // The texted-code relay, the clock probe, the extension bridge and the
  // fill-engine loaders come from the subsystems that hold them; until they
  // bring their texts the slots stay empty and those scripts are left out.
  return dock_tab_scripts(id, tab, TabScriptSlots{});
}

}  // namespace dock
