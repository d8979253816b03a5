// Building, popping, placing and navigating dock tabs on the headless
// backend, with the application's clock driven by the test.
#include "dock_fixture.h"

#include "cockpit/services.h"
#include "dock/page_scripts.h"
#include "input/services.h"
#include "support/eventually.h"

namespace dock_test {
namespace {

class DockTabsTest : public DockTest {
 protected:
  fw::PendingCall call(const std::string& command, fw::Json args) {
    auto pending = app_->invoke("cockpit", command, std::move(args));
    EXPECT_TRUE(pending.answered()) << command << " is synchronous";
    app_->pump();
    return pending;
  }
  fw::Json answer(const std::string& command, fw::Json args) {
    auto p = call(command, std::move(args));
    EXPECT_TRUE(p.ok()) << p.error();
    return p.ok() ? p.value() : fw::Json();
  }
  // Lets the pop-net asleep on the driven clock wake and finish its turn.
  void run_pop_net(std::chrono::milliseconds by = 1600ms) {
    ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s)) << "no pop-net is asleep";
    clock_.advance(by);
    ASSERT_TRUE(app_->pump_until(
        [&] {
          return logged("pop-fallback").size() + logged("pop-net-stood-down").size() > decisions_;
        },
        3s))
        << "the pop-net decided nothing";
    ++decisions_;
    app_->pump();
  }
  size_t decisions_ = 0;
};

TEST_F(DockTabsTest, ANewTabIsBuiltParkedAtTheDefaultDockSize) {
  struct Case {
    double width, height;
    fw::Rect want;
  };
  // Window inner sizes in points; the default dock width is the window less
  // 40 % of it (at least 320) and 24, at least 320; the height is the window
  // less 122, at least 240.
  const Case cases[] = {
      {1600, 1000, {1632, 28, 936, 878}},
      {700, 1000, {732, 28, 356, 878}},
      {600, 1000, {632, 28, 320, 878}},
      {1600, 300, {1632, 28, 936, 240}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    make_app(c.width, c.height);
    ASSERT_TRUE(dock::ensure_tab(*app_, "amer", "portal", std::nullopt));
    EXPECT_EQ(app_->headless_webview("carrier_amer")->options().bounds, c.want);
    app_->exit(0);
  }
}

TEST_F(DockTabsTest, TheBuilderLoadsTheHomeForAnUnparsableAddressAndLogsTheTextGiven) {
  make_app();
  set_home("amer", "https://agent.americo.test/home");
  ASSERT_TRUE(dock::ensure_tab(*app_, "amer", "doc", std::string("::not an address")));
  app_->pump();
  auto view = app_->headless_webview("carrier_amer:doc");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->url(), "https://agent.americo.test/home");
  EXPECT_EQ(logged("dock-created"), (std::vector<fw::Json>{{{"carrier", "amer"},
                                                            {"label", "carrier_amer:doc"},
                                                            {"tab", "doc"},
                                                            {"url", "::not an address"}}}));
  {
    auto d = state().DOCK.lock();
    EXPECT_EQ(d->live, (std::vector<std::string>{"amer"}));
    EXPECT_EQ(d->tabs.at("amer"), (std::vector<std::string>{"doc"}));
    EXPECT_TRUE(d->building.empty());
  }
  // An existing tab is re-registered, never navigated.
  state().DOCK.lock()->tabs.clear();
  ASSERT_TRUE(dock::ensure_tab(*app_, "amer", "doc", std::string("https://elsewhere.test/")));
  app_->pump();
  EXPECT_EQ(view->url(), "https://agent.americo.test/home");
  EXPECT_EQ(state().DOCK.lock()->tabs.at("amer"), (std::vector<std::string>{"doc"}));
  EXPECT_EQ(logged("dock-created").size(), 1u);
}

