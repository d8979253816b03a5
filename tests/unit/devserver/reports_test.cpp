// Pages post reports; tests list them in order and reset between cases.
#include "devserver/routes.h"

#include <gtest/gtest.h>

namespace devserver {
namespace {

class DevserverReports : public ::testing::Test {
 protected:
  Response post(const std::string& target, std::string body,
                std::map<std::string, std::string> headers = {}) {
    return handle_request(Request{.method = "POST",
                                  .target = target,
                                  .headers = std::move(headers),
                                  .body = std::move(body)},
                          state_);
  }
  fw::Json listed() {
    Response r = handle_request(Request{.method = "GET", .target = "/__test/reports"}, state_);
    EXPECT_EQ(r.status, 200);
    auto j = fw::parse_json(r.body);
    EXPECT_TRUE(j && j->is_array()) << r.body;
    return j ? *j : fw::Json();
  }
  State state_;
};

TEST_F(DevserverReports, StoredInOrderWithTheServersOwnFrom) {
  ASSERT_EQ(
      post("/__test/report", R"({"kind":"shell","n":1})", {{"referer", "http://localhost:3000/"}})
          .status,
      200);
  // Origin is the fallback when the browser sends no Referer.
  ASSERT_EQ(
      post("/__test/report", R"({"kind":"frame","n":2})", {{"origin", "http://127.0.0.1:3000"}})
          .status,
      200);
  // A page cannot name itself: `from` is always the server's.
  ASSERT_EQ(post("/__test/report", R"({"kind":"liar","from":"http://localhost:3000/"})").status,
            200);

  fw::Json all = listed();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], fw::Json({{"kind", "shell"}, {"n", 1}, {"from", "http://localhost:3000/"}}));
  EXPECT_EQ(all[1], fw::Json({{"kind", "frame"}, {"n", 2}, {"from", "http://127.0.0.1:3000"}}));
  EXPECT_EQ(all[2]["from"], "");
}

TEST_F(DevserverReports, RefererWinsOverOrigin) {
  ASSERT_EQ(post("/__test/report", "{}",
                 {{"referer", "http://127.0.0.1:3000/frame"}, {"origin", "http://127.0.0.1:3000"}})
                .status,
            200);
  EXPECT_EQ(listed()[0]["from"], "http://127.0.0.1:3000/frame");
}

TEST_F(DevserverReports, BadBodiesAreRefusedAndNotStored) {
  const char* bodies[] = {"",   "{",         "not json", R"([{"kind":"a"}])",
                          "42", R"("text")", "null",     "{\"a\":1} trailing"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    Response r = post("/__test/report", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_FALSE(r.body.empty());
  }
  EXPECT_TRUE(listed().empty());
}

TEST_F(DevserverReports, InvalidUtf8IsStoredAndListedWithoutBreakingTheList) {
  ASSERT_EQ(post("/__test/report", std::string("{\"t\":\"a\xff\"}")).status,
            400);  // the JSON parser refuses it
  ASSERT_EQ(
      post("/__test/report", R"({"t":"ok"})", {{"referer", std::string("http://x/\xff")}}).status,
      200);
  fw::Json all = listed();  // a raw byte in a header must not make the listing throw
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["t"], "ok");
}

TEST_F(DevserverReports, ResetForgetsReportsAndSwitches) {
  ASSERT_EQ(post("/__test/report", R"({"kind":"a"})").status, 200);
  ASSERT_EQ(post("/__test/switch?down=1", "").status, 200);
  ASSERT_EQ(post("/__test/reset", "").status, 200);
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(state_.switch_value("down"));
  EXPECT_EQ(handle_request(Request{.target = "/"}, state_).status, 200);
}

// Bounded, and a run that forgets what it has read may report on: the
// soak's 212th round was refused once 10,000 reports were kept.
TEST_F(DevserverReports, StoreIsBoundedAndForgettingMakesRoom) {
  ASSERT_EQ(post("/__test/switch?down=1", "").status, 200);
  for (std::size_t i = 0; i < State::kMaxReports; ++i)
    ASSERT_TRUE(state_.add_report(fw::Json::object()));
  Response r = post("/__test/report", R"({"kind":"one too many"})");
  EXPECT_EQ(r.status, 507);
  EXPECT_EQ(listed().size(), State::kMaxReports);

  state_.forget_reports();
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(state_.switch_value("down")) << "only the reports are forgotten";
  EXPECT_EQ(post("/__test/report", R"({"kind":"next"})").status, 200);
  EXPECT_EQ(listed().size(), 1u);
}

// The hook hears each request as it came, path without its query, before
// the answer: the start-up benchmark stamps the page's ask and its beacon.
TEST_F(DevserverReports, ArrivalHookHearsEveryRequestBeforeItIsAnswered) {
  std::vector<std::string> heard;
  state_.set_arrival_hook([&](const Request& r, std::string_view path) {
    heard.push_back(r.method + " " + std::string(path) + " " + r.header("user-agent") + r.body +
                    " stored " + std::to_string(state_.reports().size()));
  });
  handle_request(Request{.method = "GET", .target = "/?x=1", .headers = {{"user-agent", "curl/8"}}},
                 state_);
  post("/__test/report", R"({"kind":"painted"})");
  handle_request(Request{.method = "GET", .target = "/no/such/path"}, state_);
  EXPECT_EQ(heard, (std::vector<std::string>{"GET / curl/8 stored 0",
                                             R"(POST /__test/report {"kind":"painted"} stored 0)",
                                             "GET /no/such/path  stored 1"}));
}

}  // namespace
}  // namespace devserver
