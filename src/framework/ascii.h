#pragma once
// The one ASCII case mapping and the ASCII character classes, for every rule
// on protocol text: names of variables, headers, schemes, hosts, keys. Only
// A-Z and a-z change case; no byte outside ASCII is ever a letter or a digit.
// Nothing here reads the process's locale, which GTK sets from LANG at start
// (std::toupper('i') is not 'I' under tr_TR.UTF-8, for one).
//
// Header-only, so every layer and the devserver share it.

#include <algorithm>
#include <string>
#include <string_view>

namespace fw::ascii {

constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_alpha(char c) { return is_upper(c) || is_lower(c); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

constexpr char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char to_upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}
inline std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_upper(c);
  return out;
}
// Equal once ASCII letters are compared without regard to case.
constexpr bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return to_lower(x) == to_lower(y);
         });
}

}  // namespace fw::ascii
