// The `info` argument of carrier_page: a page's own report of itself.
#include "dock/services.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = fw::parse_json(fuzz::text(data, size));
  if (!value) return 0;
  auto info = dock::decode_page_info(*value);
  if (info) (void)fw::dump_json(fw::Json{{"href", info->href}, {"title", info->title}});
  return 0;
}
