#include "base/evlog.h"
#include "base/record_json.h"
#include "framework/env.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

using base::dump_record_json;
using base::evlog_line;

TEST(EvlogLine, SortedMembersScrubbedDataAndLineFeed) {
  fw::Json data = {{"b", 1}, {"a", "?token=abc&v=1"}};
  EXPECT_EQ(
      base::evlog_line("x", data, 1'700'000'000'123),
      "{\"data\":{\"a\":\"?token=[scrubbed]&v=1\",\"b\":1},\"kind\":\"x\",\"ts\":1700000000123}\n");
}

TEST(EvlogLine, KindIsCopiedUnscrubbed) {
  EXPECT_EQ(base::evlog_line("?token=k", nullptr, 0),
            "{\"data\":null,\"kind\":\"?token=k\",\"ts\":0}\n");
}

TEST(EvlogLine, NestedMembersInByteOrderOfNames) {
  fw::Json data = {{"z", {{"b", 1}, {"a", 2}, {"B", 3}}}, {"\xC3\xA9", 0}, {"a", 0}, {"A", 0}};
  EXPECT_EQ(base::evlog_line("k", data, 5),
            "{\"data\":{\"A\":0,\"a\":0,\"z\":{\"B\":3,\"a\":2,\"b\":1},\"\xC3\xA9\":0},"
            "\"kind\":\"k\",\"ts\":5}\n");
}

TEST(RecordJson, Numbers) {
  struct Case {
    fw::Json in;
    const char* out;
  } cases[] = {
      {28.0, "28.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {1e300, "1e+300"},
      {1e-7, "1e-07"},
      {5e-324, "5e-324"},
      // nlohmann's own writer spends a 17th digit on these.
      {190.2235649546828, "190.2235649546828"},
      {57.64447236180904, "57.64447236180904"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {28, "28"},
      {-3, "-3"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(base::dump_record_json(c.in), c.out);
  }
}

// Every finite double reads back to the same value, carries a fraction or an
// exponent, and is never longer than the shortest round-trip digits need.
TEST(RecordJson, FloatsRoundTripInShortestForm) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    if (i % 2) d = static_cast<double>(rng() % 1000000) / static_cast<double>(1 + rng() % 997);
    const std::string text = base::dump_record_json(d);
    SCOPED_TRACE(text);
    EXPECT_NE(text.find_first_of(".e"), std::string::npos);
    auto back = fw::parse_json(text);
    ASSERT_TRUE(back && back->is_number_float());
    EXPECT_EQ(back->get<double>(), d);
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    EXPECT_LE(text.size(), static_cast<size_t>(res.ptr - buf) + 2);
  }
}

TEST(RecordJson, StringsEscapedAndInvalidUtf8Replaced) {
  fw::Json data = {{"ctl", std::string("a\"b\\c\n\t\x01", 8)},
                   {"bad",
                    "x\xff"
                    "y"},
                   {"utf8", "\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80"},
                   {"k\xfe", 1}};
  const std::string line = base::evlog_line("k\xff", data, 1);
  ASSERT_TRUE(fw::valid_utf8(line));
  EXPECT_EQ(line,
            "{\"data\":{\"bad\":\"x\xEF\xBF\xBDy\",\"ctl\":\"a\\\"b\\\\c\\n\\t\\u0001\","
            "\"k\xEF\xBF\xBD\":1,\"utf8\":\"\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80\"},"
            "\"kind\":\"k\xEF\xBF\xBD\",\"ts\":1}\n");
  auto back = fw::parse_json(line);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["data"]["ctl"], std::string("a\"b\\c\n\t\x01", 8));
}

TEST(RecordJson, SameTextAsTheLibraryWithoutFloats) {
  fw::Json v = {
      {"a", fw::Json::array({1, "two", nullptr, false, fw::Json::object(), fw::Json::array()})},
      {"b", {{"c", "\x7f/\xC2\xA0"}}},
      {"e", fw::Json::binary({1, 2, 3})}};
  EXPECT_EQ(base::dump_record_json(v), fw::dump_json(v));
}

TEST(NowMs, MillisecondsSinceTheEpoch) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::uint64_t ms = base::now_ms();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_GE(ms, static_cast<std::uint64_t>(before));
  EXPECT_LE(ms, static_cast<std::uint64_t>(after));
}

}  // namespace
