// The geometry report of the window `main`.
#include "dock/commands.h"

namespace dock::command {

fw::Result<fw::Json> window_geometry(fw::App&) { return fw::err("not built yet: window_geometry"); }

}  // namespace dock::command