TEST_F(DockTabsTest, ASecondBuildOfTheSameTabAnswersFalseAtOnce) {
  make_app();
  std::atomic<bool> done{false};
  bool built = false;
  // A build from another thread waits for the main loop, which the test
  // holds still while it asks for the same tab.
  std::thread builder([&] {
    built = dock::ensure_tab(*app_, "ib", "portal", std::nullopt);
    done = true;
  });
  test_support::eventually([&] { return state().DOCK.lock()->building.contains("ib"); }, 3s);
  EXPECT_FALSE(dock::ensure_tab(*app_, "ib", "portal", std::nullopt));
  EXPECT_TRUE(app_->pump_until([&] { return done.load(); }, 3s));
  builder.join();
  EXPECT_TRUE(built);
  EXPECT_EQ(logged("dock-created").size(), 1u);
  EXPECT_TRUE(state().DOCK.lock()->building.empty());
}

TEST_F(DockTabsTest, OnlyExactlyOneTurnsTheDownloadHandlerOff) {
  make_app();
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"1", false}, {" 1", true}, {"true", true}, {"", true}};
  for (const auto& [value, handled] : cases) {
    SCOPED_TRACE(value.value_or("(unset)"));
    if (value)
      env_->set("ZAV_DOCKDL_OFF", *value);
    else
      env_->unset("ZAV_DOCKDL_OFF");
    if (auto old = app_->webview("carrier_ib")) (void)old->close();
    app_->pump();
    ASSERT_TRUE(dock::ensure_tab(*app_, "ib", "portal", std::nullopt));
    EXPECT_EQ(static_cast<bool>(app_->headless_webview("carrier_ib")->options().on_download),
              handled);
  }
}

TEST_F(DockTabsTest, TheCloseDuringBuildModeClosesAnotherLivePortalBehindTheRegistry) {
  make_app();
  env_->set("SIMULATE_CLOSE_DURING_BUILD", " soon ");
  // With no other carrier live there is nothing to close.
  ASSERT_TRUE(dock::ensure_tab(*app_, "fg", "portal", std::nullopt));
  EXPECT_EQ(clock_.sleepers(), 0);

  ASSERT_TRUE(dock::ensure_tab(*app_, "moo", "portal", std::nullopt));
  ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s));
  clock_.advance(40ms);
  ASSERT_TRUE(app_->pump_until([&] { return !app_->webview("carrier_fg"); }, 3s));
  EXPECT_EQ(
      logged("webview-gate"),
      (std::vector<fw::Json>{{{"act", "simulated-close"}, {"closing", "fg"}, {"mode", " soon "}}}));
  EXPECT_TRUE(app_->webview("carrier_moo"));
  EXPECT_EQ(state().DOCK.lock()->live, (std::vector<std::string>{"fg", "moo"}))
      << "the registry is not told";
}

