// Popping, placing and navigating dock tabs as a page asks through the
// shell's command table, and the scripts a tab runs as the shell wires the
// dock, on the headless backend, with the application's clock driven by the
// test.
#include "cockpit_link/services.h"
#include "dock/page_scripts.h"
#include "input/services.h"
#include "unit/dock/dock_fixture.h"

namespace dock_test {
namespace {

// Sends dock commands and moves the clock by hand to see what the pop-net does. Each
// `carrier_focus` starts a net that sleeps 1.6 s on that clock, then either shows the dock itself
// or stands down, and logs which. `run_pop_net` carries one net through to its record, and
// `decisions_` counts the records already seen, so tests that use it must send every decision
// through it.
class DockTabsTest : public DockTest {
 protected:
  // Lets the pop-net asleep on the driven clock wake and finish its turn.
  void run_pop_net(std::chrono::milliseconds by = 1600ms) {
    // The net must be asleep before the clock moves; if it began its wait after the advance, it
    // would count from the later time and not wake.
    ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s)) << "no pop-net is asleep";
    clock_.advance(by);
    ASSERT_TRUE(app_->pump_until(
        [&] {
          // Either record counts as a decision. The sum is compared with the decisions seen so
          // far, so an older record cannot end the wait.
          return logged("pop-fallback").size() + logged("pop-net-stood-down").size() > decisions_;
        },
        3s))
        << "the pop-net decided nothing";
    ++decisions_;
    app_->pump();
  }
  size_t decisions_ = 0;
};

// With no place or hide after the pop, the net acts after 1.6 s. A second pop, with the dock by
// then on show, needs no fallback.
TEST_F(DockTabsTest, ThePopNetShowsTheDockOnlyWhenTheCockpitSaysNothing) {
  make_app(1600, 1000);
  answer("carrier_focus", {{"id", "fg"}});
  auto events = dock_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["popSeq"], 1);
  EXPECT_EQ(events[0].payload["popId"], "fg");

  // One step short of 1.6 s nothing happens.
  ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s));
  // The advance stops at 1599 ms, and `run_pop_net` adds the last millisecond to reach 1600.
  clock_.advance(1599ms);
  app_->pump();
  EXPECT_TRUE(logged("pop-fallback").empty());
  run_pop_net(1ms);
  EXPECT_EQ(logged("pop-fallback"),
            (std::vector<fw::Json>{{{"reason", "cockpit said nothing at all in 1.6s"}}}));
  // The record comes first; the dock is shown and laid out after it, in the
  // default rectangle, its height kept inside the window.
  const fw::Rect fallback{640, 124, 936, 876};
  // In this window of 1600 by 1000 points the rectangle ends at 124 + 876 = 1000, the bottom edge.
  // The layout comes after the log record, so the test has to wait for it.
  EXPECT_TRUE(app_->pump_until([&] { return bounds_of("carrier_fg") == fallback; }, 3s))
      << "the fallback did not lay out the portal";
  EXPECT_EQ(bounds_of("carrier_fg"), fallback);
  EXPECT_TRUE(state().DOCK.lock()->visible);
  EXPECT_EQ(dock_events().size(), 1u) << "the fallback emits nothing";

  // Already shown: the net stands down.
  answer("carrier_focus", {{"id", "fg"}});
  // The cockpit has still sent nothing, hence 0 answers. It is the visible dock that stops the net
  // this time.
  run_pop_net();
  EXPECT_EQ(
      logged("pop-net-stood-down").back(),
      (fw::Json{{"answers", 0}, {"reason", "the portal is already placed"}, {"visible", true}}));
}

// A place and a hide both count as answers, so the net respects a dock that was closed on purpose
// and leaves it hidden.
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
  // The count is again 1 and not 2: answers are counted from the pop that started this net.
  EXPECT_EQ(logged("pop-net-stood-down").back(),
            (fw::Json{{"answers", 1}, {"reason", "the cockpit answered"}, {"visible", false}}));
  EXPECT_FALSE(state().DOCK.lock()->visible);

  // The test switch ignores the answer.
  env_->set("SIMULATE_POP_NET_IGNORES_ANSWER", "1");
  // The same focus and hide as before, but with the switch set the net takes the fallback and
  // shows the hidden dock.
  answer("carrier_focus", {{"id", "moo"}});
  answer("carrier_hide", fw::Json::object());
  run_pop_net();
  EXPECT_EQ(logged("pop-fallback").size(), 1u);
  // Shown right after the record.
  EXPECT_TRUE(app_->pump_until([&] { return state().DOCK.lock()->visible; }, 3s));
}

