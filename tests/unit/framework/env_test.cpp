/*
 * Checks how environment values are trimmed, compared and validated as UTF-8, and how ScopedEnv
 * swaps them for the length of a block. The environment belongs to the whole process, so each test
 * sets its variables through a ScopedEnv whose destructor puts the earlier state back.
 */
#include "framework/env.h"

#include <gtest/gtest.h>

namespace fw {
namespace {

TEST(EnvTest, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  1  ", "1"},
      {"\t\n\r\v\f1", "1"},
      {"\u00a0\u2003 a b \u3000", "a b"},  // no-break space, em space, ideographic space
      {"\u2028\u2029\u0085x\u202f\u205f\u1680",
       "x"},                     // line/paragraph separators, NEL, narrow spaces
      {"a\u00a0b", "a\u00a0b"},  // inner space stays
      {" \u2003 ", ""},
      {"", ""},
      {"\u200b1", "\u200b1"},  // zero-width space is not white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_ws(c.in), c.out);
  }
}

TEST(EnvTest, ExactAndTrimmedTestsDiffer) {
  // ZAV_A carries a leading space and a trailing line separator, so it equals "1" only after
  // trimming.
  ScopedEnv env({{"ZAV_A", " 1\u2028"}, {"ZAV_B", "1"}, {"ZAV_EMPTY", ""}});
  EXPECT_FALSE(env_is("ZAV_A", "1"));
  EXPECT_TRUE(env_trimmed_is("ZAV_A", "1"));
  EXPECT_TRUE(env_is("ZAV_B", "1"));
  EXPECT_FALSE(env_is("ZAV_B", "1 "));
  EXPECT_TRUE(env_set("ZAV_EMPTY"));
  EXPECT_FALSE(env_is("ZAV_EMPTY", "1"));
  EXPECT_FALSE(env_set("ZAV_UNSET"));
  EXPECT_FALSE(env_trimmed_is("ZAV_UNSET", ""));
}

TEST(EnvTest, InvalidUtf8CountsAsUnset) {
  // Each entry breaks a different decoding rule: for example, c0 b1 carries the bits of 0x31,
  // which one byte must encode, and f4 90 80 80 would be 0x110000.
  const char* bad[] = {
      "1\xff",             // stray byte
      "\xc0\xb1",          // overlong '1'
      "\xe2\x82",          // truncated
      "\xed\xa0\x80",      // surrogate
      "\xf4\x90\x80\x80",  // past U+10FFFF
  };
  for (const char* v : bad) {
    SCOPED_TRACE(::testing::PrintToString(std::string(v)));
    EXPECT_FALSE(valid_utf8(v));
    ScopedEnv env(std::map<std::string, std::string>{{"ZAV_X", v}});
    EXPECT_FALSE(env_get("ZAV_X"));
    EXPECT_FALSE(env_set("ZAV_X"));
    EXPECT_FALSE(env_trimmed_is("ZAV_X", "1"));
  }
  // The first character completes the truncated e2 82 above with its third byte; the second needs
  // four.
  EXPECT_TRUE(valid_utf8("\xe2\x82\xac \xf0\x9f\x98\x80"));
}

TEST(EnvTest, ScopedEnvIsolatesAndRestores) {
  ScopedEnv outer(std::map<std::string, std::string>{{"ZAV_V", "outer"}});
  {
    // Naming no variables still hides the outer ZAV_V, so a nested scope does not inherit it.
    ScopedEnv inner({});
    EXPECT_FALSE(env_set("ZAV_V"));
    inner.set("ZAV_V", "inner");
    EXPECT_TRUE(env_is("ZAV_V", "inner"));
    inner.unset("ZAV_V");
    EXPECT_FALSE(env_set("ZAV_V"));
  }
  EXPECT_TRUE(env_is("ZAV_V", "outer"));
}

}  // namespace
}  // namespace fw
