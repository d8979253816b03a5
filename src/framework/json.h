#pragma once
// One place for JSON text: every dump goes through dump_json so invalid UTF-8
// is replaced instead of throwing.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace fw {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact JSON; invalid UTF-8 becomes U+FFFD. nlohmann writes floats with a
// fraction (28.0) and non-finite floats as null, which is the house format.
inline std::string dump_json(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}
inline std::string dump_json(const OrderedJson& j) {
  return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Parses text; none on any syntax error (never throws).
inline std::optional<Json> parse_json(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace fw