// Under SIMULATE_EXCLUSIVE_CARRIER one portal serves every carrier: an open
// that takes it from another carrier points it at the opened one's home,
// forgets every noted address and the opened carrier's streaks, once the
// portal is ensured and `dock-active` is written.
TEST_F(DockTabsTest, TheSharedPortalChangesHandsAfterTheOpenIsWritten) {
  env_->set("SIMULATE_EXCLUSIVE_CARRIER", "1");
  make_app();
  auto note = [this] {
    auto d = state().DOCK.lock();
    d->urls = {{"nationallife", "https://www.nationallife-agents.test/x"}, {"moo:doc", "x"}};
    d->in_streak["fg"] = 2;
    d->out_streak["fg"] = 3;
    d->in_streak["moo"] = 1;
  };
  dock::open_carrier(*app_, "nationallife", false);
  app_->pump();
  auto shared = app_->headless_webview("carrier_shared");
  ASSERT_TRUE(shared);
  const auto first = shared->page_generation();
  note();
  dock::open_carrier(*app_, "fg", false);
  app_->pump();
  EXPECT_EQ(shared->url(), dock::carrier_home_url("fg"));
  EXPECT_EQ(shared->page_generation(), first + 1);
  {
    auto d = state().DOCK.lock();
    EXPECT_TRUE(d->urls.empty());
    EXPECT_FALSE(d->in_streak.contains("fg") || d->out_streak.contains("fg"));
    EXPECT_TRUE(d->in_streak.contains("moo")) << "only the opened carrier's streaks go";
    EXPECT_EQ(d->live, (std::vector<std::string>{"fg"}));
  }
  EXPECT_EQ(slurp(data_dir() / "dock-active"), "fg");

  // Opened again by the carrier that holds it: nothing moves.
  note();
  dock::open_carrier(*app_, "fg", false);
  app_->pump();
  EXPECT_EQ(shared->page_generation(), first + 1);
  EXPECT_EQ(state().DOCK.lock()->urls.size(), 2u);

  // A portal gone behind the registry's back: ensure_tab builds it anew, and
  // the hand-over that follows reaches the portal so built.
  ASSERT_TRUE(shared->close());
  app_->pump();
  dock::open_carrier(*app_, "amer", false);
  app_->pump();
  auto rebuilt = app_->headless_webview("carrier_shared");
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->url(), dock::carrier_home_url("amer"));
  EXPECT_EQ(rebuilt->page_generation(), 2u) << "built at the home, then pointed at it";
  EXPECT_TRUE(state().DOCK.lock()->urls.empty());
}

TEST_F(DockTabsTest, ThePopNetShowsTheDockOnlyWhenTheCockpitSaysNothing) {
  make_app(1600, 1000);
  answer("carrier_focus", {{"id", "fg"}});
  auto events = dock_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["popSeq"], 1);
  EXPECT_EQ(events[0].payload["popId"], "fg");

  // One step short of 1.6 s nothing happens.
  ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s));
  clock_.advance(1599ms);
  app_->pump();
  EXPECT_TRUE(logged("pop-fallback").empty());
  run_pop_net(1ms);
  EXPECT_EQ(logged("pop-fallback"),
            (std::vector<fw::Json>{{{"reason", "cockpit said nothing at all in 1.6s"}}}));
  // The record comes first; the dock is shown and laid out after it, in the
  // default rectangle, its height kept inside the window.
  const fw::Rect fallback{640, 124, 936, 876};
  EXPECT_TRUE(app_->pump_until([&] { return bounds_of("carrier_fg") == fallback; }, 3s))
      << "the fallback did not lay out the portal";
  EXPECT_EQ(bounds_of("carrier_fg"), fallback);
  EXPECT_TRUE(state().DOCK.lock()->visible);
  EXPECT_EQ(dock_events().size(), 1u) << "the fallback emits nothing";

  // Already shown: the net stands down.
  answer("carrier_focus", {{"id", "fg"}});
  run_pop_net();
  EXPECT_EQ(
      logged("pop-net-stood-down").back(),
      (fw::Json{{"answers", 0}, {"reason", "the portal is already placed"}, {"visible", true}}));
}

TEST_F(DockTabsTest, AnAnswerWithinThePopNetsWaitStandsItDown) {
  make_app(1600, 1000);
  answer("carrier_focus", {{"id", "moo"}});
  answer("carrier_place", {{"x", 10}, {"y", 10}, {"w", 500}, {"h", 400}});
  run_pop_net();
  EXPECT_EQ(logged("pop-net-stood-down").back(),
            (fw::Json{{"answers", 1}, {"reason", "the cockpit answered"}, {"visible", true}}));

  answer("carrier_focus", {{"id", "moo"}});
  answer("carrier_hide", {{"why", "agent closed it"}});
  run_pop_net();
  EXPECT_EQ(logged("pop-net-stood-down").back(),
            (fw::Json{{"answers", 1}, {"reason", "the cockpit answered"}, {"visible", false}}));
  EXPECT_FALSE(state().DOCK.lock()->visible);

  // The test switch ignores the answer.
  env_->set("SIMULATE_POP_NET_IGNORES_ANSWER", "1");
  answer("carrier_focus", {{"id", "moo"}});
  answer("carrier_hide", fw::Json::object());
  run_pop_net();
  EXPECT_EQ(logged("pop-fallback").size(), 1u);
  // Shown right after the record.
  EXPECT_TRUE(app_->pump_until([&] { return state().DOCK.lock()->visible; }, 3s));
}

