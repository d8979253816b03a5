// The argument `ask` of carrier_pin, read and cut to the form the table keeps.
#include "fuzz.h"
#include "input/pin_asks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = fw::parse_json(fuzz::text(data, size));
  if (!value) return 0;
  auto ask = input::read_ask(*value);
  if (ask) (void)input::stored_ask(*ask);
  return 0;
}