// The first net wakes at 1600 ms and the second at 2600 ms. The one answer arrives at 1200 ms,
// after both pops, so it counts for both nets.
TEST_F(DockTabsTest, TwoPopsAndOneLateAnswerStandBothDown) {
  make_app(1600, 1000);
  answer("carrier_focus", {{"id", "fg"}});
  ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s));
  clock_.advance(1000ms);
  answer("carrier_focus", {{"id", "fg"}});
  // Two sleepers mean that the second net has begun its wait at 1000 ms, before the clock moves
  // on.
  ASSERT_TRUE(clock_.wait_for_sleepers(2, 3s));
  clock_.advance(200ms);
  answer("carrier_place", {{"x", 0}, {"y", 0}, {"w", 400}, {"h", 300}});
  // 1000 + 200 + 1400 = 2600 ms, which wakes both nets with one advance.
  clock_.advance(1400ms);
  ASSERT_TRUE(app_->pump_until([&] { return logged("pop-net-stood-down").size() == 2; }, 3s));
  for (const auto& rec : logged("pop-net-stood-down"))
    EXPECT_EQ(rec,
              (fw::Json{{"answers", 1}, {"reason", "the cockpit answered"}, {"visible", true}}));
  EXPECT_TRUE(logged("pop-fallback").empty());
}

// Five placements give three records: a box is logged only when its rounded form differs from the
// last one logged for that carrier.
TEST_F(DockTabsTest, PlacementsAreLoggedOncePerRoundedBoxAndCarrier) {
  make_app(1600, 1000);
  answer("carrier_open", {{"id", "fg"}});
  answer("carrier_place", {{"x", 100.4}, {"y", 50}, {"w", 800}, {"h", 600}});
  // Both 100.4 and 100.2 round to 100, so this placement writes no record, yet it still counts in
  // `place_seq`.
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
  // The last logged box is kept for each carrier as rounded text. It outlives both the hide and
  // moo's placement, which is why placing fg again at the same box stayed silent.
  EXPECT_EQ(state().LAST_PLACE.lock()->at("fg"), "100,50,800,601");
}

// The event count runs through the whole test, so a step that emits one event too many or too few
// also upsets the numbers after it.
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
  // The box was placed while fg was active. It belongs to the dock and not to the carrier, so
  // moo's tab takes it over.
  EXPECT_EQ(bounds_of("carrier_moo:winflex").x, 10);

  // A choice for a carrier in the background waits for it.
  ASSERT_TRUE(dock::switch_tab(*app_, "fg", "doc", std::nullopt));
  // `switch_tab` is called directly and not through a command, so the test runs the main loop
  // itself before it counts events.
  app_->pump();
  EXPECT_EQ(dock_events().size(), 5u);
  EXPECT_EQ(bounds_of("carrier_moo:winflex").x, 10) << "moo is still on show";
  // The window is 1600 points wide, so an x of 1600 or more puts the new tab out of sight.
  EXPECT_GE(bounds_of("carrier_fg:doc").x, 1600);

  // Quietly built: listed, parked, not chosen.
  dock::open_tab_quiet(*app_, "amer", "doc", "https://agent.americo-agent.test/doc/1");
  app_->pump();
  EXPECT_EQ(dock_events().size(), 6u);
  EXPECT_EQ(app_->headless_webview("carrier_amer:doc")->url(),
            "https://agent.americo-agent.test/doc/1");
  // The quiet open builds the tab without recording a choice, so a later look at amer does not
  // take doc as the agent's pick.
  EXPECT_FALSE(state().DOCK.lock()->tab_active.contains("amer"));
  EXPECT_EQ(bounds_of("carrier_moo:winflex").x, 10);

  // Closing the carrier on show hands the dock to the carrier opened last.
  EXPECT_EQ(answer("carrier_close", {{"id", "moo"}, {"confirm", false}})["closed"], true);
  EXPECT_FALSE(app_->webview("carrier_moo") || app_->webview("carrier_moo:winflex"));
  EXPECT_EQ(dock_events().size(), 7u);
  const fw::Json after = dock_events().back().payload;
  // amer was opened last, though only quietly, so it takes over. The dock stays visible
  // throughout, and `closeSeq` stays at 0.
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
  // The home is set before any test opens fg, because the portal takes its address from it when it
  // is built.
  void SetUp() override {
    DockTabsTest::SetUp();
    make_app();
    set_home("fg", kFgHome);
  }
  // Opens the carrier's portal and moves it to `url`; an empty `url` leaves it at the address it
  // was built with. The main loop runs before the view is returned, so its address can be read at
  // once. The view is null if the open built none, so callers that use it rely on the open having
  // worked.
  std::shared_ptr<fw::HeadlessWebview> open_at(const std::string& id, const std::string& url) {
    answer("carrier_open", {{"id", id}});
    auto view = app_->headless_webview(dock::dock_label(id));
    if (view && !url.empty()) (void)view->load(url);
    app_->pump();
    return view;
  }
};

