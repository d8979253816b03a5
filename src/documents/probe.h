#pragma once
// Page probe reports: how the argument of probe_report is read, and what the
// command does with a probe (a debug line, the companion's page in the road
// state, an event-log record and the event `probe`).

#include "documents/services.h"
#include "framework/json.h"
#include "framework/result.h"

#include <string>

namespace documents {

// The debug line: "[probe] " kind padded to 14, " ok=" flag padded to 5, a
// blank and the detail.
std::string probe_debug_line(const Probe& probe);

}  // namespace documents
