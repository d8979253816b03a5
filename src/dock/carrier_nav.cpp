// Back, forward, reload and home for the tab on show.
#include "dock/services.h"

namespace dock {

void carrier_navigate(fw::App&, std::string_view) {}

namespace command {

fw::Result<fw::Json> carrier_nav(fw::App&, const std::string&) { return fw::err("not built yet: carrier_nav"); }

}  // namespace command
}  // namespace dock