TEST_F(DockTabsTest, TwoPopsAndOneLateAnswerStandBothDown) {
  make_app(1600, 1000);
  answer("carrier_focus", {{"id", "fg"}});
  ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s));
  clock_.advance(1000ms);
  answer("carrier_focus", {{"id", "fg"}});
  ASSERT_TRUE(clock_.wait_for_sleepers(2, 3s));
  clock_.advance(200ms);
  answer("carrier_place", {{"x", 0}, {"y", 0}, {"w", 400}, {"h", 300}});
  clock_.advance(1400ms);
  ASSERT_TRUE(app_->pump_until([&] { return logged("pop-net-stood-down").size() == 2; }, 3s));
  for (const auto& rec : logged("pop-net-stood-down"))
    EXPECT_EQ(rec,
              (fw::Json{{"answers", 1}, {"reason", "the cockpit answered"}, {"visible", true}}));
  EXPECT_TRUE(logged("pop-fallback").empty());
}

TEST_F(DockTabsTest, PlacementsAreLoggedOncePerRoundedBoxAndCarrier) {
  make_app(1600, 1000);
  answer("carrier_open", {{"id", "fg"}});
  answer("carrier_place", {{"x", 100.4}, {"y", 50}, {"w", 800}, {"h", 600}});
  answer("carrier_place", {{"x", 100.2}, {"y", 50}, {"w", 800}, {"h", 600}});
  EXPECT_EQ(state().DOCK.lock()->place_seq, 2u);
  EXPECT_DOUBLE_EQ(state().DOCK.lock()->placement->x, 100.2)
      << "the layout follows the unrounded box";
  // Halves round away from zero.
  answer("carrier_place", {{"x", 100.4}, {"y", 50}, {"w", 800}, {"h", 600.5}});
  // Hidden and placed again at the same box: nothing new.
  answer("carrier_hide", fw::Json::object());
  answer("carrier_place", {{"x", 100.4}, {"y", 50}, {"w", 800}, {"h", 600.5}});
  // The same box for another carrier is that carrier's first.
  answer("carrier_open", {{"id", "moo"}});
  answer("carrier_place", {{"x", 100.4}, {"y", 50}, {"w", 800}, {"h", 600.5}});
  EXPECT_EQ(logged("dock-placed"), (std::vector<fw::Json>{
                                       {{"box", {100.0, 50.0, 800.0, 600.0}}, {"dock", "fg"}},
                                       {{"box", {100.0, 50.0, 800.0, 601.0}}, {"dock", "fg"}},
                                       {{"box", {100.0, 50.0, 800.0, 601.0}}, {"dock", "moo"}},
                                   }));
  EXPECT_EQ(state().LAST_PLACE.lock()->at("fg"), "100,50,800,601");
}

