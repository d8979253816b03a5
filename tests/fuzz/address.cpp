// The one address reader, and the hosts and origins read through it.
#include "base/address.h"
#include "framework/url.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  if (auto normal = fw::parse_absolute_url(text)) {
    // Written out, the address reads back as itself.
    auto again = fw::parse_absolute_url(*normal);
    if (!again || *again != *normal) std::abort();
  }
  (void)fw::parse_uri_as_written(text);
  (void)base::parse_web_address(text);
  return 0;
}
