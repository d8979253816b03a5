// Where the navigations and new windows of dock pages go, and the stand-in
// windows F&G pages are handed.
#include "base/evlog_budget.h"
#include "dock_fixture.h"
#include "support/big_allocations.h"

namespace dock_test {
namespace {

// The path has three segments and a query, which the logged short form turns into "(3 path
// segments, query dropped)". Its capitals matter too: the first test also has a lower-case step
// moved, so the rule must not depend on case.
constexpr const char* kEsign = "https://forms.firelight-eapp.test/EGApp/ESign/ClientSign?case=1";
// On this host an address opened from moo's portal tab belongs in the tab keyed winflex.
constexpr const char* kWinflex = "https://www.winflex-web.test/illustration/7";
// The upper-case ending and the query behind it keep the document rule honest: a check for ".pdf"
// at the very end of the address, or one that minds case, would miss this one.
constexpr const char* kFgPdf = "https://portal.fglife-sales.test/docs/Statement.PDF?x=1";

// Fixture for driving whole navigations and window requests through the app. A portal tab's
// webview is labelled carrier_ plus the carrier id, and another tab adds a colon and its key, as
// in carrier_fg:doc. The helpers pump the app after each request, so a test can read addresses,
// the active tab and the log straight away.
class RoutingTest : public DockTest {
 protected:
  // The base fixture has to be set up before the app is made. Homes are given to just the three
  // carriers whose tabs these tests open. A tab whose navigation was refused still reports its
  // home, which is how a test tells that nothing loaded there.
  void SetUp() override {
    DockTest::SetUp();
    make_app();
    for (const char* id : {"nationallife", "moo", "fg"})
      set_home(id, std::string("https://home.test/") + id);
  }
  // ASSERT_TRUE leaves only this helper when it fails, not the calling test, so a tab that could
  // not be made shows up first here and then in later checks.
  void tab(const std::string& id, const std::string& name) {
    ASSERT_TRUE(dock::ensure_tab(*app_, id, name, std::nullopt)) << id << ":" << name;
    app_->pump();
  }
  // True means the tab was allowed to load the address itself. False stands for a refusal and also
  // for a failed call, but the failed call is reported by the expectation, so EXPECT_FALSE on this
  // helper cannot pass quietly on an error.
  bool navigate(const std::string& label, const std::string& url) {
    auto r = app_->navigate(label, url);
    app_->pump();
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r && *r;
  }
  // Gives the label of the window the page was handed, or nullopt when it got none. Nullopt does
  // not mean the address went nowhere: the dock may have loaded it in one of its own tabs, so
  // callers check url_of or actions as well.
  std::optional<std::string> open_window(const std::string& label, const std::string& url) {
    auto r = app_->request_new_window(label, url);
    app_->pump();
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : std::nullopt;
  }
  // A missing webview gives "(none)" instead of a null dereference, so a comparison with an
  // expected address fails with readable text.
  std::string url_of(const std::string& label) {
    auto v = app_->webview(label);
    return v ? v->url() : "(none)";
  }
  // Holds the DOCK lock for the length of the read. A carrier with no entry in tab_active comes
  // out as "portal", which the quiet-document test relies on after it erases the entry.
  std::string active_tab(const std::string& id) {
    auto d = state().DOCK.lock();
    return dock::active_tab(*d, id);
  }
  // Keeps the order of the log, since tests compare whole sequences. A record without an action
  // becomes an empty string and so still takes its place in the sequence.
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (auto& r : logged("new-window")) out.push_back(r.value("action", ""));
    return out;
  }
};

// A refused navigation and a load elsewhere are two halves of one move: the document tab must keep
// its page while the portal tab takes the address and becomes the active one.
TEST_F(RoutingTest, AnEsignStepInTheDocumentTabMovesToThePortal) {
  tab("fg", "portal");
  tab("fg", "doc");
  EXPECT_FALSE(navigate("carrier_fg:doc", kEsign));
  EXPECT_EQ(url_of("carrier_fg"), kEsign);
  EXPECT_EQ(url_of("carrier_fg:doc"), "https://home.test/fg");
  EXPECT_EQ(active_tab("fg"), "portal");
  // Comparing the whole list proves that one move writes exactly one record, and that only the
  // origin and a count of segments reach the log, not the path or the query.
  EXPECT_EQ(logged("carrier-nav-to-tab"),
            (std::vector<fw::Json>{
                {{"carrier", "fg"},
                 {"from", "doc"},
                 {"tab", "portal"},
                 {"url", "https://forms.firelight-eapp.test/ (3 path segments, query dropped)"}}}));
  // A step that only continues the last word, or plain http, is no step.
  EXPECT_TRUE(
      navigate("carrier_fg:doc", "https://forms.firelight-eapp.test/egapp/esign/clientsignx"));
  // A further segment after the step's last word still counts as the step, whereas the longer word
  // clientsignx just above does not.
  EXPECT_FALSE(
      navigate("carrier_fg:doc", "https://forms.firelight-eapp.test/egapp/esign/agentsign/2"));
  EXPECT_TRUE(navigate("carrier_fg:doc", "http://forms.firelight-eapp.test/egapp/esign/agentsign"));
  // The switch is read when the navigation is judged, not when the app is made, so the same
  // address that was moved at the start now loads in the document tab.
  env_->set("ZAV_DOCTAB4_OFF", "1");
  EXPECT_TRUE(navigate("carrier_fg:doc", kEsign));
}

// The order of the navigations is essential. The near misses come first and must each leave the
// recovery armed, because the first full match uses it up.
TEST_F(RoutingTest, TheLegacySignOutAfterTheDocksOwnSignInIsTurnedBackOnce) {
  tab("fg", "portal");
  tab("fg", "doc");
  tab("moo", "portal");
  // Capitals and both spellings of the escaped backslash, %5C and %5c, are mixed on purpose: the
  // address must be recognised however it is written.
  const std::string out = "https://portal.fglife-sales.test/Login/%5CCommon%5cLogout?y=1";
  dock::arm_fg_signin_recovery(app());
  // Four near misses: a trailing slash with no query, another host, the document tab instead of
  // the portal, and another carrier. All of them load normally.
  EXPECT_TRUE(navigate("carrier_fg", "https://portal.fglife-sales.test/login/%5ccommon%5clogout/"));
  EXPECT_TRUE(navigate("carrier_fg", "https://other.fglife-sales.test/login/%5ccommon%5clogout"));
  EXPECT_TRUE(navigate("carrier_fg:doc", out));
  EXPECT_TRUE(navigate("carrier_moo", out));
  // The match is refused and the portal tab is sent to the root of its site instead.
  EXPECT_FALSE(navigate("carrier_fg", out));
  EXPECT_EQ(url_of("carrier_fg"), "https://portal.fglife-sales.test/");
  EXPECT_EQ(logged("fg-signin-recovery"),
            (std::vector<fw::Json>{{{"action", "retry-official-login-once"}}}));
  EXPECT_TRUE(navigate("carrier_fg", out)) << "the deadline was consumed";

  // The deadline's own millisecond still counts; one later does not.
  state().FG_SIGNIN_RECOVERY_UNTIL.store(clock_.system_ms());
  EXPECT_FALSE(navigate("carrier_fg", out));
  // The driven clock does not move between the store and the navigation, so a difference of a
  // single millisecond can be tested exactly.
  state().FG_SIGNIN_RECOVERY_UNTIL.store(clock_.system_ms() - 1);
  EXPECT_TRUE(navigate("carrier_fg", out));
}

TEST_F(RoutingTest, AWinflexAddressOfTheMooPortalOpensTheCompanionTab) {
  tab("moo", "portal");
  tab("moo", "doc");
  // No winflex tab was opened beforehand, so the routing has to create it, load the address there
  // and make it active.
  EXPECT_FALSE(navigate("carrier_moo", kWinflex));
  EXPECT_EQ(url_of("carrier_moo:winflex"), kWinflex);
  EXPECT_EQ(active_tab("moo"), "winflex");
  auto rec = logged("carrier-nav-to-tab");
  ASSERT_EQ(rec.size(), 1u);
  // A move out of the portal tab is logged without "from", unlike the move out of the document
  // tab, which names "doc".
  EXPECT_FALSE(rec[0].contains("from"));
  EXPECT_EQ(rec[0]["tab"], "winflex");
  // Only the portal tab gives such addresses away. The companion tab moves freely on its own host,
  // the document tab loads one in place, and the portal keeps its other pages.
  EXPECT_TRUE(navigate("carrier_moo:winflex", "https://www.winflex-web.test/next"));
  EXPECT_TRUE(navigate("carrier_moo:doc", kWinflex));
  EXPECT_TRUE(navigate("carrier_moo", "https://producer.mutualofomaha-producer.test/x"));
}

// A page's link to a page-sized data: address (a download the page builds
// itself) passes every tab's rules, which read it in place: nothing of its
// size is allocated while they judge it, and the F&G recovery stays armed.
TEST_F(RoutingTest, APageSizedDataAddressIsJudgedWithoutACopy) {
  // The tabs exist so that a rule wanting to move the address would have somewhere to send it.
  tab("fg", "portal");
  tab("fg", "doc");
  tab("moo", "portal");
  dock::arm_fg_signin_recovery(app());
  const std::uint64_t armed = state().FG_SIGNIN_RECOVERY_UNTIL.load();
  // resize counts the prefix in the total and pads with a letter valid in base64, so the string
  // stays a well-formed address of more than 33 million characters.
  std::string pdf = "data:application/pdf;base64,";
  pdf.resize(33'554'469, 'A');
  // The scheme is in capitals here, so a rule that knows only the lower-case spelling would treat
  // this address differently from the other.
  std::string page = "DATA:text/html,<p>";
  page.resize(8'000'000, 'x');
  struct Case {
    const char* carrier;
    bool doc;
    bool portal;
  };
  // Four tabs and two addresses make eight judgements. The nationallife case needs no open tab,
  // because the context is built by hand.
  for (const auto& c : {Case{"fg", true, false}, Case{"fg", false, true}, Case{"moo", false, true},
                        Case{"nationallife", false, true}}) {
    for (const std::string* address : {&pdf, &page}) {
      SCOPED_TRACE(std::string(c.carrier) + (c.doc ? " doc " : " portal ") +
                   address->substr(0, 20));
      const dock::NavigationContext nav{app().weak_from_this(), c.carrier, c.doc, c.portal};
      // Counted after the trace text and the context are built, and the navigation rule is called
      // directly rather than through the app, so only the judging lies between the two readings.
      const std::size_t before = test_support::big_allocations_here();
      EXPECT_TRUE(dock::dock_on_navigation(nav, *address));
      EXPECT_EQ(test_support::big_allocations_here(), before) << "the address was copied";
    }
  }
  // The fg portal case ran with the recovery armed, so an unchanged deadline shows that a data
  // address does not use it up.
  EXPECT_EQ(state().FG_SIGNIN_RECOVERY_UNTIL.load(), armed);
  EXPECT_TRUE(logged("carrier-nav-to-tab").empty());
  // The counter sees a copy of the address, so the checks above can fail.
  const std::size_t before = test_support::big_allocations_here();
  const std::string copy(pdf);
  EXPECT_EQ(test_support::big_allocations_here(), before + 1);
}

TEST_F(RoutingTest, NewWindowsGoWhereTheirAddressBelongs) {
  tab("fg", "portal");
  tab("fg", "doc");
  tab("moo", "portal");
  tab("nationallife", "portal");

  // Hand-back from the document tab: the portal takes it, the page gets a stand-in.
  EXPECT_EQ(open_window("carrier_fg:doc", kEsign), "standin-fg-1");
  // The document tab's request ends in two places: the portal loads the address, and the page
  // receives an empty window so that its script has something to hold.
  EXPECT_EQ(url_of("carrier_fg"), kEsign);
  EXPECT_NE(url_of("standin-fg-1"), kEsign) << "the stand-in stays blank";
  // The same from the portal tab: no carrier's address, refused.
  EXPECT_EQ(open_window("carrier_fg", kEsign), std::nullopt);
  // The companion belongs to moo alone.
  EXPECT_EQ(open_window("carrier_moo", kWinflex), std::nullopt);
  EXPECT_EQ(url_of("carrier_moo:winflex"), kWinflex);
  EXPECT_EQ(open_window("carrier_fg", kWinflex), std::nullopt);
  // A PDF of any carrier goes to the requesting carrier's document tab.
  EXPECT_EQ(open_window("carrier_nationallife", kFgPdf), std::nullopt) << "no stand-in outside F&G";
  EXPECT_EQ(url_of("carrier_nationallife:doc"), kFgPdf);
  EXPECT_EQ(active_tab("nationallife"), "doc");
  // The ending alone is not enough: a PDF on a host that belongs to no carrier is denied.
  EXPECT_EQ(open_window("carrier_nationallife", "https://example.test/a.pdf"), std::nullopt);
  // Another portal page loads in the requesting tab.
  EXPECT_EQ(open_window("carrier_nationallife", "https://agents.nationallife-agents.test/page"),
            std::nullopt);
  EXPECT_EQ(url_of("carrier_nationallife"), "https://agents.nationallife-agents.test/page");

  EXPECT_EQ(actions(), (std::vector<std::string>{
                           "into-portal-tab", "stand-in", "stand-in-kept-blank", "denied",
                           "into-tab", "denied", "into-doc-tab", "denied", "into-carrier"}));
  // Whichever records carry an address must carry the short form, so full paths and queries stay
  // out of the log.
  for (const auto& r : logged("new-window")) {
    if (r.contains("url")) {
      EXPECT_NE(r["url"].get<std::string>().find("path segments"), std::string::npos) << r;
    }
  }

  // With the companion switched off, the request that gave into-tab above is denied like any
  // address without a carrier.
  env_->set("SIMULATE_NO_COMPANION", "1");
  EXPECT_EQ(open_window("carrier_moo", kWinflex), std::nullopt);
  EXPECT_EQ(actions().back(), "denied");
  env_->set("ZAV_DOCTAB4_OFF", "1");
  EXPECT_EQ(open_window("carrier_fg:doc", kEsign), std::nullopt);
  EXPECT_EQ(actions().back(), "denied");
}

// A page that asks for windows in a loop gets the records of its own
// budget: the rest are counted and told once the page may write again.
TEST_F(RoutingTest, APagesWindowRequestsAreLoggedWithinItsBudget) {
  // Puts the default limits in force, the same ones the expected burst size is read from below.
  base::set_record_limits({});
  tab("fg", "portal");
  constexpr int kAsks = 1000;
  // The clock stands still during the loop, so the budget cannot refill and only the opening burst
  // is written.
  for (int i = 0; i < kAsks; ++i)
    (void)app_->request_new_window("carrier_fg", "https://elsewhere.test/" + std::to_string(i));
  app_->pump();
  const std::size_t written = actions().size();
  EXPECT_EQ(written, base::RecordLimits{}.burst_records);
  EXPECT_TRUE(logged(base::kDroppedKind).empty());

  // A second later the page may write again. That one request brings out both its own record and
  // the single summary of the dropped ones.
  clock_.advance(std::chrono::seconds(1));
  EXPECT_EQ(open_window("carrier_fg", "https://elsewhere.test/after"), std::nullopt);
  EXPECT_EQ(actions().size(), written + 1);
  const auto dropped = logged(base::kDroppedKind);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["webview"], "carrier_fg");
  // The origin is that of the page asking, here the tab's home, and not that of the address it
  // asked for.
  EXPECT_EQ(dropped[0]["origin"], "https://home.test");
  // With 1000 requests, the dropped count is 1000 less the burst. The request made after the pause
  // was written, so it is in neither number.
  EXPECT_EQ(dropped[0]["records"], kAsks - static_cast<int>(written));
  base::set_record_limits({});
}

