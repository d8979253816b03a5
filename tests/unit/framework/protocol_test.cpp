#include "framework/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fw::protocol {
namespace {

// A call's fields come back whole whatever they hold: the command is the
// page's own text, so separators and digits in it must not shift the others.
TEST(ProtocolTest, CallFieldsRoundTripWhateverTheyHold) {
  struct Case {
    uint64_t token, id;
    std::string command, uri, args;
  };
  const Case cases[] = {
      {1, 1, "dock_state", "https://cockpit.example/app?x=1", R"({"a":1})"},
      {0, 0, "", "", ""},
      {18446744073709551615ull, 42, "12:ab", "3:x", "4:yy"},  // looks like fields itself
      {7, 9, "a:b:c", "zav://localhost/p:q", R"(["1:2"])"},
      {3, 4, "\u00e9\u4e2d\U0001f600", "https://h.example/\u00e9", R"({"s":"\u00e9"})"},
      {5, 6, std::string(1000, 'c'), "u", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string text = encode_call(c.token, c.id, c.command, c.uri, c.args);
    auto parts = decode_call(text);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->token, c.token);
    EXPECT_EQ(parts->id, c.id);
    EXPECT_EQ(parts->command, c.command);
    EXPECT_EQ(parts->uri, c.uri);
    EXPECT_EQ(parts->args_json, c.args);
  }
}

// What a web process could send instead: never a read past the text, never
// a field taken from a bad length, never a number read two ways.
TEST(ProtocolTest, MalformedCallsAreRefused) {
  const char* cases[] = {
      "",                                            // nothing
      "dock_state",                                  // no length
      "1:71:1:dock_state",                           // no uri field
      ":1:71:1",                                     // empty length
      "1:x1:110:dock_state0:",                       // a token that is no number
      "0:1:110:dock_state0:",                        // an empty token
      "2:071:110:dock_state0:",                      // a token with a leading zero
      "2:-11:110:dock_state0:",                      // a signed token
      "21:1844674407370955161601:110:dock_state0:",  // a token past 64 bits
      "1:71:1x:ab0:",                                // a length that is not a number
      "1:71:101:a0:",                                // a leading zero in a length
      "1:71:111:dock_state0:",  // longer than what is left once the uri is counted
      "1:71:199:abc",           // longer than the text
      "1:71:11234567890:a",     // more digits than any field
      "1:71:13:abc2:",          // uri shorter than its length
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(decode_call(c));
  }
  // The shortest well-formed call: empty command and address, no arguments.
  auto empty = decode_call("1:01:00:0:");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->token, 0u);
  EXPECT_EQ(empty->command, "");
  EXPECT_EQ(empty->args_json, "");
}

// Frames read back from the stream as they were written, however the socket
// cuts the bytes: a cut anywhere asks for more, never yields a wrong frame.
TEST(ProtocolTest, FramesReadBackWhereverTheStreamIsCut) {
  const std::string stream = encode_answer(1, true, R"({"v":[1,2]})") +
                             encode_answer(18446744073709551615ull, false, R"("no")") +
                             encode_event("dock:1", {7, 18446744073709551615ull}, R"({"a":"b"})") +
                             encode_event("x", {}, "null") +
                             encode_answer(2, true, std::string(5000, ' ') + "1");
  for (std::size_t cut = 0; cut <= stream.size(); cut += (cut < 200 ? 1 : 97)) {
    SCOPED_TRACE(cut);
    std::vector<std::string> bodies;
    std::string buffer;
    for (std::string_view part :
         {std::string_view(stream).substr(0, cut), std::string_view(stream).substr(cut)}) {
      buffer += part;
      std::string_view rest(buffer), body;
      Take took;
      while ((took = take_frame(rest, body)) == Take::Frame) bodies.emplace_back(body);
      ASSERT_EQ(took, Take::More);
      buffer.erase(0, buffer.size() - rest.size());
    }
    EXPECT_TRUE(buffer.empty());
    ASSERT_EQ(bodies.size(), 5u);
    auto a = decode_frame(bodies[0]);
    ASSERT_TRUE(a.answer);
    EXPECT_FALSE(a.event);
    EXPECT_EQ(a.answer->id, 1u);
    EXPECT_TRUE(a.answer->ok);
    EXPECT_EQ(a.answer->value_json, R"({"v":[1,2]})");
    auto b = decode_frame(bodies[1]);
    ASSERT_TRUE(b.answer);
    EXPECT_EQ(b.answer->id, 18446744073709551615ull);
    EXPECT_FALSE(b.answer->ok);
    auto e = decode_frame(bodies[2]);
    ASSERT_TRUE(e.event);
    EXPECT_FALSE(e.answer);
    EXPECT_EQ(e.event->name, "dock:1");
    EXPECT_EQ(e.event->ids_json, "[7,18446744073709551615]");
    EXPECT_EQ(e.event->payload_json, R"({"a":"b"})");
    auto none = decode_frame(bodies[3]);
    ASSERT_TRUE(none.event);
    EXPECT_EQ(none.event->ids_json, "[]");
    EXPECT_EQ(decode_frame(bodies[4]).answer->value_json.size(), 5001u);
  }
}

TEST(ProtocolTest, BytesThatAreNoFrameEndTheStream) {
  for (const char* c : {":x", "x:", "01:a", "-1:a", "1234567890:a", "12345678901", "3x:abc"}) {
    SCOPED_TRACE(c);
    std::string_view in(c), body;
    EXPECT_EQ(take_frame(in, body), Take::Bad);
  }
  // Frames that read but hold neither an answer nor an event.
  for (const char* c : {"", "X1:1null", "R", "Rx:1", "R1:12null", "R01:11", "E4:dock", "E1:x"}) {
    SCOPED_TRACE(c);
    auto parts = decode_frame(c);
    EXPECT_FALSE(parts.answer);
    EXPECT_FALSE(parts.event);
  }
}

}  // namespace
}  // namespace fw::protocol
