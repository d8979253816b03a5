// The plain read relay with the real curl against the devserver: an answer
// up to the cap comes back whole; one past it is a failure, never a cut
// answer handed back as if whole.
#include "cockpit/relay.h"

#include "cockpit/http_client.h"
#include "link_fixture.h"

#include <gtest/gtest.h>

namespace cockpit {
namespace {

class Relay : public LinkServerTest {};

TEST_F(Relay, AnAnswerPastTheCapIsAFailureWithItsReason) {
  struct Case {
    std::size_t len;
    bool whole;
  } cases[] = {{kMaxAnswerBytes, true}, {kMaxAnswerBytes + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    auto r = server_get_curl(server_url() + "api/big?len=" + std::to_string(c.len));
    if (c.whole) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->size(), c.len);
    } else {
      ASSERT_FALSE(r) << "handed back " << r->size() << " bytes";
      EXPECT_NE(r.error().find("larger than the shell accepts"), std::string::npos) << r.error();
    }
  }
}

}  // namespace
}  // namespace cockpit