TEST_F(RoutingTest, AnFgDocumentOpensQuietlyWhileAnEsignRuns) {
  tab("fg", "portal");
  // One reading of the driven clock serves all the cases, so the offsets below are exact to the
  // millisecond.
  const auto now = static_cast<std::uint64_t>(clock_.system_ms());
  struct Case {
    const char* name;
    std::uint64_t stamp;
    bool quiet;
  };
  // Quiet means a stamp less than 1,500,000 ms (25 minutes) old, with the limit itself already
  // outside. A stamp one millisecond ahead is the risky case: in unsigned arithmetic now minus the
  // stamp would wrap to a huge age, and the expected answer is not quiet. Zero means that no
  // signing was noted.
  const Case cases[] = {{"1,499,999 ms after the stamp", now - 1'499'999, true},
                        {"1,500,000 ms after", now - 1'500'000, false},
                        {"a stamp in the future", now + 1, false},
                        {"no stamp", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous case selected, so that "portal" afterwards really means the
    // document did not take the front. The lock lasts only for this statement.
    state().DOCK.lock()->tab_active.erase("fg");
    board().stamp_esign_running(c.stamp);
    EXPECT_TRUE(open_window("carrier_fg", kFgPdf));
    EXPECT_EQ(url_of("carrier_fg:doc"), kFgPdf);
    EXPECT_EQ(active_tab("fg"), c.quiet ? "portal" : "doc");
    EXPECT_EQ(logged("new-window")[logged("new-window").size() - 3]["action"],
              c.quiet ? "into-doc-tab-quiet" : "into-doc-tab");
  }
  state().DOCK.lock()->tab_active.erase("fg");
  board().stamp_esign_running(now);
  // A fresh stamp would make this document open quietly; the switch brings it to the front
  // regardless.
  env_->set("ZAV_DOCTAB_QUIET_OFF", "1");
  EXPECT_TRUE(open_window("carrier_fg", kFgPdf));
  EXPECT_EQ(active_tab("fg"), "doc");
}

TEST_F(RoutingTest, WithTheDocumentTabOffADocumentLoadsInPlace) {
  tab("moo", "portal");
  env_->set("ZAV_DOCTAB_OFF", "1");
  const std::string pdf = "https://producer.mutualofomaha-producer.test/x/streampdf.aspx?id=1";
  EXPECT_EQ(open_window("carrier_moo", pdf), std::nullopt);
  // No document tab may be created on the way: the address replaces the page in the portal tab,
  // and the log calls that into-carrier.
  EXPECT_FALSE(app_->webview("carrier_moo:doc"));
  EXPECT_EQ(url_of("carrier_moo"), pdf);
  EXPECT_EQ(actions(), (std::vector<std::string>{"into-carrier"}));
}

class StandInTest : public RoutingTest {
 protected:
  // Asks as the framework does: the request builds through `build`, which
  // keeps the options it was given and answers `fail_` as the framework's
  // error when set.
  fw::NewWindowDecision ask(const std::string& carrier = "fg", fw::WindowFeatures features = {}) {
    fw::NewWindowRequest req{kFgPdf};
    req.features = features;
    req.build = [this](const fw::WindowOptions& w, const fw::WebviewOptions& v) -> fw::Status {
      // Recorded before the failure is returned, so built_ counts attempts and not successes.
      built_.push_back({w, v});
      if (fail_) return fw::err(*fail_);
      return {};
    };
    return dock::routed_new_window_answer(*app_, carrier, "carrier_" + carrier + ":doc", req);
  }
  // One entry for each build attempt, oldest first; it grows over a test unless cleared.
  std::vector<std::pair<fw::WindowOptions, fw::WebviewOptions>> built_;
  // While this is set, every build fails with its text.
  std::optional<std::string> fail_;
};

TEST_F(StandInTest, OnlyFgGetsOneAndTheSwitchActsOnExactlyOne) {
  EXPECT_EQ(ask("moo").kind, fw::NewWindowDecision::Kind::Deny);
  for (const char* value : {"true", "01", "", " 1"}) {
    env_->set("ZAV_POPUPMAC_OFF", value);
    EXPECT_EQ(ask().kind, fw::NewWindowDecision::Kind::StandIn) << value;
  }
  env_->set("ZAV_POPUPMAC_OFF", "1");
  EXPECT_EQ(ask().kind, fw::NewWindowDecision::Kind::Deny);
  EXPECT_EQ(logged("new-window").size(), 4u) << "the refusals are silent";
  EXPECT_EQ(built_.size(), 4u) << "nothing is built for a refusal";
}

TEST_F(StandInTest, TheStandInIsAHiddenOneByOneWindowThatStaysBlank) {
  auto a = ask();
  ASSERT_EQ(a.kind, fw::NewWindowDecision::Kind::StandIn);
  ASSERT_EQ(built_.size(), 1u);
  const auto& [window, view] = built_[0];
  EXPECT_EQ(window.label, "standin-fg-1");
  EXPECT_EQ(view.label, "standin-fg-1");
  EXPECT_FALSE(window.visible);
  EXPECT_FALSE(window.focused);
  EXPECT_EQ(window.width, 1);
  EXPECT_EQ(window.height, 1);
  EXPECT_FALSE(window.position) << "no place asked: the framework's default";
  EXPECT_EQ(logged("new-window")[0], (fw::Json{{"action", "stand-in"},
                                               {"dock", "carrier_fg:doc"},
                                               {"label", "standin-fg-1"},
                                               {"standin2", true}}));
  // With false as the second argument the window may load about:blank and nothing else, not even
  // the same address with a fragment. With true, the earlier mode, it may go anywhere.
  EXPECT_TRUE(dock::stand_in_navigation("standin-fg-1", false, "about:blank"));
  EXPECT_FALSE(dock::stand_in_navigation("standin-fg-1", false, "about:blank#x"));
  EXPECT_FALSE(dock::stand_in_navigation("standin-fg-1", false, kFgPdf));
  EXPECT_TRUE(dock::stand_in_navigation("standin-fg-2", true, kFgPdf));
  auto kept = logged("new-window");
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(
      kept[2],
      (fw::Json{{"action", "stand-in-kept-blank"},
                {"label", "standin-fg-1"},
                {"url", "https://portal.fglife-sales.test/ (2 path segments, query dropped)"}}));
}

// The page's own place comes first; its size gives way to one by one.
TEST_F(StandInTest, TheStandInStandsWhereThePageAskedAtOneByOne) {
  // The third case matters most: a place of 0, 0 is a real request and must not be mistaken for no
  // place at all.
  struct Case {
    fw::WindowFeatures features;
    std::optional<std::pair<double, double>> position;
  } const cases[] = {
      {{std::pair{100.0, 50.0}, std::pair{600.0, 400.0}}, std::pair{100.0, 50.0}},
      {{std::nullopt, std::pair{600.0, 400.0}}, std::nullopt},
      {{std::pair{0.0, 0.0}, std::nullopt}, std::pair{0.0, 0.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position ? c.position->first : -1);
    // Without this, entries from earlier cases would break the count of one and leave built_[0]
    // pointing at the wrong window.
    built_.clear();
    ASSERT_EQ(ask("fg", c.features).kind, fw::NewWindowDecision::Kind::StandIn);
    ASSERT_EQ(built_.size(), 1u);
    const auto& w = built_[0].first;
    EXPECT_EQ(w.position, c.position);
    EXPECT_EQ(w.width, 1);
    EXPECT_EQ(w.height, 1);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.focused);
  }
  // Through the framework's own road: the window the page gets is there.
  tab("fg", "portal");
  auto r = app_->request_new_window("carrier_fg", kFgPdf, "", true,
                                    {std::pair{100.0, 50.0}, std::pair{600.0, 400.0}});
  ASSERT_TRUE(r) << r.error();
  // The three cases above took numbers 1 to 3 from the same counter.
  ASSERT_EQ(*r, "standin-fg-4");
  auto w = app_->headless_window("standin-fg-4");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->x(), 100);
  EXPECT_EQ(w->y(), 50);
  EXPECT_EQ(w->width(), 1);
  EXPECT_EQ(w->height(), 1);
  // If visibility cannot be read it counts as visible, so the check fails rather than passing on
  // an error.
  EXPECT_FALSE(w->is_visible().value_or(true));
}

