// What curl writes back: the heads of the responses, then the body, in
// pieces cut anywhere. Whatever the reader keeps stays within its cap.
#include "base/curl_request.h"
#include "fuzz.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view out = fuzz::text(data, size);
  if (out.empty()) return 0;
  // The first byte picks the redirect rule and where the output is cut.
  const bool follows = (out.front() & 1) != 0;
  const std::size_t cut = static_cast<unsigned char>(out.front()) % (out.size());
  out.remove_prefix(1);
  base::CurlReader reader(follows, 4096);
  if (reader.feed(out.substr(0, std::min(cut, out.size()))) &&
      reader.feed(out.substr(std::min(cut, out.size()))))
    (void)reader.finish();
  if (reader.status() < 0 || reader.status() > 999) std::abort();
  if (reader.take_body().size() > 4096) std::abort();
  return 0;
}
