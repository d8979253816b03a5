// The dock's commands as a page calls them: through the shell's command
// table, with its argument decoding, on the headless backend.
#include "unit/dock/dock_fixture.h"

namespace dock_test {
namespace {

// Calls dock commands by name from a page and then checks what each call left behind: webviews and
// their bounds, the shared dock state, the events sent, the evidence log and the small files in
// the data folder. Each test builds its application with `make_app` before the first call. A
// command can refuse in two ways, and the tests keep them apart: a successful answer whose JSON
// holds `ok` false, or a failed call whose error text names the bad argument.
class DockCommandsTest : public DockTest {
 protected:
  // Success and value are checked apart, so a command that fails and one that starts to return
  // data both show up here.
  void expect_null(const fw::PendingCall& p) {
    EXPECT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p.value(), fw::Json(nullptr));
  }
};

// The answer is the same null that a real open gives, so only the missing event, the missing
// `dock-active` file and the webview count prove that nothing happened. The one webview left is
// the cockpit.
TEST_F(DockCommandsTest, OpeningAnUnknownCarrierChangesNothing) {
  make_app();
  expect_null(call("carrier_open", {{"id", "zz"}}));
  EXPECT_TRUE(dock_events().empty());
  EXPECT_FALSE(fs::exists(data_dir() / "dock-active"));
  EXPECT_EQ(app_->window("main")->webviews().size(), 1u);
}

// Opening builds the view and remembers the carrier but does not show it: `visible` stays false
// until a page sends `carrier_place`.
TEST_F(DockCommandsTest, OpeningACarrierBuildsItsPortalParkedAndKeepsTheDockHidden) {
  make_app();
  set_home("fg", "https://portal.fglife-sales.test/start");
  expect_null(call("carrier_open", {{"id", "fg"}}));
  auto view = app_->headless_webview("carrier_fg");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->url(), "https://portal.fglife-sales.test/start");
  EXPECT_GE(bounds_of("carrier_fg").x, 1000) << "parked beyond the right edge";
  EXPECT_EQ(slurp(data_dir() / "dock-active"), "fg");
  auto events = dock_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["active"], "fg");
  EXPECT_EQ(events[0].payload["visible"], false);
  // `carrier_open` is not a pop, so the counter stays at 0; `carrier_focus` is the command that
  // raises it.
  EXPECT_EQ(events[0].payload["popSeq"], 0);
  EXPECT_EQ(events[0].payload["live"], fw::Json::array({"fg"}));
  ASSERT_EQ(logged("dock-created").size(), 1u);
  EXPECT_EQ(logged("dock-created")[0]["label"], "carrier_fg");

  // Opening again builds nothing new.
  expect_null(call("carrier_open", {{"id", "fg"}}));
  EXPECT_EQ(logged("dock-created").size(), 1u);
}

// Follows one carrier through place, hide, hide again, place and hide, since what a hide logs
// depends on whether the dock was on show.
TEST_F(DockCommandsTest, PlacingShowsTheActiveTabAndHidingParksIt) {
  make_app();
  expect_null(call("carrier_open", {{"id", "fg"}}));
  expect_null(call("carrier_place", {{"x", 100}, {"y", 50}, {"w", 400}, {"h", 300}}));
  // The page's y of 50 becomes 78 in the window because the cockpit page starts below a title bar
  // 28 points high. The x, width and height pass through unchanged.
  EXPECT_EQ(bounds_of("carrier_fg"), (fw::Rect{100, 78, 400, 300}));
  {
    // The braces end the guard before the next command runs, as the commands work on this same
    // state.
    auto d = state().DOCK.lock();
    EXPECT_TRUE(d->visible);
    EXPECT_EQ(d->place_seq, 1u);
    EXPECT_TRUE(d->placed.contains("fg"));
  }
  // The log keeps the box as the page sent it, with y at 50 and not the 78 of the window.
  EXPECT_EQ(logged("dock-placed"),
            (std::vector<fw::Json>{{{"box", {100.0, 50.0, 400.0, 300.0}}, {"dock", "fg"}}}));

  // A reason of 100 characters is cut to its first 60 in the log. The missing `what` is logged as
  // "unnamed".
  const std::string why(100, 'w');
  expect_null(call("carrier_hide", {{"why", why}}));
  EXPECT_GE(bounds_of("carrier_fg").x, 1000);
  EXPECT_EQ(logged("dock-hidden"),
            (std::vector<fw::Json>{
                {{"dock", "fg"}, {"what", "unnamed"}, {"why", std::string(60, 'w')}}}));
  expect_null(call("carrier_hide", fw::Json::object()));
  EXPECT_EQ(logged("dock-hidden").size(), 1u) << "hiding a hidden dock logs nothing";

  // The dock has to be shown again first, because only hiding a visible dock writes a record. This
  // second record shows the default "unstated" for a missing reason.
  expect_null(call("carrier_place", {{"x", 1}, {"y", 1}, {"w", 300}, {"h", 300}}));
  expect_null(call("carrier_hide", fw::Json::object()));
  EXPECT_EQ(logged("dock-hidden")[1],
            (fw::Json{{"dock", "fg"}, {"what", "unnamed"}, {"why", "unstated"}}));
  // Hiding drops the stored box, so a later layout has no old rectangle to show the tab in.
  EXPECT_FALSE(state().DOCK.lock()->placement);
}

