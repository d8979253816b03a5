/*
 * Keeps the board's e-signature running stamp in step with status reports, leaving it untouched
 * when a report has no text `esign`.
 */
#include "documents/esign_stamp.h"

#include <algorithm>
#include <atomic>

namespace documents {

void note_esign_status(dock::Board& board, const fw::Json& payload, const fw::Clock& clock) {
  if (!payload.is_object()) return;
  auto it = payload.find("esign");
  if (it == payload.end() || !it->is_string()) return;
  // A clock before 1970 is clamped to 0, since a negative value would turn into a huge unsigned
  // stamp.
  const std::uint64_t stamp =
      it->get<std::string>() == "running"
          ? static_cast<std::uint64_t>(std::max<std::int64_t>(clock.system_ms(), 0))
          : 0;
  board.stamp_esign_running(stamp);
}

}  // namespace documents
