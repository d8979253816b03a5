// The cockpit's still picture of the docked portal: a PNG as a data address.

#include "documents/services.h"

#include <sodium.h>

namespace documents {

namespace {

// Standard Base64 with "=" padding.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the encoder's closing NUL
  return out;
}

}  // namespace

namespace command {

fw::Result<fw::Json> carrier_still(fw::App& app) {
  auto self = app.shared_from_this();
  auto done = app.runtime().block_on([self] { return snapshot_carrier(*self, fw::ImageFormat::Png); });
  if (!done) return fw::Json{{"ok", false}, {"why", done.error()}};
  if (!*done) return fw::Json{{"ok", false}, {"why", done->error()}};
  return fw::Json{{"ok", true}, {"src", "data:image/png;base64," + base64(**done)}};
}

}  // namespace command

}  // namespace documents