// A tab or carrier that is not known is refused inside a successful answer; only an argument of
// the wrong type makes the call itself fail.
TEST_F(DockCommandsTest, SwitchingTabsTakesOnlyTheCarriersOwnTabs) {
  make_app();
  struct Case {
    const char* name;
    fw::Json args;
    fw::Json answer;
  };
  const Case cases[] = {
      {"an empty tab is the portal",
       {{"id", "fg"}, {"tab", ""}},
       {{"carrier", "fg"}, {"ok", true}, {"tab", "portal"}}},
      {"winflex is moo's alone",
       {{"id", "fg"}, {"tab", "winflex"}},
       {{"ok", false}, {"reason", "no such tab for this carrier"}}},
      {"an unknown carrier",
       {{"id", "zz"}, {"tab", "doc"}},
       {{"ok", false}, {"reason", "unknown carrier"}}},
      {"moo's companion",
       {{"id", "moo"}, {"tab", "winflex"}},
       {{"carrier", "moo"}, {"ok", true}, {"tab", "winflex"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = call("carrier_tab", c.args);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p.value(), c.answer);
  }
  // The companion tab was built and moo became the active carrier without any `carrier_open` for
  // it, so a tab switch also opens its carrier.
  EXPECT_TRUE(app_->webview("carrier_moo:winflex"));
  EXPECT_EQ(state().DOCK.lock()->tab_active.at("moo"), "winflex");
  EXPECT_EQ(state().DOCK.lock()->active, "moo");

  // The number fails in argument decoding, before the command's own checks, and the error names
  // both the key and the command.
  auto bad = call("carrier_tab", {{"id", "fg"}, {"tab", 5}});
  EXPECT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("`tab`"), std::string::npos) << bad.error();
  EXPECT_NE(bad.error().find("carrier_tab"), std::string::npos) << bad.error();
}

// Goes through the three results of a close in turn: nothing open, refused until confirmed, and
// closed with all the carrier's tabs.
TEST_F(DockCommandsTest, ACarrierInFlightClosesOnlyWhenConfirmed) {
  make_app();
  auto p = call("carrier_close", {{"id", "fg"}});
  EXPECT_EQ(
      p.value(),
      (fw::Json{{"closed", false}, {"ok", false}, {"reason", "no portal open for this carrier"}}));

  expect_null(call("carrier_open", {{"id", "fg"}}));
  ASSERT_TRUE(call("carrier_tab", {{"id", "fg"}, {"tab", "doc"}}).ok());
  // This address, recorded for the doc tab, is what makes the close count as in flight. It is
  // written straight into the state; the webview itself is not sent there.
  state().DOCK.lock()->urls["fg:doc"] = "https://app.ipipeline-eapp.test/case/1";

  const fw::Json refused{
      {"closed", false}, {"inFlight", true}, {"needsConfirm", true}, {"ok", false}};
  // Leaving `confirm` out and sending false give the same refusal, and each one is logged, hence
  // two records below.
  EXPECT_EQ(call("carrier_close", {{"id", "fg"}}).value(), refused);
  EXPECT_EQ(call("carrier_close", {{"id", "fg"}, {"confirm", false}}).value(), refused);
  EXPECT_EQ(logged("dock-close-refused").size(), 2u);
  // The text "yes" is not taken as a confirmation: it fails decoding, which is neither a refusal
  // nor a close.
  auto wrong = call("carrier_close", {{"id", "fg"}, {"confirm", "yes"}});
  EXPECT_FALSE(wrong.ok());
  EXPECT_TRUE(app_->webview("carrier_fg")) << "a failed call closes nothing";

  // Two webviews go in this close, yet only one event may follow, so the count is taken just
  // before it.
  const size_t before = dock_events().size();
  EXPECT_EQ(call("carrier_close", {{"id", "fg"}, {"confirm", true}}).value(),
            (fw::Json{{"closed", true}, {"inFlight", true}, {"ok", true}}));
  EXPECT_FALSE(app_->webview("carrier_fg"));
  EXPECT_FALSE(app_->webview("carrier_fg:doc"));
  ASSERT_EQ(dock_events().size(), before + 1);
  EXPECT_EQ(dock_events().back().payload["live"], fw::Json::array());
  // This close leaves no carrier live and `closeSeq` goes to 1. A close that hands the dock to
  // another carrier leaves it at 0, as the tab tests show.
  EXPECT_EQ(dock_events().back().payload["closeSeq"], 1);
  EXPECT_EQ(logged("dock-closed").back(),
            (fw::Json{{"carrier", "fg"}, {"in_flight", true}, {"was_active", true}}));
}

// The target is compared exactly: "carrier" reloads the portal and "relaunch" restarts the
// application, while "Carrier", an empty text and a missing target all reload the cockpit.
TEST_F(DockCommandsTest, ReloadAppPicksItsTargetExactly) {
  make_app();
  expect_null(call("carrier_open", {{"id", "fg"}}));
  auto cockpit = app_->headless_webview("cockpit");
  auto portal = app_->headless_webview("carrier_fg");
  struct Case {
    fw::Json args;
    bool cockpit_reloads;
  };
  const Case cases[] = {{{{"target", "Carrier"}}, true},
                        {fw::Json::object(), true},
                        {{{"target", ""}}, true},
                        {{{"target", "carrier"}}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fw::dump_json(c.args));
    // Both generations are read before each call, so a case also fails when the wrong page reloads
    // beside the right one.
    const auto cockpit_before = cockpit->page_generation();
    const auto portal_before = portal->page_generation();
    expect_null(call("reload_app", c.args));
    EXPECT_EQ(cockpit->page_generation() > cockpit_before, c.cockpit_reloads);
    EXPECT_EQ(portal->page_generation() > portal_before, !c.cockpit_reloads);
  }
  EXPECT_EQ(app_->restarts(), 0);
  expect_null(call("reload_app", {{"target", "relaunch"}}));
  EXPECT_EQ(app_->restarts(), 1);
}

TEST_F(DockCommandsTest, AdjustZoomAnswersTheSavedFactor) {
  make_app();
  // Written after the application is built, so the 1.5 in the answer shows that the command reads
  // the saved file when it is called.
  write_text(data_dir() / "zoom-level", "1.5");
  auto up = call("adjust_zoom", {{"delta", 1}});
  ASSERT_TRUE(up.ok()) << up.error();
  // 1.5 is the upper limit: one step up stays there, yet the call succeeds and logs a step from
  // 1.5 to 1.5.
  EXPECT_EQ(up.value(), 1.5);
  EXPECT_EQ(logged("zoom-step").back(), (fw::Json{{"from", 1.5}, {"source", "hud"}, {"to", 1.5}}));
  // Each step is 0.1, so -2 takes 1.5 down to 1.3.
  auto down = call("adjust_zoom", {{"delta", -2}});
  EXPECT_EQ(down.value(), 1.3);
  // A fraction, an integer above the 32-bit limit of 2147483647 and a text are all refused by
  // decoding, so the saved 1.3 must survive them.
  for (const fw::Json& delta : {fw::Json(1.5), fw::Json(3000000000LL), fw::Json("1")}) {
    SCOPED_TRACE(fw::dump_json(delta));
    auto bad = call("adjust_zoom", {{"delta", delta}});
    EXPECT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("`delta`"), std::string::npos) << bad.error();
  }
  EXPECT_EQ(slurp(data_dir() / "zoom-level"), "1.3") << "failed calls step nothing";
  auto level = call("get_zoom_level", fw::Json::object());
  EXPECT_EQ(level.value(), 1.3);
}

