// The session cookie and the clocks read from a fake cookie store: which
// cookie is the session's, what a busy main thread does to the mirror, and
// the watch's records and table.
#include "cockpit_link/cookie_store.h"

#include "cockpit_link/session_clocks.h"
#include "cockpit_link_fixture.h"
#include "framework/headless/headless_app.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace cockpit_link {
namespace {

using namespace std::chrono_literals;

// Fills a headless application's cookie store and checks what is taken from it: the session cookie
// picked for a host, the application's mirrored copy of it, and the table of session clocks. The
// pick is tested as a plain function on a list. The other reads run on a worker while the test
// thread pumps the main loop, because a read asked on the main thread is refused. A pass is then
// judged by the mirrored value, the clock table and the event log.
fw::Cookie cookie(std::string name, std::string domain, std::string value,
                  std::optional<double> expires = {}) {
  return fw::Cookie{std::move(name), std::move(value), std::move(domain), "/", expires};
}

TEST(SessionCookiePick, OnlyTheHostOrItsParentsAtADotBoundary) {
  // The look-alike kpit.example.test is a textual ending of cockpit.example.test but does not
  // begin after a dot, so a bare suffix comparison would wrongly take it. In the case with several
  // cookies the parent domain's p wins over the exact host's h: order in the store decides, not
  // closeness of the match.
  struct Case {
    const char* name;
    std::vector<fw::Cookie> cookies;
    std::optional<std::string> want;
  } cases[] = {
      {"the host", {cookie("zav_stg_session", "cockpit.example.test", "a")}, "a"},
      {"parent with a dot", {cookie("zav_stg_session", ".example.test", "b")}, "b"},
      {"capitals", {cookie("zav_stg_session", "Cockpit.EXAMPLE.test", "c")}, "c"},
      {"look-alike suffix", {cookie("zav_stg_session", "kpit.example.test", "x")}, std::nullopt},
      {"empty domain", {cookie("zav_stg_session", "", "x")}, std::nullopt},
      {"only dots", {cookie("zav_stg_session", "...", "x")}, std::nullopt},
      {"other site", {cookie("zav_stg_session", "elsewhere.test", "x")}, std::nullopt},
      {"other name", {cookie("zav_stg_sessionX", "cockpit.example.test", "x")}, std::nullopt},
      {"name case", {cookie("ZAV_STG_SESSION", "cockpit.example.test", "x")}, std::nullopt},
      {"first that fits wins",
       {cookie("zav_stg_session", "elsewhere.test", "x"),
        cookie("zav_stg_session", ".example.test", "p"),
        cookie("zav_stg_session", "cockpit.example.test", "h")},
       "p"},
      {"empty store", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pick_session_cookie(c.cookies, "cockpit.example.test"), c.want);
  }
}

// A headless application whose main loop the test thread pumps while a
// worker reads the store.
class StoreTest : public CockpitLinkServerTest {
 protected:
  void SetUp() override {
    CockpitLinkServerTest::SetUp();
    app_ = fw::HeadlessApp::create(fw::AppSpec{});
  }
  // Dropping app_ first leaves the base TearDown nothing to exit or stop, as it skips that part
  // when app_ is null.
  void TearDown() override {
    app_.reset();
    CockpitLinkServerTest::TearDown();
  }
  template <typename F>
  auto on_worker(F f) {
    // The async policy is needed: a deferred task would not start until get(), and wait_for would
    // never report it ready.
    auto task = std::async(std::launch::async, f);
    // Calling get() straight away would block the main loop that the worker's store read depends
    // on. If the 10 s run out, get() still waits for the worker, so the references it captured
    // stay valid.
    app_->pump_until([&] { return task.wait_for(0ms) == std::future_status::ready; }, 10s);
    return task.get();
  }
};

TEST_F(StoreTest, TheMirrorFollowsTheStoreAndABusyMainThreadIsNoSignOut) {
  const std::string host = "cockpit.example.test";
  // Carried from pass to pass: it holds what the mirror last saw, which is how a pass can tell a
  // change from a repeat.
  std::string last;
  auto pass = [&] {
    on_worker([&] {
      mirror_session_cookie_once(*app_, host, last, 300ms);
      return 0;
    });
  };

  pass();  // nothing yet: no record
  EXPECT_FALSE(session_cookie(*app_));
  EXPECT_FALSE(last_record("host-session-cookie"));

  app_->set_cookies({cookie("zav_stg_session", host, "first")});
  pass();
  EXPECT_EQ(session_cookie(*app_), "first");
  auto rec = last_record("host-session-cookie");
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["data"],
            (fw::Json{{"host", host}, {"len", 5}, {"present", true}, {"was_present", false}}));
  EXPECT_EQ(rec->dump().find("first"), std::string::npos) << "the value itself is never logged";

