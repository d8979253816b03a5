/*
 * Checks the log record line and the JSON writer by feeding them small values and comparing the
 * result with literal text, so a change in member order, spacing or digits shows at once. Inputs
 * too large to spell out are parsed back with fw::parse_json and checked member by member. The
 * later tests call dump_record_json directly for numbers and for agreement with fw::dump_json. No
 * state passes between the tests.
 */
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

// The members go in as b, a and come out as a, b. The `&` ends the secret, which is why v=1
// survives. The line feed is part of the returned text.
TEST(EvlogLine, SortedMembersScrubbedDataAndLineFeed) {
  fw::Json data = {{"b", 1}, {"a", "?token=abc&v=1"}};
  EXPECT_EQ(
      base::evlog_line("x", data, 1'700'000'000'123),
      "{\"data\":{\"a\":\"?token=[scrubbed]&v=1\",\"b\":1},\"kind\":\"x\",\"ts\":1700000000123}\n");
}

// Scrubbing covers data alone: the same text inside data would come out as ?token=[scrubbed]. A
// null data still gets its member.
TEST(EvlogLine, KindIsCopiedUnscrubbed) {
  EXPECT_EQ(base::evlog_line("?token=k", nullptr, 0),
            "{\"data\":null,\"kind\":\"?token=k\",\"ts\":0}\n");
}

// Names compare as unsigned bytes: A is 0x41, a is 0x61, z is 0x7A and é starts with 0xC3, so it
// comes last. Signed chars would put it first.
TEST(EvlogLine, NestedMembersInByteOrderOfNames) {
  fw::Json data = {{"z", {{"b", 1}, {"a", 2}, {"B", 3}}}, {"\xC3\xA9", 0}, {"a", 0}, {"A", 0}};
  EXPECT_EQ(base::evlog_line("k", data, 5),
            "{\"data\":{\"A\":0,\"a\":0,\"z\":{\"B\":3,\"a\":2,\"b\":1},\"\xC3\xA9\":0},"
            "\"kind\":\"k\",\"ts\":5}\n");
}

// What a page sends reaches the log bounded: each long text keeps its first
// 4 KiB (whole characters) and the record names it under `cut` with its
// length; data still too large keeps the start of its text.
TEST(EvlogLine, LongTextsAreCutAndTheRecordSaysSo) {
  const std::size_t max = base::kRecordTextMax;
  const std::string long_text(8u << 20, 'x');
  const std::string e_acute = "\xC3\xA9";
  // The keys of `cut` are JSON Pointers: a/b is written a~1b, ~c is written ~0c, and a bare text
  // has the empty pointer. Lengths count the bytes of the text as given, before cutting and
  // scrubbing: 22 bytes precede the secret in the href, hence max + 22. In the split case the
  // two-byte é would straddle the bound, so max - 1 bytes stay.
  struct Case {
    const char* what;
    fw::Json data;
    fw::Json want_data;
    fw::Json want_cut;  // null: no `cut` member
  } cases[] = {
      {"a probe's detail",
       {{"detail", long_text}, {"ok", true}},
       {{"detail", std::string(max, 'x')}, {"ok", true}},
       {{"/detail", long_text.size()}}},
      {"at the bound, whole",
       {{"t", std::string(max, 'y')}},
       {{"t", std::string(max, 'y')}},
       nullptr},
      {"a character is never split",
       {{"t", std::string(max - 1, 'a') + e_acute + "b"}},
       {{"t", std::string(max - 1, 'a')}},
       {{"/t", max + 2}}},
      {"nested, escaped names, indices",
       {{"a/b", {{"~c", fw::Json::array({1, long_text})}}}},
       {{"a/b", {{"~c", fw::Json::array({1, std::string(max, 'x')})}}}},
       {{"/a~1b/~0c/1", long_text.size()}}},
      {"a secret cut short is still scrubbed",
       {{"href", "https://p.test/?token=" + std::string(max, 's')}},
       {{"href", "https://p.test/?token=[scrubbed]"}},
       {{"/href", max + 22}}},
      {"a bare text", long_text, std::string(max, 'x'), {{"", long_text.size()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = base::evlog_line("probe", c.data, 7);
    auto record = fw::parse_json(line);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["data"], c.want_data);
    // Absence needs contains(), because operator[] on a mutable object adds a missing member as
    // null.
    if (c.want_cut.is_null())
      EXPECT_FALSE(record->contains("cut"));
    else
      EXPECT_EQ((*record)["cut"], c.want_cut);
    EXPECT_EQ((*record)["kind"], "probe");
  }
}

// Cutting single texts is not enough for these, so data becomes a string with the first bytes of
// its own JSON text, and `cut` lists it under the empty pointer.
TEST(EvlogLine, DataTooLargeWhenCutKeepsTheStartOfItsText) {
  struct Case {
    const char* what;
    fw::Json data;
  } cases[] = {
      {"many small members", fw::Json::array()},
      {"many long texts", fw::Json::array()},
      {"a long member name", {{std::string(base::kRecordDataMax, 'n'), 1}}},
  };
  for (int i = 0; i < 40000; ++i) cases[0].data.push_back(i);
  // Each text is one byte over its bound, so cutting saves just 64 bytes: 64 texts of 4096 bytes
  // with quotes, commas and brackets still make 262337.
  for (int i = 0; i < 64; ++i) cases[1].data.push_back(std::string(base::kRecordTextMax + 1, 'z'));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string whole = base::dump_record_json(c.data);
    const std::string line = base::evlog_line("k", c.data, 7);
    EXPECT_LT(line.size(), base::kRecordTextMax + 128);
    auto record = fw::parse_json(line);
    ASSERT_TRUE(record);
    const std::string& head = (*record)["data"].get_ref<const std::string&>();
    EXPECT_EQ(head.size(), base::kRecordTextMax);
    const std::size_t length = (*record)["cut"][""].get<std::size_t>();
    EXPECT_GT(length, base::kRecordDataMax);
    // Not an equality, since long texts may already be cut when this length is taken.
    EXPECT_LE(length, whole.size());
    EXPECT_EQ(whole.substr(0, 16), head.substr(0, 16));
  }
}

// A float stays recognisable as one: 28.0 keeps its fraction while the integer 28 has none. NaN
// and the infinities become null because JSON has no number for them.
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
    // These are written as null and could not read back as numbers.
    if (!std::isfinite(d)) continue;
    // Random bits give mostly extreme exponents, so odd rounds use ordinary quotients instead.
    if (i % 2) d = static_cast<double>(rng() % 1000000) / static_cast<double>(1 + rng() % 997);
    const std::string text = base::dump_record_json(d);
    SCOPED_TRACE(text);
    EXPECT_NE(text.find_first_of(".e"), std::string::npos);
    auto back = fw::parse_json(text);
    ASSERT_TRUE(back && back->is_number_float());
    EXPECT_EQ(back->get<double>(), d);
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    // to_chars writes 28.0 as 28, so the 2 leaves room for an added ".0".
    EXPECT_LE(text.size(), static_cast<size_t>(res.ptr - buf) + 2);
  }
}

// Bad bytes sit in a value, in a member name and in the kind, and each becomes U+FFFD. Valid
// sequences of two, three and four bytes pass unescaped.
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

// Floats are left out because the two writers may differ in their digits.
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
  // Taken between two readings of the same clock, so the bounds hold unless the clock is set back
  // meanwhile.
  const std::uint64_t ms = base::now_ms();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_GE(ms, static_cast<std::uint64_t>(before));
  EXPECT_LE(ms, static_cast<std::uint64_t>(after));
}

}  // namespace
