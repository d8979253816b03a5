// The who-am-I a test scripts, and the session cookie a page signs in with.
#include "route_get.h"

#include <gtest/gtest.h>

namespace devserver {
namespace {

// One State serves the whole who-am-I test: switches script the status and body, and the product
// records the asks that reach /api/whoami. The session test reads the cookie from the response
// headers.
TEST(DevserverWhoami, NamesTheAgentUntilScriptedAndRecordsEveryAsk) {
  State state;
  Response r = get(state, "/api/whoami");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(fw::parse_json(r.body).value_or(fw::Json())["profile"]["id"], "agent-dev-1");

  struct Case {
    const char* script;
    int status;
    const char* body;  // "" : the canned one
  } cases[] = {
      {"/__test/switch?whoami_status=401", 401, ""},
      {"/__test/switch?whoami_status=200&whoami_body=%7B%22agentId%22%3A%22a-9%22%7D", 200,
       R"({"agentId":"a-9"})"},
      {"/__test/switch?whoami_status=502&whoami_body=Bad%20Gateway", 502, "Bad Gateway"},
      {"/__test/switch?whoami_status=2OO", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Both switches are cleared before each row, or the body scripted by one row would leak into
    // the next.
    ASSERT_EQ(get(state, "/__test/switch?whoami_status=&whoami_body=").status, 200);
    // The last script spells 2OO with letters: setting it succeeds, and the later ask answers 400.
    ASSERT_EQ(get(state, c.script).status, 200);
    r = get(state, "/api/whoami");
    EXPECT_EQ(r.status, c.status);
    if (*c.body) {
      EXPECT_EQ(r.body, c.body);
    }
  }
  // One ask before the table and four in it make five, so the refused one counts and the switch
  // requests do not.
  EXPECT_EQ(state.product().requests().size(), 5u);
  EXPECT_EQ(state.product().requests().front()["path"], "/api/whoami");
}

TEST(DevserverWhoami, SessionSetsAndClearsTheCookieAndRefusesOddValues) {
  State state;
  Response r = get(state, "/__test/session?value=abc-1");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].second, "zav_stg_session=abc-1; Path=/; Max-Age=86400");
  r = get(state, "/__test/session?value=");
  EXPECT_EQ(r.headers.at(0).second, "zav_stg_session=; Path=/; Max-Age=0");
  // These decode to a semicolon, a newline and a space; a semicolon would start a new cookie
  // attribute and a newline would end the header.
  for (const char* bad : {"a%3Bb", "a%0Ab", "a%20b"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(get(state, std::string("/__test/session?value=") + bad).status, 400);
  }
}

}  // namespace
}  // namespace devserver