// The array sent as arguments is ignored, since this command takes none. The answer is compared as
// text because the order of the keys is part of what is tested.
TEST_F(DockCommandsTest, DockStateAnswersTheSnapshotInDeclaredOrder) {
  make_app();
  auto p = call("dock_state", fw::Json::array({1, 2}));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p.text(), fw::dump_json(dock::to_json(dock::snapshot(app()))));
  // Before any carrier is opened, the snapshot already names nationallife as active, with the dock
  // hidden and no statuses.
  EXPECT_TRUE(p.text().starts_with(
      R"({"active":"nationallife","visible":false,"statuses":{},"carriers":[)"))
      << p.text();
}

// The arguments say nothing about which tab reports; the label of the calling webview alone files
// the report under "fg:doc".
TEST_F(DockCommandsTest, PageReportsComeFromTheCallingTab) {
  make_app();
  auto missing = call("carrier_page", fw::Json::object());
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("info"), std::string::npos) << missing.error();

  // A tab on a local page, so that the grant-less test app lets it call.
  add_view("carrier_fg:doc", fw::local_url("report.html"));
  // A report that fails to decode must leave no entry behind, which the empty map below checks.
  auto bad = call("carrier_page", {{"info", "page"}}, "carrier_fg:doc");
  EXPECT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("expected struct PageInfo"), std::string::npos) << bad.error();
  EXPECT_TRUE(state().PAGE_REPORTS.lock()->empty());

  auto ok = call("carrier_page",
                 {{"info",
                   {{"href", "https://portal.fglife-sales.test/Docs"},
                    {"title", "Docs"},
                    {"hasPassword", false},
                    {"ready", true},
                    {"pdfUrl", " https://portal.fglife-sales.test/a.pdf "}}}},
                 "carrier_fg:doc");
  expect_null(ok);
  // The report keeps the address without its scheme and in lower case, so "/Docs" becomes "/docs",
  // while the dock's own `urls` entry keeps the address as sent.
  EXPECT_EQ(dock::last_report_for(app(), "fg:doc"),
            (dock::PageReport{"portal.fglife-sales.test/docs", false}));
  // The spaces around the reported address are trimmed before it is stored.
  EXPECT_EQ(state().PAGE_PDF_URLS.lock()->at("fg:doc").url,
            "https://portal.fglife-sales.test/a.pdf");
  EXPECT_TRUE(state().DOCK.lock()->arrived.contains("fg:doc"));
  EXPECT_EQ(state().DOCK.lock()->urls.at("fg:doc"), "https://portal.fglife-sales.test/Docs")
      << "handed to the watch";
  EXPECT_EQ(logged("page"),
            (std::vector<fw::Json>{{{"dock", "fg:doc"},
                                    {"href", "https://portal.fglife-sales.test/Docs"},
                                    {"title", "Docs"}}}));
  EXPECT_EQ(logged("dock-arrived").size(), 1u);
}

TEST_F(DockCommandsTest, TheAuditNeedsTheMainWindow) {
  make_app();
  auto p = call("dock_audit", fw::Json::object());
  EXPECT_EQ(p.value()["ok"], true);
  (void)app_->window("main")->close();
  // Closing `main` takes the cockpit page with it, so a second local page in a window of another
  // name has to make the next call.
  fw::WebviewOptions o;
  o.label = "cockpit2";
  o.url = fw::local_url("x.html");
  auto w = app_->create_window({.label = "other"});
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->add_webview(std::move(o)));
  app_->pump();
  EXPECT_EQ(call("dock_audit", fw::Json::object(), "cockpit2").value(),
            (fw::Json{{"ok", false}, {"reason", "no main window"}}));
}

}  // namespace
}  // namespace dock_test
