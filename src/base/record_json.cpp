/*
 * Walks a JSON value depth-first and appends its text to one string that the whole recursion
 * shares, so nested values build no strings of their own. Scalars go to small append helpers;
 * arrays and objects write their brackets and commas and call back in for each element. Strings
 * that need escaping or repair, and kinds JSON has no text for, are handed to fw::dump_json.
 */
#include "base/record_json.h"

#include "framework/env.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace base {
namespace {

// Text that JSON takes as it is: valid UTF-8 without quotes, backslashes or
// control characters. Anything else is left to the library's escaping.
bool plain_text(const std::string& s) {
  // Pure ASCII is valid UTF-8 already, so the full check runs only once a byte of 0x80 or more was
  // seen.
  bool ascii = true;
  for (unsigned char c : s) {
    if (c < 0x20 || c == '"' || c == '\\') return false;
    if (c >= 0x80) ascii = false;
  }
  return ascii || fw::valid_utf8(s);
}

void append_string(const std::string& s, std::string& out) {
  if (plain_text(s)) {
    out.push_back('"');
    out.append(s);
    out.push_back('"');
  } else {
    // The library's text brings its own quotes, so none are added here.
    out.append(fw::dump_json(fw::Json(s)));
  }
}

void append_float(double d, std::string& out) {
  // to_chars would write inf or nan, which are not JSON.
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  out.append(text);
  // 5.0 comes out of to_chars as "5" and becomes "5.0", so a reader still sees a float; "0.1" and
  // "1e+300" stay as they are.
  if (text.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

template <typename Int>
void append_int(Int v, std::string& out) {
  // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run out
  // of room.
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace

void append_record_json(const fw::Json& value, std::string& out) {
  using T = fw::Json::value_t;
  switch (value.type()) {
    case T::null:
      out.append("null");
      return;
    case T::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return;
    case T::number_integer:
      append_int(value.get<std::int64_t>(), out);
      return;
    // Kept apart from the signed case: values above 9223372036854775807 would turn negative as
    // int64_t.
    case T::number_unsigned:
      append_int(value.get<std::uint64_t>(), out);
      return;
    case T::number_float:
      append_float(value.get<double>(), out);
      return;
    case T::string:
      append_string(value.get_ref<const std::string&>(), out);
      return;
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_record_json(element, out);
      }
      out.push_back(']');
      return;
    }
    case T::object: {
      // The object map keeps its members in byte order of their names.
      out.push_back('{');
      bool first = true;
      for (const auto& [name, member] : value.get_ref<const fw::Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_string(name, out);
        out.push_back(':');
        append_record_json(member, out);
      }
      out.push_back('}');
      return;
    }
    default:
      // Binary and discarded values: whatever the library writes for them.
      out.append(fw::dump_json(value));
      return;
  }
}

std::string dump_record_json(const fw::Json& value) {
  std::string out;
  append_record_json(value, out);
  return out;
}

}  // namespace base