TEST_F(DockTabsTest, OpensSwitchesAndClosesEmitOnceEachAndKeepTheShownTab) {
  make_app(1600, 1000);
  answer("carrier_open", {{"id", "nationallife"}});
  answer("carrier_open", {{"id", "fg"}});
  answer("carrier_place", {{"x", 10}, {"y", 10}, {"w", 400}, {"h", 300}});
  EXPECT_EQ(dock_events().size(), 2u) << "placing emits nothing";

  // Two events: the open and the switch.
  EXPECT_EQ(answer("carrier_tab", {{"id", "moo"}, {"tab", "winflex"}}),
            (fw::Json{{"carrier", "moo"}, {"ok", true}, {"tab", "winflex"}}));
  EXPECT_EQ(dock_events().size(), 4u);
  EXPECT_EQ(dock_events().back().payload["tabActive"]["moo"], "winflex");
  EXPECT_EQ(bounds_of("carrier_moo:winflex").x, 10);

  // A choice for a carrier in the background waits for it.
  ASSERT_TRUE(dock::switch_tab(*app_, "fg", "doc", std::nullopt));
  app_->pump();
  EXPECT_EQ(dock_events().size(), 5u);
  EXPECT_EQ(bounds_of("carrier_moo:winflex").x, 10) << "moo is still on show";
  EXPECT_GE(bounds_of("carrier_fg:doc").x, 1600);

  // Quietly built: listed, parked, not chosen.
  dock::open_tab_quiet(*app_, "amer", "doc", "https://agent.americo-agent.test/doc/1");
  app_->pump();
  EXPECT_EQ(dock_events().size(), 6u);
  EXPECT_EQ(app_->headless_webview("carrier_amer:doc")->url(),
            "https://agent.americo-agent.test/doc/1");
  EXPECT_FALSE(state().DOCK.lock()->tab_active.contains("amer"));
  EXPECT_EQ(bounds_of("carrier_moo:winflex").x, 10);

  // Closing the carrier on show hands the dock to the carrier opened last.
  EXPECT_EQ(answer("carrier_close", {{"id", "moo"}, {"confirm", false}})["closed"], true);
  EXPECT_FALSE(app_->webview("carrier_moo") || app_->webview("carrier_moo:winflex"));
  EXPECT_EQ(dock_events().size(), 7u);
  const fw::Json after = dock_events().back().payload;
  EXPECT_EQ(after["active"], "amer");
  EXPECT_EQ(after["visible"], true);
  EXPECT_EQ(after["closeSeq"], 0);
  EXPECT_EQ(after["statuses"]["moo"], "unknown");
  EXPECT_EQ(logged("dock-closed").back(),
            (fw::Json{{"carrier", "moo"}, {"in_flight", false}, {"was_active", true}}));
  EXPECT_EQ(slurp(data_dir() / "dock-active"), "moo")
      << "a close does not rewrite the remembered carrier";
  // A carrier in the background goes without changing the view.
  EXPECT_EQ(answer("carrier_close", {{"id", "nationallife"}})["closed"], true);
  EXPECT_EQ(logged("dock-closed").back()["was_active"], false);
  EXPECT_EQ(state().DOCK.lock()->active, "amer");
}

// ---------------------------------------------------------------- navigation

class CarrierNavTest : public DockTabsTest {
 protected:
  void SetUp() override {
    DockTabsTest::SetUp();
    make_app();
    set_home("fg", kFgHome);
  }
  std::shared_ptr<fw::HeadlessWebview> open_at(const std::string& id, const std::string& url) {
    answer("carrier_open", {{"id", id}});
    auto view = app_->headless_webview(dock::dock_label(id));
    if (view && !url.empty()) (void)view->load(url);
    app_->pump();
    return view;
  }
};

TEST_F(CarrierNavTest, RefusesUnknownActionsFirstAndNeedsAPortal) {
  for (const char* action : {"Back", "", "home "}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(answer("carrier_nav", {{"action", action}}),
              (fw::Json{{"ok", false}, {"reason", "unknown action"}}));
  }
  EXPECT_EQ(answer("carrier_nav", {{"action", "back"}}),
            (fw::Json{{"ok", false}, {"reason", "no portal open"}}));
  EXPECT_TRUE(logged("carrier-nav").empty());
  EXPECT_FALSE(call("carrier_nav", {{"action", 3}}).ok())
      << "a non-text action is the bridge's error";
}