  app_->set_cookie_store_silent(true);
  pass();  // no answer within the limit: the cookie stays
  EXPECT_EQ(session_cookie(*app_), "first");
  app_->set_cookie_store_silent(false);

  app_->set_cookies({});
  pass();  // signed out
  EXPECT_FALSE(session_cookie(*app_));
  EXPECT_EQ((*last_record("host-session-cookie"))["data"]["was_present"], true);
  // One record for the arrival and one for the sign-out; neither the first empty pass nor the
  // silent one added any.
  EXPECT_EQ(records().size(), 2u);
}

TEST_F(StoreTest, AReadOnTheMainThreadIsRefused) {
  auto read = read_cookie_store(*app_, 100ms);
  EXPECT_FALSE(read.cookies);
  EXPECT_EQ(read.why, "asked_on_main_thread");
  // The refusal comes before the store is asked, so there is no read left to be answered later.
  EXPECT_EQ(app_->cookie_reads(), 0);
}

// The mirror's read in flight when the shell closes: a silent store must
// not hold the quit for the read's whole limit.
TEST_F(StoreTest, AStopEndsAReadTheStoreNeverAnswers) {
  app_->set_cookie_store_silent(true);
  // Shared with the thread, so the result has a place to go even if a failed assertion ends the
  // test first.
  auto read = std::make_shared<std::optional<StoreRead>>();
  ASSERT_TRUE(
      app_->start_thread("mirror", [app = app_, read] { *read = read_cookie_store(*app, 60s); }));
  // The stop must meet a read already under way; stopping earlier could end the thread before it
  // asked the store.
  ASSERT_TRUE(app_->pump_until([&] { return app_->cookie_reads() > 0; }, 5s))
      << "the store was never asked";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(app_->stop_threads(fw::ThreadGroup::kJoinLimit).empty())
      << "the read outlived the stop";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_TRUE(*read);
  EXPECT_FALSE((*read)->cookies);
}

TEST_F(StoreTest, TheWatchLogsChangesAndReplacesTheTable) {
  fw::ManualClock clock;  // system time 1'700'000'000'000 ms
  const double now = 1'700'000'000.0;
  // This entry has to be the rule filed under "fg", the key the table is read by below.
  const std::string fg = clock_rules()[1].host;
  // auth0 has 3600 s left, logged as 60 minutes. zav_persist expires 364 days from now; taken as a
  // cookie of 365 days (31,536,000 s) it is one day old, which gives the oldest_days of 1.0.
  app_->set_cookies({cookie("auth0", fg, "v", now + 3600),
                     cookie("zav_persist", ".portal.test", "1", now + 31'536'000.0 - 86400)});
  WatchMemory memory;
  auto pass = [&] {
    on_worker([&] {
      session_watch_pass(*app_, clock, memory, 300ms);
      return 0;
    });
  };
  pass();
  auto clocks = dock::board(*app_).session_clocks();
  ASSERT_EQ(clocks.size(), 1u);
  EXPECT_EQ(clocks["fg"], (dock::SessionClock{"session", fg + "/auth0", 3600}));
  auto persistence = last_record("session-persistence");
  ASSERT_TRUE(persistence);
  EXPECT_EQ((*persistence)["data"]["oldest_days"], 1.0);
  EXPECT_EQ((*last_record("session-clock"))["data"]["minutes"], 60);

  pass();  // the same table: nothing new
  EXPECT_EQ(records().size(), 2u);

  app_->set_cookie_store_silent(true);
  pass();
  EXPECT_EQ((*last_record("session-clock-read"))["data"],
            (fw::Json{{"ok", false}, {"why", "timeout"}}));
  EXPECT_EQ(dock::board(*app_).session_clocks().size(), 1u) << "an unanswered read keeps the table";
  app_->set_cookie_store_silent(false);

  // An answered but empty store clears the table, unlike the unanswered read above.
  app_->set_cookies({});
  pass();
  EXPECT_TRUE(dock::board(*app_).session_clocks().empty());
}

}  // namespace
}  // namespace cockpit_link
