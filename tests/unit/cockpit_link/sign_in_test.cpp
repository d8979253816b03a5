// The sign-in return watch on scripted sequences of cockpit addresses, on a
// driven clock.
#include "cockpit_link/sign_in.h"

#include "cockpit_link/services.h"
#include "cockpit_link_fixture.h"
#include "framework/headless/headless_app.h"
#include "framework/threads.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace cockpit_link {
namespace {

using namespace std::chrono_literals;

// Runs the real return_watch_loop on a thread of its own while the test's thread moves the clock,
// so minutes of waiting pass without real time. Tests change watch and limit before calling run()
// and read navigations and polls after it.
class ReturnWatchTest : public CockpitLinkServerTest {
 protected:
  // Plays the addresses in order, one a poll; the last one stays.
  std::string run(std::deque<std::optional<std::string>> addresses) {
    // The loop uses these locals by reference from the other thread, so run() must not return
    // before the join.
    fw::ManualClock clock;
    WatchDeps deps;
    deps.clock = &clock;
    deps.limit = limit;
    // The list must hold at least one address, since front() is read on each call. An empty
    // optional in it plays a poll at which the cockpit has no address to give.
    deps.cockpit_address = [&]() -> std::optional<std::string> {
      auto a = addresses.front();
      if (addresses.size() > 1) addresses.pop_front();
      return a;
    };
    deps.navigate = [&](const std::string& to) {
      navigations.push_back(to);
      return true;
    };
    std::string via;
    // done is atomic because both threads use it while the loop runs; via and navigations are
    // plain and may be read only after the join.
    std::atomic<bool> done{false};
    std::thread t([&] {
      via = return_watch_loop(watch, deps, {});
      done = true;
    });
    // The step has to match the loop's pause between polls, because polls is worked out below from
    // the time that passed: 3600 ms on the clock make 4.
    drive(clock, 900ms, [&] { return done.load(); });
    t.join();
    polls = clock.steady_ms() / 900;
    return via;
  }

  // In order: the cockpit's origin, the onboarding origin, and the address the cockpit is sent
  // back to.
  ReturnWatch watch{"https://cockpit.example.test", "https://onboarding.example.test",
                    "https://cockpit.example.test/"};
  std::chrono::milliseconds limit = 300s;
  std::vector<std::string> navigations;
  std::int64_t polls = 0;
};

// The loop pauses before each read, so the fourth address is read at 3600 ms. It ends the watch
// there, and /home is never looked at.
TEST_F(ReturnWatchTest, SendsTheCockpitBackOnceTheAgentLeavesTheSignInPages) {
  auto via = run({"https://cockpit.example.test/", "https://onboarding.example.test/login",
                  "https://onboarding.example.test/login/verify?code=1",
                  "https://onboarding.example.test/LOGIN", "https://onboarding.example.test/home"});
  EXPECT_EQ(via, "redirect_to_cockpit");
  EXPECT_EQ(navigations, std::vector<std::string>{"https://cockpit.example.test/"});
  auto rec = last_record("agent-login-return");
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["data"], (fw::Json{{"ok", true}, {"via", "redirect_to_cockpit"}}));
  EXPECT_EQ(polls, 4);  // "/LOGIN" is not a sign-in page
}

TEST_F(ReturnWatchTest, TheCockpitBeforeTheSignInPageIsNotAReturn) {
  // Still on the cockpit at the first polls: the sign-in page has not
  // replaced it yet. Back on it after the onboarding pages: a return.
  auto via = run({"https://cockpit.example.test/", "https://cockpit.example.test/", std::nullopt,
                  "https://onboarding.example.test/login", "https://cockpit.example.test/app"});
  // No navigation is expected, as the view is already where the watch would send it.
  EXPECT_EQ(via, "already_cockpit");
  EXPECT_TRUE(navigations.empty());
  // The poll without an address in the middle neither ends the watch nor counts as leaving the
  // cockpit.
  EXPECT_EQ(polls, 5);
}

TEST_F(ReturnWatchTest, ASharedOriginReturnsOnceTheSignInPagesAreLeft) {
  // Cockpit and onboarding on one origin: its sign-in pages are the way out,
  // any other page of it the way back.
  watch.onboarding_origin = watch.cockpit_origin;
  // The first and last addresses are the same; only the sign-in pages seen between them make the
  // last one a return.
  auto via = run({"https://cockpit.example.test/", "https://cockpit.example.test/login",
                  "https://cockpit.example.test/login/verify", "https://cockpit.example.test/"});
  EXPECT_EQ(via, "already_cockpit");
  EXPECT_TRUE(navigations.empty());
  EXPECT_EQ(polls, 4);
}

// The last address starts with the onboarding origin as text but belongs to another host, so a
// comparison by prefix would end this watch wrongly. That address then stays for the remaining
// polls.
TEST_F(ReturnWatchTest, AThirdOriginKeepsItWaitingUntilItsLimit) {
  // 27 s at 900 ms a poll gives the 30 polls checked below.
  limit = 27s;
  auto via = run({"https://onboarding.example.test/login", "https://elsewhere.example.test/",
                  "https://onboarding.example.test.evil.test/home"});
  EXPECT_EQ(via, "timed_out_on_login");
  EXPECT_TRUE(navigations.empty());
  auto rec = last_record("agent-login-return");
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["data"], (fw::Json{{"ok", false}, {"reason", "timed_out_on_login"}}));
  EXPECT_EQ(polls, 30);
}

