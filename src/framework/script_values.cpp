#include "framework/script_values.h"

namespace fw {

std::string script_value(const Json& value) {
  const std::string text = value.dump(-1, ' ', true, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  // These three stand only inside strings in JSON text, where the escape
  // reads back as the same character.
  for (char c : text) {
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else
      out += c;
  }
  return out;
}

std::string fill_script(std::string_view text, const ScriptSlots& slots) {
  std::string out;
  out.reserve(text.size() + 256);
  size_t at = 0;
  while (at < text.size()) {
    const std::pair<std::string_view, Json>* hit = nullptr;
    size_t first = std::string_view::npos;
    for (const auto& slot : slots) {
      if (slot.first.empty()) continue;
      const size_t p = text.find(slot.first, at);
      // The earliest slot wins; at one place the longer name.
      if (p < first ||
          (p == first && p != std::string_view::npos && slot.first.size() > hit->first.size())) {
        first = p;
        hit = &slot;
      }
    }
    if (!hit) break;
    out.append(text.substr(at, first - at));
    out += script_value(hit->second);
    at = first + hit->first.size();
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

}  // namespace fw