// A window the framework cannot build: logged with its error, denied, not
// counted; its number is used up.
TEST_F(StandInTest, AFailedBuildIsLoggedDeniedAndNotCounted) {
  fail_ = "the display is gone";
  EXPECT_EQ(ask().kind, fw::NewWindowDecision::Kind::Deny);
  EXPECT_EQ(logged("new-window").back(), (fw::Json{{"action", "stand-in-failed"},
                                                   {"dock", "carrier_fg:doc"},
                                                   {"error", "the display is gone"}}));
  EXPECT_EQ(state().STAND_IN_ALIVE.load(), 0u);
  // The counter holds the next number: it began at 1, and the failed build used that one up.
  EXPECT_EQ(state().STAND_IN_SEQ.load(), 2u);
  // The earlier mode starts no closer for it.
  env_->set("ZAV_STANDIN2_OFF", "1");
  // This failed attempt uses up number 2. No sleeper on the clock means that no closer was started
  // for a window that never came to be.
  EXPECT_EQ(ask().kind, fw::NewWindowDecision::Kind::Deny);
  EXPECT_EQ(clock_.sleepers(), 0);
  env_->unset("ZAV_STANDIN2_OFF");

  // On the framework's road: a window of that label exists already, so the
  // page gets none and the framework's own text is logged.
  fail_.reset();
  tab("fg", "portal");
  ASSERT_TRUE(app_->create_window({.label = "standin-fg-3", .title = "in the way"}));
  EXPECT_EQ(open_window("carrier_fg", kFgPdf), std::nullopt);
  EXPECT_EQ(logged("new-window").back(),
            (fw::Json{{"action", "stand-in-failed"},
                      {"dock", "carrier_fg"},
                      {"error", "a window labelled standin-fg-3 already exists"}}));
  EXPECT_EQ(state().STAND_IN_ALIVE.load(), 0u);
  // The window that was already there is left as it was.
  EXPECT_EQ(app_->headless_window("standin-fg-3")->title().value_or(""), "in the way");
  EXPECT_EQ(url_of("carrier_fg:doc"), kFgPdf) << "the dock tab shows the address all the same";
  // The next request takes the following number and is built.
  EXPECT_EQ(open_window("carrier_fg", kFgPdf), "standin-fg-4");
  EXPECT_EQ(state().STAND_IN_ALIVE.load(), 1u);
}

