// Tests script the server with switches; a switched-off server still obeys
// its controls.
#include "route_get.h"

#include <gtest/gtest.h>

namespace devserver {
namespace {

TEST(DevserverSwitches, DownDropsEveryPathButTheControls) {
  State state;
  ASSERT_EQ(get(state, "/__test/switch?down=1").status, 200);
  for (const char* target : {"/", "/frame", "/nope", "/api/whoami", "/?x=1"}) {
    SCOPED_TRACE(target);
    EXPECT_TRUE(get(state, target).drop);
  }
  EXPECT_TRUE(handle_request(Request{.method = "HEAD", .target = "/"}, state).drop);
  EXPECT_FALSE(get(state, "/__test/reports").drop);
  EXPECT_EQ(get(state, "/__test/reports").status, 200);

  ASSERT_EQ(get(state, "/__test/switch?down=0").status, 200);
  EXPECT_EQ(get(state, "/").status, 200);
}

TEST(DevserverSwitches, ValueIsPercentDecodedAndEmptyClears) {
  State state;
  Response r = get(state, "/__test/switch?down=%31");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(fw::parse_json(r.body).value_or(fw::Json())["switches"], fw::Json({{"down", "1"}}));
  EXPECT_TRUE(get(state, "/").drop);
  ASSERT_EQ(get(state, "/__test/switch?down=").status, 200);
  EXPECT_FALSE(state.switch_value("down"));
  EXPECT_FALSE(get(state, "/").drop);
}

TEST(DevserverSwitches, RefusedRequestsChangeNothing) {
  State state;
  const char* targets[] = {"/__test/switch", "/__test/switch?", "/__test/switch?dwon=1",
                           // all names are checked before any is set
                           "/__test/switch?down=1&nosuch=1"};
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    Response r = handle_request(Request{.method = "POST", .target = target}, state);
    EXPECT_EQ(r.status, 400);
    EXPECT_FALSE(r.body.empty());
    EXPECT_TRUE(state.switches().empty());
  }
}

}  // namespace
}  // namespace devserver