// The action is checked before the portal: with nothing open, a wrong name still gets "unknown
// action". Names are matched exactly, so "Back" and "home " with its space are refused.
TEST_F(CarrierNavTest, RefusesUnknownActionsFirstAndNeedsAPortal) {
  for (const char* action : {"Back", "", "home "}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(answer("carrier_nav", {{"action", action}}),
              (fw::Json{{"ok", false}, {"reason", "unknown action"}}));
  }
  EXPECT_EQ(answer("carrier_nav", {{"action", "back"}}),
            (fw::Json{{"ok", false}, {"reason", "no portal open"}}));
  // Refused calls leave no navigation record.
  EXPECT_TRUE(logged("carrier-nav").empty());
  EXPECT_FALSE(call("carrier_nav", {{"action", 3}}).ok())
      << "a non-text action is the bridge's error";
}

// No tab was chosen, so the actions go to the portal, and the answer says so in `tab`.
TEST_F(CarrierNavTest, BackForwardAndReloadActOnTheTabOnShow) {
  auto view = open_at("amer", "");
  const auto pages = view->page_generation();
  EXPECT_EQ(answer("carrier_nav", {{"action", "back"}}),
            (fw::Json{{"action", "back"}, {"carrier", "amer"}, {"ok", true}, {"tab", "portal"}}));
  answer("carrier_nav", {{"action", "forward"}});
  // Back and forward run as scripts inside the page, while reload is a real page load and shows in
  // the page generation instead.
  EXPECT_EQ(view->evals(),
            (std::vector<std::string>{"window.history.back()", "window.history.forward()"}));
  answer("carrier_nav", {{"action", "reload"}});
  EXPECT_GT(view->page_generation(), pages);
  // "signin" is only F&G's: issued, yet nothing moves.
  const std::string before = view->url();
  EXPECT_EQ(answer("carrier_nav", {{"action", "signin"}}),
            (fw::Json{{"action", "signin"}, {"carrier", "amer"}, {"ok", true}, {"tab", "portal"}}));
  EXPECT_EQ(view->url(), before);
  // Zero is the untouched value: for another carrier the sign-in action must not start the
  // recovery period.
  EXPECT_EQ(state().FG_SIGNIN_RECOVERY_UNTIL.load(), 0u);
  EXPECT_EQ(logged("carrier-nav").back(),
            (fw::Json{{"action", "signin"}, {"carrier", "amer"}, {"tab", "portal"}}));
}

// For fg, the address on show decides what home and sign-in do: stay, go to the portal's root, or
// go to the normal home page. Only going to the root sets the recovery deadline.
TEST_F(CarrierNavTest, FgHomeAndSignInStartOverAtTheSalesPortalRoot) {
  const std::string root = "https://portal.fglife-sales.test/";
  const std::string home = "https://portal.fglife-sales.test/Home/Home";
  const std::string signing_in = "https://identity.fglife-sales.test/u/login?state=abc";
  struct Case {
    const char* action;
    std::string at;
    std::string goes_to;  // empty: stays
    // Whether the action must set a new recovery deadline.
    bool arms;
  };
  // Home pressed on a login page, an error page or the root itself starts over at the root,
  // because the home page would not help there. From an ordinary page, or from "/authorize" on the
  // identity host, it goes to the home page. On "/u/login" both actions leave the page alone, so a
  // sign-in under way is not lost.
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
    // One view serves all the cases, so the deadline is reset for each. The value 7 stands out
    // from any new deadline, which shows whether the action wrote to it.
    state().FG_SIGNIN_RECOVERY_UNTIL.store(7);
    (void)view->load(c.at.empty() ? "about:blank" : c.at);
    app_->pump();
    // Read after the load has settled, so a case that stays is compared with the page really on
    // show.
    const std::string before = view->url();
    answer("carrier_nav", {{"action", c.action}});
    EXPECT_EQ(view->url(), c.goes_to.empty() ? before : c.goes_to);
    // The new deadline is two minutes (120,000 ms) ahead of the dock's clock. The clock stands
    // still during the test, so the check can be exact.
    if (c.arms)
      EXPECT_EQ(state().FG_SIGNIN_RECOVERY_UNTIL.load(), dock::dock_now_ms(*app_) + 120'000);
    else
      EXPECT_EQ(state().FG_SIGNIN_RECOVERY_UNTIL.load(), 7u) << "the deadline is left as it was";
  }
}

