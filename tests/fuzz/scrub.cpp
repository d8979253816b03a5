// Scrubbing secrets out of what goes to the event log, and redacting addresses.
#include "base/scrub.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  (void)base::scrub_text(text);
  (void)base::redact_url(text);
  if (auto value = fw::parse_json(text)) (void)fw::dump_json(base::scrub_value(*value));
  return 0;
}
