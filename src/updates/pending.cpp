// The start-up check, the quiet loop, the seat probe's report and its script
// come with the updates themselves. Until then the check and the loop do
// nothing (the cockpit waiter's ceiling settles a pending check), and the
// command answers "not built yet: quiet_update_report".

#include "updates/services.h"

namespace updates {

void run_update_check(std::shared_ptr<fw::App>) {}
void quiet_update_loop(std::shared_ptr<fw::App>) {}

namespace quietupdate1 {
std::string probe_script(const std::string&) { return {}; }
}  // namespace quietupdate1

namespace command {
fw::Result<fw::Json> quiet_update_report(const fw::Caller&, bool, bool, bool, std::uint64_t) {
  return fw::err("not built yet: quiet_update_report");
}
}  // namespace command

}  // namespace updates
