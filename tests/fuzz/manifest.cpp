// The update manifest the endpoint answers.
#include "fuzz.h"
#include "updates/client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)updates::parse_manifest(fuzz::text(data, size));
  return 0;
}
