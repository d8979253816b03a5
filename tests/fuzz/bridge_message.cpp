// The page API's messages between the web process and the UI process: a call
// as a web process may send it (the page's own command and arguments inside),
// and the channel's bytes read back in the web process.
#include "framework/protocol.h"
#include "fuzz.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fw::protocol;
  const std::string_view text = fuzz::text(data, size);
  if (auto call = decode_call(text)) {
    // A call that reads, written again, is the same text.
    if (encode_call(call->token, call->id, call->command, call->uri, call->args_json) != text)
      std::abort();
  }
  std::string_view rest = text, body;
  while (take_frame(rest, body) == Take::Frame) {
    if (body.size() > text.size()) std::abort();
    auto parts = decode_frame(body);
    if (parts.answer && parts.event) std::abort();
    // An answer that reads, written again, is the same frame.
    if (parts.answer &&
        encode_answer(parts.answer->id, parts.answer->ok, parts.answer->value_json) != frame(body))
      std::abort();
  }
  return 0;
}
