/*
 * Builds the config text for curl, checking each piece before quoting it. The order matters:
 * config_quote escapes only backslash and double quote, so a line break must be refused
 * beforehand. The first bad address or header ends the build with an error and no partial text.
 */
#include "cockpit/curl_config.h"

#include <algorithm>

namespace cockpit {

// For example, a"b becomes "a\"b" with the outer quotes included.
std::string config_quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  for (char c : value) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::optional<std::string> config_text_problem(std::string_view text) {
  // Read as unsigned, UTF-8 bytes from 0x80 up pass; as negative chars they would count as below
  // 0x20.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return std::string("holds a control character");
  return std::nullopt;
}

bool is_header_name(std::string_view name) {
  static constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kTokenMarks.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

fw::Result<std::string> curl_config(std::string_view url, const Headers& headers) {
  if (auto why = config_text_problem(url)) return fw::err("the address " + *why);
  std::string out = "url = " + config_quote(url) + "\n";
  for (const auto& [name, value] : headers) {
    if (!is_header_name(name)) return fw::err("refused a header whose name is not an HTTP token");
    if (auto why = config_text_problem(value)) return fw::err("refused the header " + name + ": its value " + *why);
    out += "header = " + config_quote(name + ": " + value) + "\n";
  }
  return out;
}

}  // namespace cockpit
