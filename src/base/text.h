#pragma once
// Small text rules: case folding, word tests and character-wise cuts.
//
// Rules on protocol text (names of variables, headers, schemes, hosts, keys)
// take the ASCII case mapping and classes of framework/ascii.h, here or
// there; nothing that decides a rule reads the process's locale (GTK sets it
// from LANG, and std::toupper('i') is not 'I' under tr_TR.UTF-8).

#include "framework/ascii.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The full Unicode lower-case mapping of UTF-8 text (GLib's, as it lowers
// outside the Turkish, Azeri and Lithuanian locales, whatever the process's
// locale); text that is not valid UTF-8 has only its ASCII letters lowered.
std::string unicode_lower(std::string_view text);
// Only A-Z and a-z change case.
inline std::string ascii_lower(std::string_view text) { return fw::ascii::lower(text); }
inline std::string ascii_upper(std::string_view text) { return fw::ascii::upper(text); }
// Equal once ASCII letters are compared without regard to case.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  return fw::ascii::iequals(a, b);
}
// Begins with `prefix`, ASCII letters compared without regard to case.
inline bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}
bool contains(std::string_view text, std::string_view word);
// The first `n` characters (not bytes) of UTF-8 text: a cut never splits a
// character.
std::string first_chars(std::string_view text, size_t n);

// The text after the first "://" up to the next "://" or the end, in `out`;
// false when the text holds no "://".
bool after_scheme(std::string_view text, std::string_view& out);

// The bytes as UTF-8 text: each byte that is no part of a valid sequence
// becomes U+FFFD (GLib's repair).
std::string utf8_lossy(std::string_view bytes);
// The byte offset of the first invalid sequence; none for valid UTF-8.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

}  // namespace base