TEST_F(StandInTest, FortyPerRunInTheDefaultModeAndNoLimitInTheEarlierOne) {
  // One below the limit: the next request becomes the fortieth and is granted, and the one after
  // it is refused.
  state().STAND_IN_ALIVE.store(39);
  EXPECT_EQ(ask().kind, fw::NewWindowDecision::Kind::StandIn);
  EXPECT_EQ(ask().kind, fw::NewWindowDecision::Kind::Deny);
  EXPECT_EQ(logged("new-window").back(),
            (fw::Json{{"action", "stand-in-full"}, {"dock", "carrier_fg:doc"}, {"max", 40}}));
  EXPECT_EQ(state().STAND_IN_SEQ.load(), 2u) << "a refused request takes no number";

  // The count is already at its limit, yet the earlier mode still grants a window. It gets number
  // 2, since only the granted request before it took one.
  env_->set("ZAV_STANDIN2_OFF", "1");
  ASSERT_EQ(ask().kind, fw::NewWindowDecision::Kind::StandIn);
  EXPECT_EQ(built_.back().first.label, "standin-fg-2");
  EXPECT_EQ(logged("new-window").back()["standin2"], false);
  // Its closer is asleep on the driven clock; the fixture wakes it at the end.
  EXPECT_TRUE(clock_.wait_for_sleepers(1, 3s));
}

