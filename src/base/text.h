#pragma once
// Small text rules: case folding, word tests and character-wise cuts.

#include <string>
#include <string_view>

namespace base {

// The full Unicode lower-case mapping of UTF-8 text (GLib's, locale
// independent); text that is not valid UTF-8 has only its ASCII letters
// lowered.
std::string unicode_lower(std::string_view text);
std::string ascii_lower(std::string_view text);
bool contains(std::string_view text, std::string_view word);
// The text after the first "://" up to the next "://" or the end; none when
// the text holds no "://".
// The first `n` characters (not bytes) of UTF-8 text: a cut never splits a
// character.
std::string first_chars(std::string_view text, size_t n);

bool after_scheme(std::string_view text, std::string_view& out);

}  // namespace base
