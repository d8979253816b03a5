#include "framework/protocol.h"

#include <gtest/gtest.h>

namespace fw::protocol {
namespace {

// A call's fields come back whole whatever they hold: the command is the
// page's own text, so separators and digits in it must not shift the others.
TEST(ProtocolTest, CallFieldsRoundTripWhateverTheyHold) {
  struct Case {
    std::string command, uri, args;
  };
  const Case cases[] = {
      {"dock_state", "https://cockpit.example/app?x=1", R"({"a":1})"},
      {"", "", ""},
      {"12:ab", "3:x", "4:yy"},                        // looks like fields itself
      {"a:b:c", "zav://localhost/p:q", R"(["1:2"])"},
      {"\u00e9\u4e2d\U0001f600", "https://h.example/\u00e9", R"({"s":"\u00e9"})"},
      {std::string(1000, 'c'), "u", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string text = encode_call(c.command, c.uri, c.args);
    auto parts = decode_call(text);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->command, c.command);
    EXPECT_EQ(parts->uri, c.uri);
    EXPECT_EQ(parts->args_json, c.args);
  }
}

// What a web process could send instead: never a read past the text, never
// a field taken from a bad length.
TEST(ProtocolTest, MalformedCallsAreRefused) {
  const char* cases[] = {
      "",                  // nothing
      "dock_state",        // no length
      ":dock_state",       // empty length
      "x:ab",              // not a number
      "-1:a0:",            // a sign
      "+1:a0:",
      "1a:a0:",            // digits then junk
      "01:a0:",            // a leading zero
      "11:dock_state0:",   // longer than what is left once the uri is counted
      "99:abc",            // longer than the text
      "1234567890:a",      // more digits than any field
      "3:abc",             // no uri field
      "3:abc2:",           // uri shorter than its length
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(decode_call(c));
  }
  // The shortest well-formed call: empty command and address, no arguments.
  auto empty = decode_call("0:0:");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->command, "");
  EXPECT_EQ(empty->args_json, "");
}

TEST(ProtocolTest, RepliesAndEventsRoundTrip) {
  for (bool ok : {true, false}) {
    const std::string text = encode_reply(ok, R"({"v":[1,2]})");
    auto r = decode_reply(text);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ok, ok);
    EXPECT_EQ(r->value_json, R"({"v":[1,2]})");
  }
  EXPECT_FALSE(decode_reply(""));
  EXPECT_FALSE(decode_reply("2null"));
  EXPECT_FALSE(decode_reply("true"));

  const std::string event = encode_event("dock:1", {7, 18446744073709551615ull}, R"({"a":"b"})");
  auto e = decode_event(event);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "dock:1");
  EXPECT_EQ(e->ids_json, "[7,18446744073709551615]");
  EXPECT_EQ(e->payload_json, R"({"a":"b"})");
  const std::string bare = encode_event("x", {}, "null");
  auto none = decode_event(bare);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->ids_json, "[]");
  EXPECT_FALSE(decode_event("5:dock"));
}

}  // namespace
}  // namespace fw::protocol
