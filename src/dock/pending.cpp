// The dock's navigation actions and its geometry report: each command
// rejects the call with "not built yet: " and its name, so no caller mistakes
// it for a success, and the menu's navigation items do nothing.

#include "dock/services.h"

namespace dock {

void carrier_navigate(fw::App&, std::string_view) {}

namespace command {

fw::Result<fw::Json> carrier_nav(fw::App&, const std::string&) { return fw::err("not built yet: carrier_nav"); }
fw::Result<fw::Json> window_geometry(fw::App&) { return fw::err("not built yet: window_geometry"); }

}  // namespace command
}  // namespace dock
