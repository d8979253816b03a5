// The argument of probe_report and the debug line made from it.
#include "documents/probe.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = fw::parse_json(fuzz::text(data, size));
  if (!value) return 0;
  auto probe = documents::read_probe(*value);
  if (probe) (void)documents::probe_debug_line(*probe);
  return 0;
}
