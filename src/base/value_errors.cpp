/*
 * Builds the error sentences for decoded values that do not fit. found_text words the offending
 * value for invalid_type, and json_kind supplies a separate vocabulary, with articles, for
 * expected_got. Some functions return an fw::Error, others plain text that a caller can build into
 * a longer message.
 */
#include "base/value_errors.h"

namespace base {

std::string found_text(const fw::Json& found, FoundAs named) {
  using T = fw::Json::value_t;
  // FoundAs::Number also shows the values of booleans and strings; it differs from TypeAndValue in
  // how numbers read.
  const bool with_value = named != FoundAs::TypeOnly;
  switch (found.type()) {
    case T::null:
      return "null";
    case T::boolean:
      if (!with_value) return "boolean";
      return std::string("boolean `") + (found.get<bool>() ? "true" : "false") + "`";
    case T::string:
      // dump_json adds the quotes and escapes, so the text x reads: string "x".
      return with_value ? "string " + fw::dump_json(found) : "string";
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::number_integer:
    case T::number_unsigned:
    case T::number_float:
      // Numbers are worded after the switch, since their form depends on `named`: 5 gives "number
      // 5", "integer" or "integer `5`".
      break;
    default:
      // Binary and discarded values: no JSON text holds them.
      if (named == FoundAs::TypeAndValue) return "bytes";
      break;
  }
  if (named == FoundAs::Number) return "number " + fw::dump_json(found);
  std::string type = found.is_number_float() ? "floating point" : "integer";
  if (named == FoundAs::TypeOnly) return type;
  return type + " `" + fw::dump_json(found) + "`";
}

// For 5 where a string was wanted, TypeAndValue gives "invalid type: integer `5`, expected a
// string".
fw::Error invalid_type(const fw::Json& found, std::string_view expected, FoundAs named) {
  return fw::err("invalid type: " + found_text(found, named) + ", expected " +
                 std::string(expected));
}

fw::Error invalid_length(std::size_t n, std::string_view expected) {
  return fw::err("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

fw::Error missing_field(std::string_view key) {
  return fw::err("missing field `" + std::string(key) + "`");
}

// Takes finished text, so calls nest: key "a" around "missing field `b`" gives "field `a`: missing
// field `b`".
std::string in_field(std::string_view key, std::string_view what) {
  return "field `" + std::string(key) + "`: " + std::string(what);
}

std::string_view json_kind(const fw::Json& v) {
  switch (v.type()) {
    case fw::Json::value_t::null:
      return "null";
    case fw::Json::value_t::boolean:
      return "a boolean";
    case fw::Json::value_t::number_integer:
    // Signed and unsigned are storage details of the library, so both read the same.
    case fw::Json::value_t::number_unsigned:
      return "an integer";
    case fw::Json::value_t::number_float:
      return "a float";
    case fw::Json::value_t::string:
      return "a string";
    case fw::Json::value_t::array:
      return "an array";
    case fw::Json::value_t::object:
      return "an object";
    default:
      return "binary data";
  }
}

std::string expected_got(std::string_view want, const fw::Json& got) {
  return "expected " + std::string(want) + ", got " + std::string(json_kind(got));
}

}  // namespace base