// With the companion tab on show, home must take that tab to its own start page and not to the
// carrier's portal.
TEST_F(CarrierNavTest, HomeGoesToTheActiveTabsOwnHome) {
  open_at("moo", "");
  ASSERT_EQ(answer("carrier_tab", {{"id", "moo"}, {"tab", "winflex"}})["ok"], true);
  auto winflex = app_->headless_webview("carrier_moo:winflex");
  ASSERT_TRUE(winflex);
  // Taken from the freshly built tab, before it is sent elsewhere, so the test does not repeat the
  // configured address.
  const std::string winflex_home = winflex->url();
  (void)winflex->load("https://winflex.test/somewhere/else");
  app_->pump();
  EXPECT_EQ(answer("carrier_nav", {{"action", "home"}})["tab"], "winflex");
  EXPECT_EQ(winflex->url(), winflex_home);
  // If both tabs had the same home, the check above would pass even when the wrong one was used.
  EXPECT_NE(winflex_home, app_->headless_webview("carrier_moo")->url());
}

// Describes a script in failure messages: which frames it runs in and its first 80 characters,
// enough to recognise it without printing it whole.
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
  // These two texts are taken once for all the passes, so they must not change with the fill-test
  // mode.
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
  // Five carriers, two tabs and two modes make 20 passes, each with an application of its own.
  for (const auto& carrier : carriers)
    for (std::string_view tab : {"portal", "doc"})
      for (bool fill_test : {false, true}) {
        SCOPED_TRACE(std::string(carrier.id) + "/" + std::string(tab) +
                     (fill_test ? " fill test" : ""));
        // The mode is set before the application is built, and unset explicitly in the other
        // passes, so no pass inherits it from the one before.
        if (fill_test)
          env_->set("ZAV_FILL_TEST_URL", "http://127.0.0.1:3000/fill");
        else
          env_->unset("ZAV_FILL_TEST_URL");
        make_app();
        // The bridge's own text reads the fill-test mode too.
        const std::string bridge = cockpit_link::chrome_bridge_script();
        ASSERT_TRUE(
            dock::ensure_tab(*app_, std::string(carrier.id), std::string(tab), std::nullopt));
        auto view = app_->headless_webview(dock::dock_tab_label(carrier.id, tab));
        ASSERT_TRUE(view);
        const auto& scripts = view->options().init_scripts;
        // Three scripts for the top frame, three more for every frame and 22 loaders make 28. The
        // index ranges below rest on this count, so adding a script means moving them too.
        ASSERT_EQ(scripts.size(), 28u);
        for (size_t i = 0; i < 3; ++i)
          EXPECT_FALSE(scripts[i].all_frames) << i << ": " << written(scripts[i]);
        for (size_t i = 3; i < 28; ++i)
          EXPECT_TRUE(scripts[i].all_frames) << i << ": " << written(scripts[i]);
        EXPECT_EQ(scripts[0].source, dock::reporter_script()) << written(scripts[0]);
        EXPECT_EQ(scripts[1].source, input::pin_relay_script()) << written(scripts[1]);
        EXPECT_EQ(scripts[2].source, "try{if(window.top===window)window.__ZAV_DOCK_TAB=\"" +
                                         std::string(tab) + "\";}catch(e){}");
        // The bridge is searched for and not compared whole, because the script around it adds a
        // guard. The next two scripts are checked in the same way.
        EXPECT_NE(scripts[3].source.find(bridge), std::string::npos) << written(scripts[3]);
        EXPECT_EQ(scripts[3].source.find("^localhost$") != std::string::npos, fill_test)
            << "the bridge's guard takes the local hosts in the fill test only";
        EXPECT_NE(scripts[4].source.find(neutralizer), std::string::npos) << written(scripts[4]);
        EXPECT_NE(scripts[5].source.find(window_fix), std::string::npos) << written(scripts[5]);
        const std::string names_carrier = "var CARRIER = \"" + std::string(carrier.name) + "\";";
        const std::string relay = std::string("\"loopback\":") + (fill_test ? "true" : "false");
        for (size_t i = 6; i < 28; ++i) {
          // Numbers the loaders from 1 to 22: script 6 is loader 1 and script 27 is loader 22.
          SCOPED_TRACE("loader " + std::to_string(i - 5));
          const std::string& text = scripts[i].source;
          EXPECT_NE(text.find("var HOST_PATTERN = "), std::string::npos) << written(scripts[i]);
          EXPECT_NE(text.find(names_carrier), std::string::npos);
          EXPECT_NE(text.find(relay), std::string::npos);
        }
        // Ends this pass's application before the next pass builds another.
        app_->exit(0);
      }
}

}  // namespace
}  // namespace dock_test