TEST_F(StandInTest, AnEarlierModeStandInLoadsAndIsClosedAfter600s) {
  tab("fg", "portal");
  env_->set("ZAV_STANDIN2_OFF", "1");
  auto label = open_window("carrier_fg", kFgPdf);
  ASSERT_EQ(label, "standin-fg-1");
  EXPECT_EQ(url_of("standin-fg-1"), kFgPdf) << "it may navigate";
  // The closer must be asleep before the clock is moved. If the clock advanced first, its 600 s
  // would start from the later time and the window would outlive the second step.
  ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s));
  clock_.advance(599s);
  app_->pump();
  EXPECT_TRUE(app_->window("standin-fg-1"));
  clock_.advance(1s);
  // The closer wakes in its own time after the advance, so the test keeps pumping until the window
  // is gone instead of pumping once.
  ASSERT_TRUE(app_->pump_until([&] { return !app_->window("standin-fg-1"); }, 3s));
}

TEST_F(StandInTest, FgTabsAskForScriptWindows) {
  tab("fg", "portal");
  tab("moo", "portal");
  // Set between the tabs: fg's portal opened before it and leaves the single record expected, fg's
  // document tab opens after it and leaves none. Nor does moo's portal, which opened before the
  // switch, as the request is made for fg alone.
  env_->set("ZAV_POPUPMAC2_OFF", "1");
  tab("fg", "doc");
  app_->pump();
  // The headless views have no WebKit settings to change.
  EXPECT_EQ(
      logged("popup-auto"),
      (std::vector<fw::Json>{
          {{"carrier", "fg"}, {"on", false}, {"tab", "portal"}, {"why", "no configuration"}}}));
}

}  // namespace
}  // namespace dock_test
