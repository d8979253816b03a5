// The plain read relay with the real curl against the devserver: an answer
// up to the cap comes back whole; one past it is a failure, never a cut
// answer handed back as if whole; a transfer its time limit ends answers what
// came before the limit, and is no failure.
#include "cockpit_link/relay.h"

#include "cockpit_link/http_client.h"
#include "cockpit_link_fixture.h"

#include <gtest/gtest.h>

namespace cockpit_link {
namespace {

using namespace std::chrono_literals;

class Relay : public CockpitLinkServerTest {};

TEST_F(Relay, AnAnswerPastTheCapIsAFailureWithItsReason) {
  struct Case {
    std::size_t len;
    bool whole;
  } cases[] = {{kMaxAnswerBytes, true}, {kMaxAnswerBytes + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    // Time enough for 64 MiB on a loaded machine: the cap is what is
    // checked here, and the time limit below.
    auto r = server_get_curl(server_url() + "api/big?len=" + std::to_string(c.len), "curl", 120s);
    if (c.whole) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->size(), c.len);
    } else {
      ASSERT_FALSE(r) << "handed back " << r->size() << " bytes";
      EXPECT_NE(r.error().find("larger than the shell accepts"), std::string::npos) << r.error();
    }
  }
}

// A server still sending when the limit passes, or silent until then (it
// would answer "slow answer" after 4 s).
TEST_F(Relay, AnAnswerPastTheTimeLimitIsWhatCameBeforeIt) {
  struct Case {
    const char* what;
    std::string path;
    std::string answer;
  } cases[] = {
      {"part of the body, then nothing", "api/cut?len=100&send=40&hold=4000", std::string(40, 'x')},
      {"nothing at all", "api/slow?ms=4000", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = server_get_curl(server_url() + c.path, "curl", 1s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.answer);
  }
}

}  // namespace
}  // namespace cockpit_link
