#pragma once
// Decimal text in and out, as the state files and switches write numbers.

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace base {

// A decimal number written whole ("1.25", "+2", ".5", "1e3", "inf"); none for
// anything else, surrounding blanks included.
inline std::optional<double> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The shortest text that reads back as the same number: 1.0 is "1", 1.1 is
// "1.1".
inline std::string shortest_decimal(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return std::to_string(v);
  return std::string(buf, end);
}

}  // namespace base
