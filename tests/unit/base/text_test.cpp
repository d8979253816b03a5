// The shell's one UTF-8 repair and its one Base64 encoder.
#include "base/text.h"
#include "base/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(Utf8Lossy, EveryByteOutsideAValidSequenceBecomesTheReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
    std::optional<std::size_t> first_invalid;
  };
  const Case cases[] = {
      {"plain", "plain", std::nullopt},
      {"caf\xC3\xA9 \xE6\x97\xA5", "caf\xC3\xA9 \xE6\x97\xA5", std::nullopt},
      {"a\xFF"
       "b",
       "a" + r + "b", 1},
      {"\xC3", r, 0},                              // cut inside a character
      {"ab\xE2\x82", "ab" + r + r, 2},             // a three-byte sign cut short
      {"\xC0\xAF", r + r, 0},                      // an overlong slash
      {"\xED\xA0\x80", r + r + r, 0},              // a surrogate
      {std::string("a\0b", 3), "a" + r + "b", 1},  // GLib takes no NUL as text
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(base::utf8_lossy(c.bytes), c.text);
    EXPECT_EQ(base::first_invalid_utf8(c.bytes), c.first_invalid);
  }
}

TEST(Base64, StandardAlphabetWithPadding) {
  const struct {
    std::string bytes;
    const char* text;
  } rows[] = {{"", ""},
              {"f", "Zg=="},
              {"fo", "Zm8="},
              {"foo", "Zm9v"},
              {"foob", "Zm9vYg=="},
              {"\xFB\xFF\xFE", "+//+"},
              {std::string("\0\0", 2), "AAA="}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(base::base64_encode(r.bytes), r.text);
  }
}

}  // namespace
