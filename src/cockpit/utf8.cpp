/*
 * Wraps GLib's UTF-8 routines for string views, passing byte lengths where GLib takes them, since
 * a view need not end in NUL.
 */
#include "cockpit/utf8.h"

#include <glib.h>

#include <memory>

namespace cockpit {

std::string utf8_lossy(std::string_view bytes) {
  std::unique_ptr<char, decltype(&g_free)> valid(
      g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), g_free);
  return valid ? std::string(valid.get()) : std::string();
}

std::string utf8_prefix(std::string_view text, std::size_t chars) {
  const auto len = g_utf8_strlen(text.data(), static_cast<gssize>(text.size()));
  // g_utf8_offset_to_pointer takes no length, so text that is short enough returns whole before it
  // is called: three characters with `chars` 5.
  if (len <= static_cast<glong>(chars)) return std::string(text);
  const char* cut = g_utf8_offset_to_pointer(text.data(), static_cast<glong>(chars));
  return std::string(text.data(), static_cast<std::size_t>(cut - text.data()));
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  const gchar* stop = nullptr;
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), &stop)) return std::nullopt;
  return static_cast<std::size_t>(stop - bytes.data());
}

}  // namespace cockpit
