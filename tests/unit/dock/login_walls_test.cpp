// Sign-in walls: re-minting an untouched stale form, the stuck rebuild, and
// the discarded sign-in after a submit.
#include "dock_fixture.h"

namespace dock_test {
namespace {

// The state sits between other query parameters and before a fragment, so form_state has to cut it
// out. Two pages with different states count as two forms.
std::string wall_page(const std::string& state) {
  return "https://identity.fglife-sales.test/u/login?client=c&state=" + state +
         "&ui_locales=en#top";
}

// A test reports pages with report(), moves the fake clock and runs pass(), which may re-mint.
// Reports create, update or remove the wall kept for "fg"; passes act on its age and marks.
class LoginWallTest : public FgPortalTest {
 protected:
  void report(const std::string& href, bool password, std::optional<bool> touched = false,
              bool ready = true) {
    dock::PageInfo info{href, "Sign in", password, ready, 0.0, "", touched};
    dock::login_wall_upkeep(*app_, "fg", info);
  }
  // Pumps after the check so that a navigation it started has taken effect before the test looks
  // at the view.
  void pass() {
    dock::maybe_remint_login(*app_, "carrier_fg", "fg", "fg");
    app_->pump();
  }
  // Returns a copy, so the lock is free again when the caller goes on; nullopt means that no wall
  // is kept.
  std::optional<dock::LoginWall> wall() {
    auto walls = state().LOGIN_WALLS.lock();
    auto it = walls->find("fg");
    if (it == walls->end()) return std::nullopt;
    return it->second;
  }
};

TEST(FormState, ReadsTheStateQueryPieceByteForByte) {
  struct Case {
    const char* href;
    const char* state;
  };
  // The fragment is cut off first, then the query is split at "&" and the whole name must match,
  // so "mystate" is passed over. A second "?" belongs to the value of x, and "%20" is left
  // undecoded.
  const Case cases[] = {
      {"https://a.test/login?client=c&state=abc&lang=en#x", "abc"},
      {"https://a.test/login?state=a%20b", "a%20b"},
      {"https://a.test/login?client=c&state=", ""},
      {"https://a.test/login#state=abc", ""},
      {"https://a.test/login?x=1#y&state=abc", ""},
      {"https://a.test/login?x=1?state=abc", ""},
      {"https://a.test/login?mystate=abc&state=def", "def"},
      {"https://a.test/login", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dock::form_state(c.href), c.state) << c.href;
}

TEST(LoginStalePeriod, ReadsWholeSecondsOrFallsBackTo600) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t secs;
  };
  // Spaces around the number and a single plus are accepted. Zero, negative, overflowing and
  // partly numeric values all give 600.
  const Case cases[] = {{std::nullopt, 600}, {"", 600},     {"0", 600},
                        {"-5", 600},         {"ten", 600},  {" 45 ", 45},
                        {"+20", 20},         {"++20", 600}, {"99999999999999999999999", 600},
                        {"12s", 600}};
  for (const auto& c : cases) {
    fw::ScopedEnv env({});
    // Set only when the case has a value, so the first case covers an unset variable.
    if (c.value) env.set("ZAV_LOGIN_STALE_S", *c.value);
    EXPECT_EQ(dock::login_stale_secs(), c.secs) << c.value.value_or("(unset)");
  }
}

TEST_F(LoginWallTest, AnUntouchedWallIsRemintedAfterTheStalePeriod) {
  report(wall_page("s1"), true);
  clock_.advance(300s);
  // Had this report restarted the age, the wall would be only 300 seconds old at the last pass and
  // no re-mint would come.
  report(wall_page("s1"), true);  // the same form again: no new first sight
  clock_.advance(299s);
  pass();
  EXPECT_TRUE(logged("login-remint").empty());
  clock_.advance(1s);
  pass();
  auto remint = logged("login-remint");
  ASSERT_EQ(remint.size(), 1u);
  EXPECT_EQ(
      remint[0],
      (fw::Json{{"age_s", 600},
                {"attempt", 1},
                {"carrier", "fg"},
                {"dock", "fg"},
                {"to", "https://portal.fglife-sales.test/ (2 path segments, query dropped)"}}));
  EXPECT_EQ(app_->webview("carrier_fg")->url(), kFgHome);
  EXPECT_EQ(wall()->remints, 1u);
  EXPECT_EQ(wall()->remint_state, "s1");
}

TEST_F(LoginWallTest, AHandOnTheFormOrNoTouchedMarkKeepsItFromRemints) {
  report(wall_page("s1"), true, std::nullopt);
  clock_.advance(700s);
  pass();
  EXPECT_TRUE(logged("login-remint").empty()) << "no touched mark";
  // The wall keeps its first sight from 700 seconds ago, so once the mark is known to be false the
  // very next pass re-mints.
  report(wall_page("s1"), true, false);
  pass();
  EXPECT_EQ(logged("login-remint").size(), 1u) << "an unset mark takes the report's false";

  report(wall_page("s2"), true, true);
  // The later false must not undo the true before it. At 700 seconds the form is past the stale
  // period, so only the touch holds the re-mint back.
  report(wall_page("s2"), true, false);
  clock_.advance(700s);
  pass();
  EXPECT_EQ(logged("login-remint").size(), 1u) << "a touched wall stays touched";
  EXPECT_EQ(wall()->remints, 1u) << "the count survives a new form";
}

TEST_F(LoginWallTest, TheSameFormStillShowing25sAfterARemintIsStuck) {
  report(wall_page("s1"), true);
  clock_.advance(600s);
  pass();
  clock_.advance(24s);
  pass();
  EXPECT_TRUE(logged("login-remint-stuck").empty());
  clock_.advance(1s);
  pass();
  auto stuck = logged("login-remint-stuck");
  ASSERT_EQ(stuck.size(), 1u);
  EXPECT_EQ(stuck[0],
            (fw::Json{{"carrier", "fg"}, {"dock", "fg"}, {"rebuilding", true}, {"waited_s", 25}}));
  ASSERT_EQ(logged("dock-error-recover").size(), 1u);
  EXPECT_EQ(logged("dock-error-recover")[0]["kind"], "stale_login");
  // Both re-mint marks go, but the wall stays, with its count and its first sight 625 seconds ago.
  // That is why the next pass is attempt 2.
  EXPECT_FALSE(wall()->reminted_at);
  EXPECT_FALSE(wall()->remint_state);

  // With the marks cleared the next pass re-mints at once.
  pass();
  EXPECT_EQ(logged("login-remint").size(), 2u);
  EXPECT_EQ(logged("login-remint")[1]["attempt"], 2);
}

// With a recovery count of 2 the tab may not be rebuilt again. The stuck form is still logged,
// with rebuilding false.
TEST_F(LoginWallTest, AStuckWallWithoutBudgetRebuildsNothing) {
  (*state().RECOVERY_COUNTS.lock())["fg"] = 2;
  report(wall_page("s1"), true);
  clock_.advance(600s);
  pass();
  clock_.advance(25s);
  pass();
  EXPECT_EQ(logged("login-remint-stuck").back()["rebuilding"], false);
  EXPECT_TRUE(logged("dock-error-recover").empty());
}

TEST_F(LoginWallTest, RemintsStopAt240AndANewFormWaitsAWholePeriod) {
  report(wall_page("s1"), true);
  {
    // The inner block lets the lock go before pass() needs the same map.
    auto walls = state().LOGIN_WALLS.lock();
    (*walls)["fg"].remints = 239;
  }
  clock_.advance(600s);
  pass();
  EXPECT_EQ(logged("login-remint").back()["attempt"], 240);
  clock_.advance(200s);
  // A new form does not reset the count, so even a full stale period later the limit holds.
  report(wall_page("s2"), true);
  clock_.advance(600s);
  pass();
  EXPECT_EQ(logged("login-remint").size(), 1u) << "240 re-mints are the most";

  // Spacing: a re-mint followed by a new form waits a whole stale period.
  state().LOGIN_WALLS.lock()->clear();
  // Clearing the walls also dropped the count of 240, so this form can be re-minted. The wait for
  // s4 runs from its own first sight: 599 seconds later is already 609 after the re-mint, and
  // still nothing happens.
  report(wall_page("s3"), true);
  clock_.advance(600s);
  pass();
  clock_.advance(10s);
  report(wall_page("s4"), true);
  clock_.advance(599s);
  pass();
  EXPECT_EQ(logged("login-remint").size(), 2u);
  clock_.advance(1s);
  pass();
  EXPECT_EQ(logged("login-remint").size(), 3u);
}

TEST_F(LoginWallTest, AFreshFormSoonAfterASubmitIsADiscardedSignIn) {
  report(wall_page("s1"), true);
  // The callback path is recognised whatever its case.
  dock::note_login_submit(app(), "fg", "https://identity.fglife-sales.test/Login/CallBack?code=x");
  clock_.advance(90s);
  // Counted just before the report, so that the one added event is the discard's.
  const size_t events = dock_events().size();
  // Exactly 90 seconds still counts. The submit is used up by the discard, so it cannot explain a
  // second one.
  report(wall_page("s2"), true);
  auto discarded = logged("login-discarded");
  ASSERT_EQ(discarded.size(), 1u);
  EXPECT_EQ(discarded[0], (fw::Json{{"dock", "fg"}, {"new_form", true}, {"submitted_s_ago", 90}}));
  EXPECT_TRUE(state().LOGIN_DISCARDED.lock()->contains("fg"));
  EXPECT_FALSE(state().LOGIN_SUBMITS.lock()->contains("fg"));
  EXPECT_EQ(dock_events().size(), events + 1);

  // A ready page without a password box takes the mark away and says so.
  report(kFgHome, false);
  EXPECT_FALSE(state().LOGIN_DISCARDED.lock()->contains("fg"));
  EXPECT_FALSE(wall());
  EXPECT_EQ(dock_events().size(), events + 2);
  report(kFgHome, false, false, false);
}

TEST_F(LoginWallTest, NoDiscardPast90sOrWithoutAFormBefore) {
  report(wall_page("s1"), true);
  dock::note_login_submit(app(), "fg", "https://identity.fglife-sales.test/authorize/resume?x");
  // One second past the limit: the new form is taken as an ordinary wall.
  clock_.advance(91s);
  report(wall_page("s2"), true);
  EXPECT_TRUE(logged("login-discarded").empty());
  EXPECT_TRUE(state().LOGIN_SUBMITS.lock()->contains("fg")) << "an old submit stays";

  state().LOGIN_WALLS.lock()->clear();
  dock::note_login_submit(app(), "fg", "https://identity.fglife-sales.test/logincallback");
  report(wall_page("s3"), true);
  EXPECT_TRUE(logged("login-discarded").empty()) << "the first wall after a submit is none";
  dock::note_login_submit(app(), "fg", "https://identity.fglife-sales.test/x?next=/login/callback");
  // This entry is from the submit noted before; an address that is no submit does not remove it.
  // The map is then cleared so that the old entry cannot hide what the same address does on its
  // own.
  EXPECT_TRUE(state().LOGIN_SUBMITS.lock()->contains("fg"));
  state().LOGIN_SUBMITS.lock()->clear();
  dock::note_login_submit(app(), "fg", "https://identity.fglife-sales.test/x?next=/login/callback");
  EXPECT_FALSE(state().LOGIN_SUBMITS.lock()->contains("fg"))
      << "a callback only in the query is no submit";
}

}  // namespace
}  // namespace dock_test
