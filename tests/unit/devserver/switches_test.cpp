// Tests script the server with switches; a switched-off server still obeys
// its controls.
#include "route_get.h"

#include <gtest/gtest.h>

namespace devserver {
namespace {

// Requests are fed straight to handle_request, by hand or through get, and the outcome is read
// from the Response fields and from State. Switches, used-up counts and reports live in that State
// and carry over from one request to the next, so tests and table rows start with a new one. A
// switch is set first, then the requests that should feel it follow, and their order matters
// because some switches count down. Bad values are put in with set_switch directly, to show what a
// page request does with them.
TEST(DevserverSwitches, DownDropsEveryPathButTheControls) {
  State state;
  ASSERT_EQ(get(state, "/__test/switch?down=1").status, 200);
  // An unknown path and one with a query are in the list because the drop has to come before
  // routing: /nope must be dropped too, not answered as a missing page.
  for (const char* target : {"/", "/frame", "/nope", "/api/whoami", "/?x=1"}) {
    SCOPED_TRACE(target);
    EXPECT_TRUE(get(state, target).drop);
  }
  EXPECT_TRUE(handle_request(Request{.method = "HEAD", .target = "/"}, state).drop);
  EXPECT_FALSE(get(state, "/__test/reports").drop);
  EXPECT_EQ(get(state, "/__test/reports").status, 200);

  // This works only because the control path still answers while down=1; otherwise no request
  // could bring the server back.
  ASSERT_EQ(get(state, "/__test/switch?down=0").status, 200);
  EXPECT_EQ(get(state, "/").status, 200);
}

TEST(DevserverSwitches, ValueIsPercentDecodedAndEmptyClears) {
  State state;
  // %31 is the digit 1 percent-encoded, so the stored value must be "1" and not "%31". The echoed
  // JSON and the dropped page both depend on that.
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
  // No query, an empty query, a misspelt name, then a known name followed by an unknown one. In
  // the last, setting names while reading them would leave down=1 behind and the switch table
  // would not be empty.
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

// cockpit_drop answers the shell's probe (curl) and leaves the web view's
// first N asks for the page unanswered, the way the mode says.
TEST(DevserverSwitches, CockpitDropLeavesTheFirstPageRequestsUnanswered) {
  const Request probe{.target = "/", .headers = {{"user-agent", "curl/7.88.1"}}};
  const Request view{.target = "/", .headers = {{"user-agent", "Mozilla/5.0 AppleWebKit"}}};
  const struct {
    const char* value;
    int dropped;
    bool Response::*how;  // null: held open without an answer
  } rows[] = {
      {"close:2", 2, &Response::drop},
      {"reset:1", 1, &Response::reset},
      {"hold:3", 3, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    State state;
    ASSERT_EQ(get(state, std::string("/__test/switch?cockpit_drop=") + row.value).status, 200);
    // The probe goes before each view request, so a probe that used up the count would show. With
    // close:2 the order is probe 200, view dropped, probe 200, view dropped, then the view
    // answered.
    for (int i = 0; i < row.dropped; ++i) {
      EXPECT_EQ(handle_request(probe, state).status, 200) << "the probe is always answered";
      Response r = handle_request(view, state);
      if (row.how) {
        EXPECT_TRUE(r.*row.how);
      } else {
        // A held request has raw set to an empty string, which differs from raw not being set: the
        // latter is what an ordinary answer looks like further down.
        EXPECT_EQ(r.raw, std::string()) << "no byte of an answer";
        EXPECT_GE(r.hold_open, std::chrono::seconds(20));
      }
    }
    Response answered = handle_request(view, state);
    EXPECT_EQ(answered.status, 200);
    EXPECT_FALSE(answered.drop || answered.reset || answered.raw);
    EXPECT_NE(answered.body.find("window.__SHELL__"), std::string::npos);
    int reports = 0;
    // The comparison adds 0 or 1, and a report without a kind adds 0. The total must match the
    // dropped view requests alone, so the probes may not be reported.
    for (const auto& rep : state.reports()) reports += rep.value("kind", "") == "cockpit-dropped";
    EXPECT_EQ(reports, row.dropped);
  }
  // A value that says no mode or no count drops nothing.
  for (const char* bad : {"close", "reset:0", "hold:x", "hang:2", "close:101", "close:2x"}) {
    SCOPED_TRACE(bad);
    State state;
    // The value goes in past the control path, so it is the page request that meets it and answers
    // 400. Clearing the switch brings the page back.
    state.set_switch("cockpit_drop", bad);
    EXPECT_EQ(handle_request(view, state).status, 400);
    state.set_switch("cockpit_drop", "");
    EXPECT_EQ(handle_request(view, state).status, 200);
  }
}

// cockpit_status answers the web view's first N asks for the page with an
// error page of that status, and the probe alike until they are used up.
TEST(DevserverSwitches, CockpitStatusAnswersTheFirstPageRequestsWithAnErrorPage) {
  const Request probe{.target = "/", .headers = {{"user-agent", "curl/7.88.1"}}};
  const Request view{.target = "/", .headers = {{"user-agent", "Mozilla/5.0 AppleWebKit"}}};
  const struct {
    const char* value;
    int status;
    int count;
  } rows[] = {{"500:2", 500, 2}, {"404:1", 404, 1}, {"429:3", 429, 3}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    State state;
    ASSERT_EQ(get(state, std::string("/__test/switch?cockpit_status=") + row.value).status, 200);
    // The probe sees the error but does not use up the count. With 500:2 that makes four error
    // answers, two for each client, and the probe after the loop gets 200.
    for (int i = 0; i < row.count; ++i) {
      EXPECT_EQ(handle_request(probe, state).status, row.status) << "the probe sees the error too";
      Response r = handle_request(view, state);
      EXPECT_EQ(r.status, row.status);
      EXPECT_EQ(r.body.find("window.__SHELL__"), std::string::npos) << "not the cockpit";
    }
    EXPECT_EQ(handle_request(probe, state).status, 200);
    Response answered = handle_request(view, state);
    EXPECT_EQ(answered.status, 200);
    EXPECT_NE(answered.body.find("window.__SHELL__"), std::string::npos);
    std::vector<int> told;
    for (const auto& rep : state.reports())
      if (rep.value("kind", "") == "cockpit-status") told.push_back(rep.value("status", 0));
    // One report is expected per view request, so 500:2 gives {500, 500}; a report for the probe
    // would make the list longer.
    EXPECT_EQ(told, std::vector<int>(static_cast<size_t>(row.count), row.status));
  }
  for (const char* bad : {"500", "500:0", "200:2", "600:1", "x:1", "500:101", "500:2x"}) {
    SCOPED_TRACE(bad);
    State state;
    // 200:2 and 600:1 have the right form but a refused status, while 500:0 and 500:101 have a
    // refused count.
    state.set_switch("cockpit_status", bad);
    EXPECT_EQ(handle_request(view, state).status, 400);
    state.set_switch("cockpit_status", "");
    EXPECT_EQ(handle_request(view, state).status, 200);
  }
}

}  // namespace
}  // namespace devserver
