/*
 * Turns JSON values into script literals and writes them into a template's slots in a single
 * left-to-right pass.
 */
#include "cockpit/script_template.h"

namespace cockpit {

std::string script_data(const fw::Json& value) {
  // Invalid UTF-8 becomes the replacement character instead of making dump throw.
  const std::string text = value.dump(-1, ' ', true, fw::Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // In JSON text '<' occurs only inside strings, where the escape means the same character.
    if (c == '<')
      out += "\\u003c";
    else
      out += c;
  }
  return out;
}

std::string fill_script(std::string_view text,
                        std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find("__", at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find("__", open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 2, close - open - 2);
    const std::pair<std::string_view, std::string>* hit = nullptr;
    for (const auto& v : values)
      if (v.first == name) hit = &v;
    // With only HOST listed, "a__b__HOST__c" first yields the name "b"; "a__" is kept and the
    // search resumes at "b", where HOST is found.
    if (!hit) {
      // Not a slot: keep the first underscore pair and look again after it.
      out.append(text.substr(at, open + 2 - at));
      at = open + 2;
      continue;
    }
    out.append(text.substr(at, open - at));
    out += hit->second;
    at = close + 2;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace cockpit
