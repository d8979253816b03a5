// The page API's messages between the web process and the UI process: a call
// as a web process may send it (the page's own command and arguments inside),
// and the answers and events read back in the web process.
#include "framework/protocol.h"
#include "fuzz.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fw::protocol;
  const std::string_view text = fuzz::text(data, size);
  if (auto call = decode_call(text)) {
    // A call that reads, written again, is the same text.
    if (encode_call(call->command, call->uri, call->args_json) != text) std::abort();
  }
  if (auto reply = decode_reply(text)) {
    if (encode_reply(reply->ok, reply->value_json) != text) std::abort();
  }
  (void)decode_event(text);
  return 0;
}
