// The link's background work, page scripts and commands that come with the
// cockpit link itself. Until then the threads are not started, the scripts
// are empty and each command rejects the call with "not built yet: " and its
// name.

#include "cockpit/services.h"

namespace cockpit {

namespace {
fw::Error not_built(std::string_view name) { return fw::err("not built yet: " + std::string(name)); }
}  // namespace

std::string client_marker_script() { return {}; }
std::string chrome_bridge_script() { return {}; }
std::string login_memory_script(const std::string&) { return {}; }
std::string gate_unlock_script(const std::string&) { return {}; }
std::string auth_gate_script(const std::string&, bool) { return {}; }

namespace command {
fw::Result<fw::Json> open_external(fw::Runtime&, const std::string&) { return not_built("open_external"); }
}  // namespace command

}  // namespace cockpit
