// The road state's status, the two starts and the sender check.

#include "documents/road_fg.h"
#include "documents/road_hosts.h"
#include "documents/road_moo.h"
#include "documents/roads.h"
#include "documents/services.h"
#include "documents/signed_copy.h"
#include "road_rig.h"

#include <gtest/gtest.h>

namespace documents::testing {
namespace {

// These tests pin what fgread2_status reports from the road state, and who may start a road or ask
// about one. The RoadStatus cases drive claim_road and finish_road by hand on bare headless
// applications, with nothing walking. The RoadDoor cases enter through fgread2_start,
// moo_docroad_start and bg_message on the scripted rig. Both kinds of road share one FGREAD2
// record per application: a claim marks it running and takes the next number, and only a finish
// bearing that number ends it.
TEST(RoadStatus, BeforeAnyRoad) {
  auto app = fw::HeadlessApp::create(fw::AppSpec{});
  const fw::Json expected = {
      {"download", {{"bytes", 0}, {"done", false}, {"ok", false}, {"requested", false}}},
      {"ok", true},
      {"outcome", nullptr},
      {"page", nullptr},
      {"road", 0},
      {"running", false},
      {"state", "idle"},
      {"step", ""},
      {"url", ""},
      {"words_en", nullptr},
      {"words_es", nullptr}};
  // The whole object is compared, so a key added to the status or dropped from it fails here.
  EXPECT_EQ(fgread2_status(*app), expected);
}

TEST(RoadStatus, RunningThenEndedKeepsTheLastPage) {
  auto app = fw::HeadlessApp::create(fw::AppSpec{});
  // A page left by an earlier road, put in by hand so that the checks after the claim can show it
  // survives.
  state(*app).FGREAD2.lock()->page = {{"href", "old"}};
  auto road = claim_road(*app, "https://w.test/(S(tok))/wfw_imagefetch.aspx");
  ASSERT_EQ(road, 1u);
  fw::Json s = fgread2_status(*app);
  EXPECT_EQ(s["state"], "running");
  EXPECT_EQ(s["words_en"], nullptr);
  // The claim replaces the outcome, null before any road, with an empty object. The words are read
  // out of the outcome, so they are still null while the road runs.
  EXPECT_EQ(s["outcome"], fw::Json::object());
  EXPECT_EQ(s["page"]["href"], "old");
  // The session segment of the address is masked in the status: (S(tok)) is shown as (S(...)).
  EXPECT_EQ(s["url"], "https://w.test/(S(...))/wfw_imagefetch.aspx");
  EXPECT_FALSE(claim_road(*app, "x"));  // busy: nothing moves
  EXPECT_EQ(fgread2_status(*app)["road"], 1);
  ASSERT_TRUE(finish_road(*app, 1, {{"state", "landed"}, {"words_en", "en"}, {"words_es", "es"}}));
  s = fgread2_status(*app);
  EXPECT_EQ(s["state"], "landed");
  EXPECT_EQ(s["words_es"], "es");
  EXPECT_FALSE(s["running"]);
  // The refused claim of "x" used up no number, so the road after 1 is 2.
  EXPECT_EQ(claim_road(*app, "y"), 2u);
  EXPECT_FALSE(finish_road(*app, 1, fw::Json::object()));  // an old road stores nothing
  // Written past finish_road to reach an outcome whose state is a number. The status then falls
  // back to "idle" instead of passing the 3 on.
  state(*app).FGREAD2.lock()->running = false;
  state(*app).FGREAD2.lock()->outcome = {{"state", 3}};
  EXPECT_EQ(fgread2_status(*app)["state"], "idle");
}

// Eight threads race for the record. The test for busy and the taking of the number must be one
// step under the lock, or two of them could both find it free.
TEST(RoadStatus, TwoStartsAtOnceClaimOneRoad) {
  auto app = fw::HeadlessApp::create(fw::AppSpec{});
  std::atomic<int> claimed{0};
  std::vector<std::thread> starts;
  starts.reserve(8);
  for (int i = 0; i < 8; ++i)
    starts.emplace_back([&] {
      if (claim_road(*app, "u")) ++claimed;
    });
  for (auto& t : starts) t.join();
  EXPECT_EQ(claimed.load(), 1);
  // Still 1 after seven refusals: a losing start must not move the counter.
  EXPECT_EQ(state(*app).FGREAD2.copy().road, 1u);
}

// Two applications in one process: a road walking in one leaves the other
// free to walk its own, and a signed copy armed in one names no download of
// the other.
TEST(RoadStatus, EachApplicationWalksItsOwnRoad) {
  auto one = fw::HeadlessApp::create(fw::AppSpec{});
  auto other = fw::HeadlessApp::create(fw::AppSpec{});
  ASSERT_EQ(claim_road(*one, "https://w.test/a"), 1u);
  EXPECT_EQ(fgread2_status(*other)["running"], false);
  EXPECT_EQ(fgread2_status(*other)["url"], "");
  EXPECT_EQ(claim_road(*other, "https://w.test/b"), 1u) << "the other's road is not this one's";
  EXPECT_FALSE(claim_road(*one, "https://w.test/c"));
  // Both applications hold a road numbered 1, so ending the other's shows that the number counts
  // only within its own application.
  ASSERT_TRUE(finish_road(*other, 1, {{"state", "landed"}}));
  EXPECT_EQ(fgread2_status(*one)["running"], true);
  EXPECT_EQ(fgread2_status(*one)["url"], "https://w.test/a");

  // Arming needs no road of its own. The copy is then expected for "fg" in this application, while
  // the other one stays idle.
  ASSERT_EQ(signed_expect_arm(*one, {{"meta", {{"job_id", "j1"}}}})["ok"], true);
  EXPECT_FALSE(signed_copy_expected(*other, "fg"));
  EXPECT_EQ(signed_expect_status(*other)["state"], "idle");
  EXPECT_TRUE(signed_copy_expected(*one, "fg"));
}

class RoadDoor : public RoadRig {
 protected:
  // The sender check looks at both parts: the label says which tab is asking, the origin which
  // page that tab shows.
  fw::Caller from(const std::string& label, const std::string& url) {
    return fw::Caller{"main", label, fw::CallerOrigin::from_url(url, fw::kLocalScheme)};
  }
  // Waits (pumping, with the clock moving) until no road runs.
  void settle() {
    // A failed ASSERT here returns from settle only. The calling test goes on, with the failure
    // recorded.
    ASSERT_TRUE(app_->pump_until(
        [&] {
          // Time moves only while something sleeps on the clock, 400 ms at a turn, so a wait that
          // has not begun yet loses none of its time.
          if (clock_.sleepers() > 0) clock_.advance(std::chrono::milliseconds(400));
          return !state(*app_).FGREAD2.copy().running;
        },
        std::chrono::seconds(30)));
  }
};

TEST_F(RoadDoor, RefusalsBusyAndStart) {
  const std::string good = kHome + "/webforms/streampdf.aspx?mode=download";
  // A url that is not a string gets the same sentence as one that cannot be parsed.
  auto refused = fgread2_start(app_, {{"url", 5}}, road_env_);
  EXPECT_EQ(refused, (fw::Json{{"error", "the address does not parse"}, {"ok", false}}));
  auto bad_shell =
      fgread2_start(app_, {{"url", good}, {"shellUrl", "https://evil.test/x"}}, road_env_);
  EXPECT_EQ(bad_shell["error"],
            "the road only walks the carrier's own document host, and evil.test is not it");
  // Both refusals came before the claim, so no number was used and the next start gets road 1.
  EXPECT_EQ(state(*app_).FGREAD2.copy().road, 0u);

  auto started = fgread2_start(app_, {{"url", good}}, road_env_);
  EXPECT_EQ(started, (fw::Json{{"ok", true}, {"road", 1}, {"started", true}}));
  // Either road kind is busy while one walks.
  EXPECT_EQ(moo_docroad_start(app_, {{"url", kHome + "/moo/wfw_imagefetch.aspx"}}, road_env_),
            road_busy_reply());
  // The address test comes before the busy test.
  EXPECT_EQ(moo_docroad_start(app_, {{"url", "about:blank"}}, road_env_)["ok"], false);
  EXPECT_NE(moo_docroad_start(app_, {{"url", "about:blank"}}, road_env_), road_busy_reply());
  settle();
  // A null meta does not stop the start. The number is 2 because the busy reply and the address
  // refusals in between claimed nothing.
  auto next = moo_docroad_start(
      app_, {{"url", kHome + "/moo/wfw_imagefetch.aspx"}, {"meta", nullptr}}, road_env_);
  EXPECT_EQ(next["road"], 2);
  settle();
  // Nothing here can land a document: the rig's fetch and capture return errors and no script
  // plays the companion.
  EXPECT_EQ(state(*app_).FGREAD2.copy().outcome["state"], "refused");
}

// The road messages reach the roads through the link's one table, and only
// from their own carrier's tabs on that carrier's hosts.
TEST_F(RoadDoor, MessagesAnswerOnlyTheirOwnCarrier) {
  // Evidence goes under the rig's own directory, which TearDown removes.
  fw::ScopedEnv env(std::map<std::string, std::string>{
      {"ZAV_FILL_TEST_URL", kHome + "/fill"}, {"ZAV_EVIDENCE_DIR", (dir_ / "evidence").string()}});
  const cockpit_link::BgTable table = cockpit_link::merged_bg_table(message_rows()).value();
  // A foreign sender still gets a successful command, with the refusal as its reply. A command
  // that fails is recorded as a failure and yields a string that matches neither expected reply.
  auto send = [&](const fw::Caller& caller, const fw::Json& msg) {
    auto r = cockpit_link::command::bg_message(*app_, table, caller, msg);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : fw::Json("command failed");
  };
  const std::string fg_page = "https://portal.fglife-sales.test/app";
  const std::string vendor_page = "https://www.ipipeline-eapp.test/eapp";
  const std::string winflex_page = "https://www.winflex-web.test/a";
  struct Case {
    const char* label;
    std::string url;
    bool fg, moo;  // answered for the F&G status, for the Mutual of Omaha status
  } cases[] = {
      {"carrier_fg", fg_page, true, false},
      {"carrier_fg:doc", fg_page, true, false},
      {"carrier_moo", fg_page, false, false},
      {"carrier_fg", "https://evil.test/", false, false},
      {"carrier_fg", "https://fglife-sales.test.evil.test/", false, false},
      {"carrier_fg", "http://portal.fglife-sales.test/", false, false},
      {kCompanionLabel, fg_page, false, false},
      {"cockpit", fg_page, false, false},
      {"carrier_moo:winflex", winflex_page, false, true},
      {"carrier_fg", winflex_page, false, false},
      // The e-application vendor's pages are each carrier's own that opens them.
      {"carrier_fg", vendor_page, true, false},
      {"carrier_moo", vendor_page, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.url);
    for (const char* type : {"zav-fg-docroad-status", "zav-moo-docroad-status"}) {
      SCOPED_TRACE(type);
      // Each row is sent once per message type, so one tab can be answered for one carrier and
      // refused for the other.
      const bool answered = std::string(type) == "zav-fg-docroad-status" ? c.fg : c.moo;
      fw::Json got = send(from(c.label, c.url), {{"type", type}});
      if (answered)
        EXPECT_EQ(got, fgread2_status(*app_));
      else
        EXPECT_EQ(got, foreign_sender_reply());
    }
  }
  // A type without a row in the table gives null, not the foreign sender's reply, even from a tab
  // that is otherwise answered.
  EXPECT_TRUE(send(from("carrier_fg", fg_page), {{"type", "zav-other"}}).is_null());
}

}  // namespace
}  // namespace documents::testing
