// The readers' texts of a value that is not what they want: every JSON type
// in each way of naming it, exactly as the page API answers them.
#include "base/value_errors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::FoundAs;
using fw::Json;

// The three FoundAs forms differ in how much of the value they show. For 5 they give "integer
// `5`", "number 5" and "integer". Booleans and strings read the same in the first two, and null
// reads the same in all three. Arrays and objects are named without their contents, so the text
// does not grow with them.
TEST(ValueErrors, AnInvalidTypeNamesTheValueFoundInEachReadersWay) {
  struct Case {
    Json found;
    const char* type_and_value;
    const char* number;
    const char* type_only;
    const char* kind;
  };
  // Strings are shown with JSON escapes, so a quote or line feed cannot break up the message. The
  // largest unsigned 64-bit value must keep all its digits.
  const Case cases[] = {
      {Json(nullptr), "null", "null", "null", "null"},
      {Json(true), "boolean `true`", "boolean `true`", "boolean", "a boolean"},
      {Json(false), "boolean `false`", "boolean `false`", "boolean", "a boolean"},
      {Json(5), "integer `5`", "number 5", "integer", "an integer"},
      {Json(-3), "integer `-3`", "number -3", "integer", "an integer"},
      {Json(18446744073709551615ull), "integer `18446744073709551615`",
       "number 18446744073709551615", "integer", "an integer"},
      {Json(1.5), "floating point `1.5`", "number 1.5", "floating point", "a float"},
      {Json("12"), "string \"12\"", "string \"12\"", "string", "a string"},
      {Json("say \"hi\"\n"), "string \"say \\\"hi\\\"\\n\"", "string \"say \\\"hi\\\"\\n\"",
       "string", "a string"},
      {Json::array({1}), "sequence", "sequence", "sequence", "an array"},
      {Json::object(), "map", "map", "map", "an object"},
  };
  for (const auto& c : cases) {
    // The rows have no label, so the value itself names the failing one.
    SCOPED_TRACE(fw::dump_json(c.found));
    EXPECT_EQ(base::invalid_type(c.found, "a string", FoundAs::TypeAndValue).text,
              std::string("invalid type: ") + c.type_and_value + ", expected a string");
    EXPECT_EQ(base::invalid_type(c.found, "struct Probe", FoundAs::Number).text,
              std::string("invalid type: ") + c.number + ", expected struct Probe");
    EXPECT_EQ(base::invalid_type(c.found, "u32", FoundAs::TypeOnly).text,
              std::string("invalid type: ") + c.type_only + ", expected u32");
    // json_kind brings its own article, and expected_got puts it after "got" unchanged.
    EXPECT_EQ(base::json_kind(c.found), c.kind);
    EXPECT_EQ(base::expected_got("a boolean", c.found),
              std::string("expected a boolean, got ") + c.kind);
  }
}

TEST(ValueErrors, TheOtherTextsOfARecordReader) {
  EXPECT_EQ(base::invalid_length(2, "struct Probe with 3 elements").text,
            "invalid length 2, expected struct Probe with 3 elements");
  // The same call serves too few and too many elements: the number is the count found, and the
  // caller's words say what was wanted.
  EXPECT_EQ(base::invalid_length(9, "fewer elements in array").text,
            "invalid length 9, expected fewer elements in array");
  EXPECT_EQ(base::missing_field("label").text, "missing field `label`");
  // A finished message goes in as it is, and only the field's name is put before it.
  EXPECT_EQ(base::in_field("ok", "invalid type: null, expected a boolean"),
            "field `ok`: invalid type: null, expected a boolean");
}

}  // namespace
