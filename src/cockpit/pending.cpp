// The link's background work, page scripts and commands that come with the
// cockpit link itself. Until then the threads are not started, the scripts
// are empty and each command rejects the call with "not built yet: " and its
// name.

#include "cockpit/services.h"

namespace cockpit {

namespace {
fw::Error not_built(std::string_view name) { return fw::err("not built yet: " + std::string(name)); }
}  // namespace

std::string engine_bridge_script() { return {}; }
std::string engine_group(std::string_view, std::optional<std::string_view>, bool, const std::vector<std::string_view>&,
                         bool, std::string_view) {
  return {};
}

namespace command {
// The documents' own messages are served already; the rest waits for the
// link's dispatcher.
fw::Result<fw::Json> bg_message(fw::App& app, const fw::Caller& caller, const fw::Json& msg) {
  if (auto answer = document_message(app, caller, msg)) return *answer;
  return not_built("bg_message");
}
fw::Result<fw::Json> engine_delivery(std::uint64_t, std::uint16_t, const std::string&) {
  return not_built("engine_delivery");
}
fw::Result<fw::Json> fetch_engine(fw::App&) { return not_built("fetch_engine"); }
}  // namespace command

}  // namespace cockpit
