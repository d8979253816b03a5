// The archive's signature file (and the key file's reader), checked against
// a key of this target's own over fixed data: the seeds hold its real
// signatures of that data, in both forms.
#include "updates/minisign.h"
#include "fuzz.h"

namespace {
// Base64 of a minisign public-key file made for this target.
constexpr const char* kKeyFile =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzQyQUZBOUJCNkJFQzBCNwpSV1Mzd0w2Mm0vb3F4Sk"
    "laRjZ2QWZUZmtaekp1cWxrRExKckIzNStBZmd6Y3NJd0EwcTZ6TVF3bgo=";
constexpr std::string_view kData = "zav fuzz archive\n";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const updates::PublicKey key = [] {
    auto k = updates::parse_public_key(kKeyFile);
    if (!k) std::abort();
    return *k;
  }();
  const std::string_view text = fuzz::text(data, size);
  (void)updates::verify_signature(key, kData, text);
  (void)updates::parse_public_key(text);
  (void)updates::decode_base64(text);
  return 0;
}
