// What curl writes back: the body, then the status line after the last line feed.
#include "cockpit/http_client.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view out = fuzz::text(data, size);
  if (auto answer = cockpit::split_output(out)) (void)cockpit::is_json_text(answer->body);
  (void)cockpit::read_status(out);
  (void)cockpit::log_path(out);
  return 0;
}