TEST_F(CarrierNavTest, BackForwardAndReloadActOnTheTabOnShow) {
  auto view = open_at("amer", "");
  const auto pages = view->page_generation();
  EXPECT_EQ(answer("carrier_nav", {{"action", "back"}}),
            (fw::Json{{"action", "back"}, {"carrier", "amer"}, {"ok", true}, {"tab", "portal"}}));
  answer("carrier_nav", {{"action", "forward"}});
  EXPECT_EQ(view->evals(),
            (std::vector<std::string>{"window.history.back()", "window.history.forward()"}));
  answer("carrier_nav", {{"action", "reload"}});
  EXPECT_GT(view->page_generation(), pages);
  // "signin" is only F&G's: issued, yet nothing moves.
  const std::string before = view->url();
  EXPECT_EQ(answer("carrier_nav", {{"action", "signin"}}),
            (fw::Json{{"action", "signin"}, {"carrier", "amer"}, {"ok", true}, {"tab", "portal"}}));
  EXPECT_EQ(view->url(), before);
  EXPECT_EQ(state().FG_SIGNIN_RECOVERY_UNTIL.load(), 0u);
  EXPECT_EQ(logged("carrier-nav").back(),
            (fw::Json{{"action", "signin"}, {"carrier", "amer"}, {"tab", "portal"}}));
}

TEST_F(CarrierNavTest, FgHomeAndSignInStartOverAtTheSalesPortalRoot) {
  const std::string root = "https://portal.fglife-sales.test/";
  const std::string home = "https://portal.fglife-sales.test/Home/Home";
  const std::string signing_in = "https://identity.fglife-sales.test/u/login?state=abc";
  struct Case {
    const char* action;
    std::string at;
    std::string goes_to;  // empty: stays
    bool arms;
  };
  const Case cases[] = {
      {"home", signing_in, "", false},
      {"home", "https://portal.fglife-sales.test/Login/Start", root, true},
      {"home", "https://portal.fglife-sales.test/ERROR/x", root, true},
      {"home", root, root, true},
      {"home", "https://portal.fglife-sales.test/Home/Home?x=1", home, false},
      {"home", "https://identity.fglife-sales.test/authorize", home, false},
      {"signin", signing_in, "", false},
      {"signin", "https://portal.fglife-sales.test/Home/Home", root, true},
      {"signin", "", root, true},  // no address to read still signs in
  };
  auto view = open_at("fg", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " at " + c.at);
    state().FG_SIGNIN_RECOVERY_UNTIL.store(7);
    (void)view->load(c.at.empty() ? "about:blank" : c.at);
    app_->pump();
    const std::string before = view->url();
    answer("carrier_nav", {{"action", c.action}});
    EXPECT_EQ(view->url(), c.goes_to.empty() ? before : c.goes_to);
    if (c.arms)
      EXPECT_EQ(state().FG_SIGNIN_RECOVERY_UNTIL.load(), dock::dock_now_ms(*app_) + 120'000);
    else
      EXPECT_EQ(state().FG_SIGNIN_RECOVERY_UNTIL.load(), 7u) << "the deadline is left as it was";
  }
}

TEST_F(CarrierNavTest, HomeGoesToTheActiveTabsOwnHome) {
  open_at("moo", "");
  ASSERT_EQ(answer("carrier_tab", {{"id", "moo"}, {"tab", "winflex"}})["ok"], true);
  auto winflex = app_->headless_webview("carrier_moo:winflex");
  ASSERT_TRUE(winflex);
  const std::string winflex_home = winflex->url();
  (void)winflex->load("https://winflex.test/somewhere/else");
  app_->pump();
  EXPECT_EQ(answer("carrier_nav", {{"action", "home"}})["tab"], "winflex");
  EXPECT_EQ(winflex->url(), winflex_home);
  EXPECT_NE(winflex_home, app_->headless_webview("carrier_moo")->url());
}

}  // namespace
}  // namespace dock_test