TEST_F(ReturnWatchTest, AnEmptyOriginNeverMatches) {
  // This watch can end only by running out of time, hence the short limit.
  limit = 27s;
  watch.onboarding_origin = "";
  auto via = run({"https://onboarding.example.test/login", "https://onboarding.example.test/home",
                  "about:blank"});
  EXPECT_EQ(via, "timed_out_on_login");
}

// Sets up a headless app whose cockpit view starts on the test server, so a begin has a real view
// to navigate and real threads to count.
class AgentLoginBegin : public CockpitLinkServerTest {
 protected:
  // The base comes first, because server_url() and env_ used below belong to it.
  void SetUp() override {
    CockpitLinkServerTest::SetUp();
    app_ = fw::HeadlessApp::create(fw::AppSpec{});
    auto w = app_->create_window({.label = "main", .title = "t", .width = 800, .height = 600});
    ASSERT_TRUE(w);
    fw::WebviewOptions v;
    v.label = "cockpit";
    v.url = server_url();
    ASSERT_TRUE((*w)->add_webview(v));
    app_->pump();
    // The trailing slash is deliberate input: the sign-in address expected later has a single
    // slash before login.
    env_.set("ZAV_ONBOARDING_URL", "https://onboarding.example.test/");
  }
  // A watch may still be running when a test ends. The loop is ended and the threads stopped
  // before the app is destroyed, and the base is torn down last, in reverse order of SetUp.
  void TearDown() override {
    app_->exit(0);
    (void)app_->stop_threads();
    app_.reset();
    CockpitLinkServerTest::TearDown();
  }
};

TEST_F(AgentLoginBegin, RefusesWhenOffOrWhenTheLoopHasEndedAndStartsNoWatch) {
  // Even "true" and "yes" count as off, so an unclear setting does not turn the login on.
  for (const char* off : {"0", "", "true", "yes"}) {
    SCOPED_TRACE(off);
    env_.set("ZAV_AGENT_LOGIN", off);
    auto r = command::agent_login_begin(*app_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "agent login is not enabled on this install");
  }
  EXPECT_FALSE(last_record("agent-login-begin")) << "a refused begin logs nothing";
  // Accepted with the spaces around it, so the refusal below must come from the ended loop and not
  // from this switch.
  env_.set("ZAV_AGENT_LOGIN", " 1 ");
  app_->exit(0);
  app_->pump();
  auto ended = command::agent_login_begin(*app_);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), fw::loop_ended_text());
  // Both refusals have to leave the flag clear and no thread behind, or a later begin would take a
  // watch to be running.
  EXPECT_FALSE(state(*app_).ADOPTION_IN_FLIGHT.load());
  EXPECT_EQ(app_->running_threads(), 0u);
}

// With the variable unset the login is on; only a set value can turn it off.
TEST_F(AgentLoginBegin, SendsTheCockpitToTheSignInPageAndRunsOneWatch) {
  env_.unset("ZAV_AGENT_LOGIN");
  // The second begin also succeeds and answers null, so a caller cannot tell from the answer
  // whether it started the watch or found one.
  for (int i = 0; i < 2; ++i) {
    auto r = command::agent_login_begin(*app_);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, fw::Json(nullptr));
  }
  app_->pump();
  EXPECT_EQ(app_->webview("cockpit")->url(), "https://onboarding.example.test/login");
  auto rec = last_record("agent-login-begin");
  ASSERT_TRUE(rec);
  // The record holds the origin alone, without the path of the sign-in page.
  EXPECT_EQ((*rec)["data"], (fw::Json{{"onboarding", "https://onboarding.example.test"}}));
  EXPECT_TRUE(state(*app_).ADOPTION_IN_FLIGHT.load());
  EXPECT_EQ(app_->running_threads(), 1u) << "a second begin while one watches starts no other";
}

// The system will not start the return watch: the call answers why (the
// process once ended here), and the next begin, with threads back, watches.
TEST_F(AgentLoginBegin, AWatchTheSystemCannotStartFailsTheCallNotTheShell) {
  env_.unset("ZAV_AGENT_LOGIN");
  {
    // Thread starts fail only inside this block, so the begin after it shows that the refusal left
    // nothing behind.
    fw::RefuseThreadStarts refused;
    auto r = command::agent_login_begin(*app_);
    ASSERT_FALSE(r);
    // Only the start is compared, since the system's own reason follows it.
    EXPECT_TRUE(
        r.error().starts_with("the sign-in page is open, but its return cannot be watched: "
                              "failed to spawn thread"))
        << r.error();
  }
  // If the flag stayed set after the failed start, the next begin would believe a watch was
  // running and start none.
  EXPECT_FALSE(state(*app_).ADOPTION_IN_FLIGHT.load()) << "no watch runs, so none is in flight";
  EXPECT_EQ(app_->running_threads(), 0u);
  auto again = command::agent_login_begin(*app_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(app_->running_threads(), 1u);
}

}  // namespace
}  // namespace cockpit_link
