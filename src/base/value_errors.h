#pragma once
// The texts of a decoded value that is not what a reader wants, worded as
// every reader of page and command arguments words them:
//   invalid type: <the value found>, expected <what was wanted>
//   invalid length <n>, expected <what was wanted>
//   missing field `<key>`
//   field `<key>`: <what is wrong with it>
//   expected <what was wanted>, got <the JSON type found>   (the command reader)
// Callers pass these texts on unchanged: they are part of the page API.

#include "framework/json.h"
#include "framework/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// How an invalid-type text names the value found.
enum class FoundAs {
  TypeAndValue,  // null, boolean `true`, integer `5`, floating point `1.5`, string "x", sequence,
                 // map
  Number,        // the same, but every number as number 5, number 1.5
  TypeOnly,      // null, boolean, integer, floating point, string, sequence, map
};

std::string found_text(const fw::Json& found, FoundAs named);
fw::Error invalid_type(const fw::Json& found, std::string_view expected, FoundAs named);
fw::Error invalid_length(std::size_t n, std::string_view expected);
fw::Error missing_field(std::string_view key);
std::string in_field(std::string_view key, std::string_view what);

// The JSON type of a value as the command reader names it ("a string",
// "an integer", "an object" …).
std::string_view json_kind(const fw::Json& v);
std::string expected_got(std::string_view want, const fw::Json& got);

}  // namespace base
