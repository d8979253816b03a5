#pragma once
// The F&G e-signature running stamp (the dock board's esign_running_at),
// which the dock's new-window routing reads: kept from the fill scripts' status
// reports, whose hand-off reaches the documents with the report's payload.

#include "dock/services.h"
#include "framework/clock.h"
#include "framework/json.h"

namespace documents {

// When the payload's `esign` is a text: the wall-clock time in ms when it is
// exactly "running", else 0. Any other payload leaves the stamp alone.
void note_esign_status(dock::Board& board, const fw::Json& payload,
                       const fw::Clock& clock = fw::real_clock());

}  // namespace documents
