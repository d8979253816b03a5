#pragma once
// Keeping secrets and full addresses out of the event log.

#include "framework/json.h"

#include <string>
#include <string_view>

namespace base {

inline constexpr std::string_view kScrubbed = "[scrubbed]";

// Rewrites every string inside `value` (member names excepted) so that the
// value of a secret query parameter reads "[scrubbed]". Same shape out.
fw::Json scrub_value(fw::Json value);

// The string rule of scrub_value, for one text.
std::string scrub_text(std::string_view text);

// Scheme, host and the number of path segments of an address; the query and
// the fragment never appear.
std::string redact_url(std::string_view url);

}  // namespace base
