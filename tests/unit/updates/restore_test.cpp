// The restore file a quiet install leaves for the next start.

#include "updates/quiet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the restore parser over a table of texts and checks whether each is accepted and whether a
// window came out. Objects and positional arrays are both read, and the window may be absent,
// while repeated keys, wrong types and trailing text are refused.
TEST(RestoreFile, TheReaderAcceptsWhatTheWriterWritesAndNothingLoose) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    // Compared only for accepted texts, so refused rows leave it at the default.
    bool window = false;
  };
  // Arrays go by position: url, at_ms, from, to, then an optional window, so four or five entries
  // pass while three or six fail. The time must be written as a plain non-negative integer: 5e3 is
  // refused although it equals 5000.
  const Case cases[] = {
      {"written form",
       R"({"url":"http://a/","at_ms":5,"from":"0.1.88","to":"0.1.89","window":[1,2,900.5,640]})",
       true, true},
      {"window null", R"({"url":"u","at_ms":5,"from":"a","to":"b","window":null})", true},
      {"window missing", R"({"url":"u","at_ms":5,"from":"a","to":"b"})", true},
      {"extra key", R"({"url":"u","at_ms":5,"from":"a","to":"b","more":{"x":1}})", true},
      {"array of four", R"(["u",5,"a","b"])", true},
      {"array of five", R"(["u",5,"a","b",[0,0,1000,700]])", true, true},
      {"array of six", R"(["u",5,"a","b",null,1])", false},
      {"array of three", R"(["u",5,"a"])", false},
      {"a key twice", R"({"url":"u","url":"v","at_ms":5,"from":"a","to":"b"})", false},
      {"negative at_ms", R"({"url":"u","at_ms":-5,"from":"a","to":"b"})", false},
      {"fractional at_ms", R"({"url":"u","at_ms":5.5,"from":"a","to":"b"})", false},
      {"at_ms with an exponent", R"({"url":"u","at_ms":5e3,"from":"a","to":"b"})", false},
      {"text after the object", R"({"url":"u","at_ms":5,"from":"a","to":"b"} x)", false},
      {"whitespace after the object", "{\"url\":\"u\",\"at_ms\":5,\"from\":\"a\",\"to\":\"b\"}\n  ",
       true},
      {"window of three", R"({"url":"u","at_ms":5,"from":"a","to":"b","window":[1,2,3]})", false},
      {"window of text", R"({"url":"u","at_ms":5,"from":"a","to":"b","window":["1",2,3,4]})",
       false},
      {"url missing", R"({"at_ms":5,"from":"a","to":"b"})", false},
      {"url a number", R"({"url":1,"at_ms":5,"from":"a","to":"b"})", false},
      {"not JSON", "restore", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = updates::quietupdate1::parse_restore(c.text);
    EXPECT_EQ(r.has_value(), c.ok);
    // A refused text has no value to look into.
    if (r) {
      EXPECT_EQ(r->window.has_value(), c.window);
    }
  }
}

}  // namespace
