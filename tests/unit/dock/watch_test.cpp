// The address watch: error pages found, recorded on the third sighting and
// rebuilt within a budget of two per 600 s; sign-in statuses confirmed
// against the tab's last page report; the watcher's pass over the window.
#include "dock_fixture.h"

namespace dock_test {
namespace {

// An error page on a host of no carrier: the path alone, from /samlp/ to a last segment "logout",
// makes it one. Its three segments and its query show up again in the shortened form that is
// logged.
constexpr const char* kSaml = "https://sso.example.test/samlp/x/logout?x=1";

// The tests stand in for the watcher by noting one address at a time, and put page reports
// straight into the state, so that each sighting and its confirmation can be counted by hand.
class AddressWatchTest : public FgPortalTest {
 protected:
  static constexpr const char* kClean = kFgHome;

  // Only the tab key can be changed and the carrier stays fg, so tests about other carriers call
  // dock::note_url themselves.
  void note(const std::string& address, const std::string& key = "fg") {
    dock::note_url(*app_, key, "fg", address);
  }
  // Hands out a copy, because the entry may be read only under the lock, which is released on
  // return. No value means that the tab has no error record.
  std::optional<dock::DockError> error_of(const std::string& key) {
    auto d = state().DOCK.lock();
    auto it = d->errored.find(key);
    if (it == d->errored.end()) return std::nullopt;
    return it->second;
  }
  // The address is stored as its url_key, so scheme, letter case, query and trailing slashes
  // cannot make a report differ from the noted page.
  void report(const std::string& key, const std::string& href, bool password) {
    (*state().PAGE_REPORTS.lock())[key] = {dock::url_key(href), password};
  }
};

TEST_F(AddressWatchTest, KnowsTheTwoErrorPages) {
  struct Case {
    const char* address;
    std::optional<std::string> kind;
  };
  // The F&G error needs https, the portal host and the backslashes, either plain or as %5c in any
  // case. The SAML one takes any host and also http, but "logout" has to be the very end of the
  // path: a slash behind it is enough to miss.
  const Case cases[] = {
      {"https://portal.fglife-sales.test/login/\\common\\logout", "fg_legacy_login_error"},
      {"https://portal.fglife-sales.test/LOGIN/%5Ccommon%5clogout?x", "fg_legacy_login_error"},
      {"http://portal.fglife-sales.test/login/%5ccommon%5clogout", std::nullopt},
      {"https://other.fglife-sales.test/login/%5ccommon%5clogout", std::nullopt},
      {"https://idp.test/samlp/logout", "saml_logout"},
      {"http://idp.test/samlp/a/b/logout#x", "saml_logout"},
      {"https://idp.test/samlp/", std::nullopt},
      {"https://idp.test/samlp/x/logout/", std::nullopt},
      {"about:blank", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dock::error_kind(c.address), c.kind) << c.address;
}

TEST_F(AddressWatchTest, TheThirdSightingInARowMakesTheRecordAndARecovery) {
  note(kSaml);
  note(kSaml);
  note(kClean);
  note(kSaml);
  note(kSaml);
  // Four sightings so far, but never more than two in a row.
  EXPECT_FALSE(error_of("fg")) << "a clean address between restarts the count";
  EXPECT_EQ(state().DOCK.lock()->urls.at("fg"), kSaml) << "every address is recorded";

  const auto events_before = dock_events().size();
  // The third in a row. In this single call the record is made, the page logged and the tab
  // rebuilt, which is why the log below still says 0 recoveries while the record already says 1.
  note(kSaml);
  ASSERT_TRUE(error_of("fg"));
  EXPECT_EQ(error_of("fg")->kind, "saml_logout");
  // Records and logs keep only the origin and the number of path segments, here samlp, x and
  // logout, so nothing from the path or query gets into them.
  EXPECT_EQ(error_of("fg")->url, "https://sso.example.test/ (3 path segments, query dropped)");
  EXPECT_EQ(error_of("fg")->since, static_cast<std::uint64_t>(clock_.system_ms()));
  EXPECT_EQ(logged("dock-error-page"),
            (std::vector<fw::Json>{
                {{"carrier", "fg"},
                 {"dock", "fg"},
                 {"href", "https://sso.example.test/ (3 path segments, query dropped)"},
                 {"kind", "saml_logout"},
                 {"recoveries", 0},
                 {"recovering", true}}}));
  EXPECT_GT(dock_events().size(), events_before);
  // The recovery rebuilt the tab: new webview, attempt 1, record says so.
  EXPECT_EQ(logged("dock-error-recover").size(), 1u);
  EXPECT_EQ(logged("dock-error-recover")[0]["attempt"], 1);
  EXPECT_EQ(error_of("fg")->recoveries, 1u);
  EXPECT_TRUE(app_->webview("carrier_fg"));

  // The error page comes back before any clean page: no second record.
  note(kSaml);
  note(kSaml);
  note(kSaml);
  // The record from before the rebuild is still there, and while it stands further sightings add
  // neither a record nor a log line.
  EXPECT_EQ(logged("dock-error-page").size(), 1u);

  note(kClean);
  note(kClean);
  // Two clean sightings give one line, because by the second there is no record left to clear.
  EXPECT_EQ(logged("dock-error-cleared"),
            (std::vector<fw::Json>{
                {{"dock", "fg"},
                 {"href", "https://portal.fglife-sales.test/ (2 path segments, query dropped)"}}}));
  EXPECT_FALSE(error_of("fg"));
}

TEST_F(AddressWatchTest, TheBudgetIsTwoRecoveriesAndRefillsAfter600s) {
  // Three sightings make a record and the clean one removes it, so that the next round counts as a
  // new error.
  auto record_once = [&] {
    for (int i = 0; i < 3; ++i) note(kSaml);
    note(kClean);
  };
  record_once();
  // One second more than the 44 s during which a recovery is declined, so that only the budget
  // decides here.
  clock_.advance(45s);
  record_once();
  auto pages = logged("dock-error-page");
  ASSERT_EQ(pages.size(), 2u);
  // The count is taken before the new recovery: the second page reports 1 and may still recover,
  // the third reports 2 and may not.
  EXPECT_EQ(pages[1]["recoveries"], 1);
  EXPECT_EQ(pages[1]["recovering"], true);
  clock_.advance(45s);
  record_once();
  pages = logged("dock-error-page");
  EXPECT_EQ(pages[2]["recoveries"], 2);
  EXPECT_EQ(pages[2]["recovering"], false);
  EXPECT_EQ(logged("dock-error-recover").size(), 2u) << "the budget is spent";

  // 599 whole seconds after the last recovery: no refill.
  clock_.advance(599s - 45s);
  // Recoveries ran at 0 s and 45 s, and the declined third round came at 90 s. Another 554 s make
  // 644 s, which is 599 s after the last recovery.
  record_once();
  EXPECT_TRUE(logged("dock-error-budget-refill").empty());
  clock_.advance(1s);
  record_once();
  auto refill = logged("dock-error-budget-refill");
  ASSERT_EQ(refill.size(), 1u);
  EXPECT_EQ(refill[0], (fw::Json{{"carrier", "fg"}, {"dock", "fg"}, {"since_last_s", 600}}));
  // The refill comes before the page is logged, so the count starts from 0 again and this round
  // recovers.
  EXPECT_EQ(logged("dock-error-page").back()["recoveries"], 0);
  EXPECT_EQ(logged("dock-error-recover").size(), 3u);
}

TEST_F(AddressWatchTest, ARecoveryWaits44sAfterTheLastOne) {
  dock::recover_dock_tab(*app_, "fg", "fg", "saml_logout");
  clock_.advance(44s);
  dock::recover_dock_tab(*app_, "fg", "fg", "saml_logout");
  EXPECT_EQ(logged("dock-error-recover").size(), 1u);
  // Waiting is measured from the last recovery that ran, so the declined try at 44 s does not push
  // back the one at 45 s.
  EXPECT_EQ(dock::recovery_count(app(), "fg"), 1u) << "a declined recovery counts nothing";
  clock_.advance(1s);
  dock::recover_dock_tab(*app_, "fg", "fg", "stale_login");
  ASSERT_EQ(logged("dock-error-recover").size(), 2u);
  EXPECT_EQ(logged("dock-error-recover")[1]["kind"], "stale_login");
  EXPECT_EQ(logged("dock-error-recover")[1]["to"],
            "https://portal.fglife-sales.test/ (2 path segments, query dropped)");
  // Closing and reopening the carrier keeps the count.
  dock::purge_carrier(app(), "fg");
  EXPECT_EQ(dock::recovery_count(app(), "fg"), 2u);
}

TEST_F(AddressWatchTest, SignedInNeedsTwoConfirmedSightings) {
  const std::string in = "https://portal.fglife-sales.test/Home/Home";
  // The report has to be there before the first sighting, since a sighting counts only if the
  // tab's last report confirms it.
  report("fg", in, false);
  note(in);
  EXPECT_FALSE(state().DOCK.lock()->statuses.contains("fg"));
  note(in);
  EXPECT_EQ(state().DOCK.lock()->statuses.at("fg"), "in");
  EXPECT_EQ(board().keychain_presses().at("fg"), 0u) << "signing in resets the presses";

  // A report of another page, one with a password box, or none confirms nothing.
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, bool>> last;
  };
  const Case cases[] = {
      {"another page",
       std::pair<std::string, bool>{"https://portal.fglife-sales.test/Other", false}},
      {"a password box", std::pair<std::string, bool>{in, true}},
      {"no report", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto d = state().DOCK.lock();
      // Two different values that are not zero, so that both a step up and a reset of either
      // streak would be noticed.
      d->in_streak["fg"] = 7;
      d->out_streak["fg"] = 1;
    }
    state().PAGE_REPORTS.lock()->clear();
    if (c.last) report("fg", c.last->first, c.last->second);
    note(in);
    // An unconfirmed sighting is no evidence either way: it neither lengthens the "in" streak nor
    // breaks the "out" one.
    EXPECT_EQ(state().DOCK.lock()->in_streak.at("fg"), 7u);
    EXPECT_EQ(state().DOCK.lock()->out_streak.at("fg"), 1u);
  }
}

TEST_F(AddressWatchTest, SignedOutNeedsThreeSightingsOfTheReportedSignInPage) {
  // Starts as signed in, so that the first two sightings can be seen to leave the status alone.
  state().DOCK.lock()->statuses["fg"] = "in";
  const std::string out = "https://portal.fglife-sales.test/Account/Login";
  report("fg", out, true);
  note(out);
  note(out);
  EXPECT_EQ(state().DOCK.lock()->statuses.at("fg"), "in");
  note(out);
  EXPECT_EQ(state().DOCK.lock()->statuses.at("fg"), "out");

  // National Life's /auth/ page counts as out but names no sign-in word.
  const std::string auth = "https://agents.nationallife-agents.test/auth/realm";
  report("nationallife", auth, false);
  state().DOCK.lock()->statuses["nationallife"] = "in";
  // Four sightings, one more than the three that were enough above. The streak grows, but without
  // a password box or a sign-in word the status does not follow it.
  for (int i = 0; i < 4; ++i) dock::note_url(*app_, "nationallife", "nationallife", auth);
  EXPECT_EQ(state().DOCK.lock()->out_streak.at("nationallife"), 4u);
  EXPECT_EQ(state().DOCK.lock()->statuses.at("nationallife"), "in");
}

TEST_F(AddressWatchTest, PlatformAndForeignAddressesCountForWhomTheyBelong) {
  // The e-application platform in fg's tab is fg signed in, not National Life.
  const std::string platform = "https://app.ipipeline-eapp.test/case/9";
  report("fg:doc", platform, false);
  // The address alone classifies as nationallife, so the tab's carrier has to override that. The
  // report is looked up under the tab's key, fg:doc, while the status is kept under the carrier,
  // fg.
  dock::note_url(*app_, "fg:doc", "fg", platform);
  dock::note_url(*app_, "fg:doc", "fg", platform);
  EXPECT_EQ(state().DOCK.lock()->statuses.at("fg"), "in");
  EXPECT_FALSE(state().DOCK.lock()->statuses.contains("nationallife"));
  // Another carrier's address in fg's tab moves that carrier's streak.
  const std::string moo = "https://producer.mutualofomaha-producer.test/home";
  report("fg", moo, false);
  note(moo);
  EXPECT_EQ(state().DOCK.lock()->in_streak.at("moo"), 1u);
}

TEST_F(AddressWatchTest, TheWatcherPassNotesCarrierTabsInTheirSerialisedForm) {
  // Seven kinds of label and address stand in the window when the pass runs, counting the
  // fixture's own F&G portal, and only three of them may be noted.
  add_view("carrier_fg:docroad", "https://portal.fglife-sales.test/road");
  add_view("cockpit2", "https://portal.fglife-sales.test/y");
  add_view("carrier_moo", "");
  add_view("carrier_ib", "not an address");
  // Scheme and host lower-cased, "/" for an empty path.
  add_view("carrier_amer", "HTTPS://Agent.Americo-Agent.TEST");
  // A label naming no carrier is still noted, under its empty id.
  add_view("carrier_:doc", "https://portal.fglife-sales.test/x");
  dock::watch_pass(*app_);
  auto d = state().DOCK.lock();
  // This entry comes from the portal that the fixture opened, not from a view added above.
  EXPECT_EQ(d->urls.at("fg"), "https://portal.fglife-sales.test/Home/Home");
  EXPECT_EQ(d->urls.at("amer"), "https://agent.americo-agent.test/");
  EXPECT_EQ(d->urls.at(":doc"), "https://portal.fglife-sales.test/x");
  // The three are fg, amer and ":doc". The exact size is what proves that the other views left no
  // entry under any key.
  EXPECT_EQ(d->urls.size(), 3u)
      << "the companion, strangers and unreadable addresses are not noted";
}

}  // namespace
}  // namespace dock_test