namespace dock_test {
namespace {

std::string written(const fw::InitScript& s) {
  return (s.all_frames ? "all frames: " : "top frame: ") + s.source.substr(0, 80);
}

// What a built dock tab runs, in order: in its top frame the reporter, the
// PIN relay and the mark naming its tab; in every frame the extension
// bridge (whose guard takes the local hosts in the fill test alone), the
// dialog neutralizer and the window fix, then the 22 fill-engine loaders,
// each naming the tab's carrier and letting loopback answer a relay ask in
// the fill test alone.
TEST_F(DockTabsTest, EveryCarrierTabGetsItsScriptsInTheirOrder) {
  const std::string neutralizer = dock::dialog_neutralizer_script();
  const std::string window_fix = dock::foresight_window_fix_script();
  struct Carrier {
    std::string_view id;
    const char* name;  // as the script holds it: "&" escaped
  };
  const Carrier carriers[] = {{"nationallife", "National Life"},
                              {"moo", "Mutual of Omaha"},
                              {"fg", "F\\u0026G"},
                              {"amer", "Americo"},
                              {"ib", "DirirOvura"}};
  for (const auto& carrier : carriers)
    for (std::string_view tab : {"portal", "doc"})
      for (bool fill_test : {false, true}) {
        SCOPED_TRACE(std::string(carrier.id) + "/" + std::string(tab) +
                     (fill_test ? " fill test" : ""));
        if (fill_test)
          env_->set("ZAV_FILL_TEST_URL", "http://127.0.0.1:3000/fill");
        else
          env_->unset("ZAV_FILL_TEST_URL");
        make_app();
        // The bridge's own text reads the fill-test mode too.
        const std::string bridge = cockpit::chrome_bridge_script();
        ASSERT_TRUE(
            dock::ensure_tab(*app_, std::string(carrier.id), std::string(tab), std::nullopt));
        auto view = app_->headless_webview(dock::dock_tab_label(carrier.id, tab));
        ASSERT_TRUE(view);
        const auto& scripts = view->options().init_scripts;
        ASSERT_EQ(scripts.size(), 28u);
        for (size_t i = 0; i < 3; ++i)
          EXPECT_FALSE(scripts[i].all_frames) << i << ": " << written(scripts[i]);
        for (size_t i = 3; i < 28; ++i)
          EXPECT_TRUE(scripts[i].all_frames) << i << ": " << written(scripts[i]);
        EXPECT_EQ(scripts[0].source, dock::reporter_script()) << written(scripts[0]);
        EXPECT_EQ(scripts[1].source, input::pin_relay_script()) << written(scripts[1]);
        EXPECT_EQ(scripts[2].source, "try{if(window.top===window)window.__ZAV_DOCK_TAB=\"" +
                                         std::string(tab) + "\";}catch(e){}");
        EXPECT_NE(scripts[3].source.find(bridge), std::string::npos) << written(scripts[3]);
        EXPECT_EQ(scripts[3].source.find("^localhost$") != std::string::npos, fill_test)
            << "the bridge's guard takes the local hosts in the fill test only";
        EXPECT_NE(scripts[4].source.find(neutralizer), std::string::npos) << written(scripts[4]);
        EXPECT_NE(scripts[5].source.find(window_fix), std::string::npos) << written(scripts[5]);
        const std::string names_carrier = "var CARRIER = \"" + std::string(carrier.name) + "\";";
        const std::string relay = std::string("\"loopback\":") + (fill_test ? "true" : "false");
        for (size_t i = 6; i < 28; ++i) {
          SCOPED_TRACE("loader " + std::to_string(i - 5));
          const std::string& text = scripts[i].source;
          EXPECT_NE(text.find("var HOST_PATTERN = "), std::string::npos) << written(scripts[i]);
          EXPECT_NE(text.find(names_carrier), std::string::npos);
          EXPECT_NE(text.find(relay), std::string::npos);
        }
        app_->exit(0);
      }
}

}  // namespace
}  // namespace dock_test
