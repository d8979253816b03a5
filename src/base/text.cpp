#include "base/text.h"

#include <glib.h>

#include <memory>

namespace base {

namespace {

// The letters whose lower case GLib takes from the locale (Turkish and Azeri
// 'I' and U+0130, Lithuanian I, J and the I's with accents), as every other
// locale lowers them; ASCII letters are lowered beforehand.
bool lower_as_elsewhere(gunichar c, std::string& out) {
  gunichar to = 0;
  switch (c) {
    case 0x0130:  // İ: i and a combining dot above
      out += "i\u0307";
      return true;
    case 0x00CC:
    case 0x00CD:
      to = c + 0x20;  // Ì Í
      break;
    case 0x0128:
    case 0x012E:
      to = c + 1;  // Ĩ Į
      break;
    default:
      return false;
  }
  char buf[6];
  out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(to, buf)));
  return true;
}

}  // namespace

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
  std::string plain;
  plain.reserve(text.size());
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    const auto len = static_cast<std::size_t>(g_utf8_next_char(p) - p);
    if (len == 1)
      plain += fw::ascii::to_lower(*p);
    else if (!lower_as_elsewhere(g_utf8_get_char(p), plain))
      plain.append(p, len);
  }
  std::unique_ptr<gchar, decltype(&g_free)> lowered(
      g_utf8_strdown(plain.data(), static_cast<gssize>(plain.size())), g_free);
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
