#include "base/text.h"

#include <glib.h>

#include <memory>

namespace base {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string unicode_lower(std::string_view text) {
  // Plain ASCII is by far the common case and needs no allocation in GLib.
  bool ascii = true;
  for (unsigned char c : text)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return ascii_lower(text);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return ascii_lower(text);
  std::unique_ptr<gchar, decltype(&g_free)> lowered(
      g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), g_free);
  return lowered ? std::string(lowered.get()) : ascii_lower(text);
}

std::string first_chars(std::string_view text, size_t n) {
  size_t chars = 0, i = 0;
  for (; i < text.size(); ++i) {
    // Count lead bytes; continuation bytes belong to the character before.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == n) break;
      ++chars;
    }
  }
  return std::string(text.substr(0, i));
}

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

std::string utf8_lossy(std::string_view bytes) {
  std::unique_ptr<gchar, decltype(&g_free)> valid(
      g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), g_free);
  return valid ? std::string(valid.get()) : std::string();
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  const gchar* stop = nullptr;
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), &stop)) return std::nullopt;
  return static_cast<std::size_t>(stop - bytes.data());
}

bool after_scheme(std::string_view text, std::string_view& out) {
  const size_t p = text.find("://");
  if (p == std::string_view::npos) return false;
  out = text.substr(p + 3);
  out = out.substr(0, out.find("://"));
  return true;
}

}  // namespace base
