// Semantic versions: the strict grammar and precedence.

#include "context/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace context {
namespace {

TEST(SemVer, ParsesTheConfiguredVersion) {
  auto v = parse_semver("0.1.89-11");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 89u);
  // Pre-release identifiers are kept as text, even when they are numbers.
  EXPECT_EQ(v->pre, (std::vector<std::string>{"11"}));
  EXPECT_TRUE(v->build.empty());
  EXPECT_EQ(v->to_string(), "0.1.89-11");
}

TEST(SemVer, KeepsBuildMetadataApart) {
  // The hyphen in "5114f85-x" comes after the plus sign, so it belongs to the build metadata and
  // starts no pre-release.
  auto v = parse_semver("1.0.0-rc.1+exp.sha.5114f85-x");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"exp", "sha", "5114f85-x"}));
  EXPECT_EQ(v->to_string(), "1.0.0-rc.1+exp.sha.5114f85-x");
}

TEST(SemVer, RefusesWhatTheGrammarDoesNot) {
  // 18446744073709551616 is 2^64, one more than 64 bits can hold: such a number must be refused
  // and not wrap round to 0.
  const char* bad[] = {
      "",           "0.1",       "0.1.89.1",    "v0.1.89",
      "00.1.89",    "0.01.89",   "0.1.089",     "0.1.89-",
      "0.1.89+",    "0.1.89-01", "0.1.89-a..b", "0.1.89-a_b",
      "0.1.89 ",    "0.1.-1",    "1.2.3-+x",    "18446744073709551616.0.0",
      "1.2.3+a..b",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto v = parse_semver(text);
    ASSERT_FALSE(v);
    // The error has to quote the input. For the empty string this holds trivially, since find("")
    // matches at 0.
    EXPECT_NE(v.error().find(text), std::string::npos) << v.error();
  }
  // Build metadata may have leading zeros; pre-release numbers may not.
  EXPECT_TRUE(parse_semver("1.2.3+001"));
  // "0a" contains a letter, so it is not a number and the rule on leading zeros does not apply.
  EXPECT_TRUE(parse_semver("1.2.3-0a"));
}

// "0.1.89-2" stands below "0.1.89-11" because numeric identifiers compare as numbers; as text,
// "11" would come first. Numbers rank below words, and a release ranks above its own pre-releases.
TEST(SemVer, Precedence) {
  // Each version ranks strictly below the next.
  const char* ladder[] = {
      "0.1.88",       "0.1.89-2",       "0.1.89-11",
      "0.1.89-alpha", "0.1.89-alpha.1", "0.1.89-alpha.beta",
      "0.1.89-beta",  "0.1.89-beta.2",  "0.1.89-beta.11",
      "0.1.89-rc.1",  "0.1.89",         "0.1.90",
      "0.2.0",        "1.0.0",          "10.0.0",
  };
  for (size_t i = 0; i < std::size(ladder); ++i) {
    for (size_t j = 0; j < std::size(ladder); ++j) {
      SCOPED_TRACE(std::string(ladder[i]) + " vs " + ladder[j]);
      auto a = parse_semver(ladder[i]);
      auto b = parse_semver(ladder[j]);
      ASSERT_TRUE(a && b);
      // The positions give the expected answer for each pair in both directions: 2 against 1 must
      // be greater, and an entry against itself equal.
      EXPECT_EQ(compare_precedence(*a, *b), i <=> j);
    }
  }
}

TEST(SemVer, BuildMetadataDoesNotRank) {
  auto a = parse_semver("0.1.89-11+build.1");
  auto b = parse_semver("0.1.89-11+build.2");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(compare_precedence(*a, *b), std::strong_ordering::equal);
}

}  // namespace
}  // namespace context
