/*
 * Encodes bytes through GLib and copies the result into a string; the unique_ptr frees GLib's
 * buffer.
 */
#include "base/base64.h"

#include <glib.h>

#include <memory>

namespace base {

std::string base64_encode(std::string_view bytes) {
  std::unique_ptr<gchar, decltype(&g_free)> text(
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), g_free);
  return text ? std::string(text.get()) : std::string();
}

}  // namespace base
