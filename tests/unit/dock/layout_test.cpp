// The layout numbers: the cockpit below the title strip, the shown tab in
// the asked or default rectangle kept inside the window, every other dock
// webview parked beyond the right edge; and the audit's escape record.
#include "dock_fixture.h"

namespace dock_test {
namespace {

// Each test builds an app, adds views by label, writes the dock's wanted state and then tiles, and
// the bounds, log records and state marks that result are compared. The state alone moves nothing,
// so the tile call has to follow each change whose effect is checked.
class LayoutTest : public DockTest {
 protected:
  // Writes the three dock fields under one lock, which is let go on return, before tile() needs
  // the same state. A nullopt placement asks for the default rectangle.
  void show(const std::string& active, std::optional<fw::Rect> placement, bool visible = true) {
    auto d = state().DOCK.lock();
    d->active = active;
    d->visible = visible;
    d->placement = placement;
  }
  // The size is handed in rather than read from the window, so a test can lay out a 150 point wide
  // room in an app made 1000 wide.
  void tile(double w, double h) { dock::tile(*app_, *app_->window("main"), w, h); }
};

// The default asks for 576 × 578 at y 124, but 700 - 124 leaves 576 points, so two points of
// height are cut and the clamp mark is set. The cockpit starts under the 28 point strip and gets
// 700 - 28 = 672.
TEST_F(LayoutTest, TheDefaultRectangleIsClampedToTheRoomBelowIt) {
  make_app(1000, 700);
  add_view("carrier_fg");
  show("fg", std::nullopt);
  tile(1000, 700);
  EXPECT_EQ(bounds_of("carrier_fg"), (fw::Rect{400, 124, 576, 576}));
  EXPECT_EQ(bounds_of("cockpit"), (fw::Rect{0, 28, 1000, 672}));
  EXPECT_TRUE(state().LAST_PLACE_CLAMPED.load());
  auto clamped = logged("placement-clamped");
  ASSERT_EQ(clamped.size(), 1u);
  EXPECT_EQ(clamped[0], (fw::Json{{"asked", {400.0, 124.0, 576.0, 578.0}},
                                  {"carrier", "fg"},
                                  {"gave", {400.0, 124.0, 576.0, 576.0}},
                                  {"placement_zoom", 1.0},
                                  {"window", {1000.0, 700.0}}}));
  // Comparing values does not show how a number is written, so the dumped text is searched as
  // well.
  EXPECT_NE(fw::dump_json(clamped[0]).find("124.0"), std::string::npos)
      << "whole numbers keep their fraction";
}

// Position and size are both multiplied by the zoom, and the strip is added afterwards unscaled: x
// is 100 × 1.2 = 120, y is 28 + 50 × 1.2 = 88. The scaled rectangle fits, so nothing counts as
// clamped.
TEST_F(LayoutTest, ThePlacementIsReadInTheCockpitsZoom) {
  make_app(1200, 800);
  add_view("carrier_fg");
  dock::set_sim_zoom(app(), 1.2);
  show("fg", fw::Rect{100, 50, 400, 300});
  tile(1200, 800);
  const fw::Rect b = bounds_of("carrier_fg");
  EXPECT_DOUBLE_EQ(b.x, 120);
  EXPECT_DOUBLE_EQ(b.y, 88);
  EXPECT_DOUBLE_EQ(b.w, 480);
  EXPECT_DOUBLE_EQ(b.h, 360);
  EXPECT_FALSE(state().LAST_PLACE_CLAMPED.load());
  EXPECT_TRUE(logged("placement-clamped").empty());
}

// The rectangle is in the cockpit's own CSS pixels: the engine's scale for
// the desktop's text size counts with the zoom, the portal's own does not.
TEST_F(LayoutTest, ThePlacementCountsTheCockpitsTextScale) {
  struct Case {
    const char* name;
    double zoom, cockpit_text, portal_text;
    fw::Rect gave;
  };
  // The factor is zoom × cockpit text scale. In the second row 1.25 × 1.5 = 1.875, so x is 187.5
  // and y is 28 + 93.75 = 121.75. In the third row the height would be 150, but the least height
  // of 160 is given instead.
  const Case cases[] = {
      {"large text", 1.0, 1.5, 1.5, {150, 103, 600, 450}},
      {"large text and a zoom", 1.25, 1.5, 1.0, {187.5, 121.75, 750, 562.5}},
      {"small text on a 2x desktop", 1.0, 0.5, 0.5, {50, 53, 200, 160}},
      {"only the portal's", 1.0, 1.0, 1.5, {100, 78, 400, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_app(1200, 800);
    add_view("carrier_fg");
    app_->headless_webview("cockpit")->set_text_scale(c.cockpit_text);
    app_->headless_webview("carrier_fg")->set_text_scale(c.portal_text);
    dock::set_sim_zoom(app(), c.zoom);
    show("fg", fw::Rect{100, 50, 400, 300});
    tile(1200, 800);
    EXPECT_EQ(bounds_of("carrier_fg"), c.gave);
  }
}

TEST_F(LayoutTest, PlacementsAreFittedIntoTheWindow) {
  struct Case {
    const char* name;
    double w, h;
    fw::Rect asked;
    fw::Rect gave;
    bool clamped;
  };
  // Sizes have a floor of 200 × 160 that wins over the window: a room 150 wide still gives 200.
  // Too far down, y would be 28 + 650 = 678, so the tab moves up to 700 - 160 = 540. A shift of
  // 0.3 is corrected without counting as a clamp.
  const Case cases[] = {
      {"left of the window", 1000, 700, {-10, 10, 300, 300}, {0, 38, 300, 300}, true},
      {"a third of a point left", 1000, 700, {-0.3, 10, 300, 300}, {0, 38, 300, 300}, false},
      {"a narrow window", 150, 700, {0, 10, 300, 300}, {0, 38, 200, 300}, true},
      {"a low window", 1000, 150, {0, 0, 300, 300}, {0, 28, 300, 160}, true},
      {"too far down", 1000, 700, {10, 650, 300, 300}, {10, 540, 300, 160}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_app(1000, 700);  // a new application: the clamp mark starts clear
    add_view("carrier_fg");
    show("fg", c.asked);
    tile(c.w, c.h);
    EXPECT_EQ(bounds_of("carrier_fg"), c.gave);
    EXPECT_EQ(state().LAST_PLACE_CLAMPED.load(), c.clamped);
  }
}

TEST_F(LayoutTest, AClampedPlacementIsLoggedOnceUntilOneFits) {
  make_app(1000, 700);
  add_view("carrier_fg");
  show("fg", fw::Rect{-50, 0, 300, 300});
  tile(1000, 700);
  // The same clamp a second time adds no record.
  tile(1000, 700);
  EXPECT_EQ(logged("placement-clamped").size(), 1u);
  // A placement that fits re-arms the log, so the same bad rectangle is recorded again below.
  show("fg", fw::Rect{10, 10, 300, 300});
  tile(1000, 700);
  show("fg", fw::Rect{-50, 0, 300, 300});
  tile(1000, 700);
  EXPECT_EQ(logged("placement-clamped").size(), 2u);
}

// Parked views stand 32 points past the right edge at the strip's height, here 1000 + 32 = 1032.
// The size is kept because a page would otherwise be laid out anew for a size it never had on
// screen.
TEST_F(LayoutTest, EveryOtherDockViewIsParkedWithItsLastShownSize) {
  make_app(1000, 700);
  add_view("carrier_fg");
  add_view("carrier_fg:doc");
  add_view("carrier_moo");
  add_view("standin-fg-1", "about:blank", {5, 5, 1, 1});
  show("fg", fw::Rect{10, 10, 300, 200});
  tile(1000, 700);
  EXPECT_EQ(bounds_of("carrier_fg"), (fw::Rect{10, 38, 300, 200}));
  EXPECT_EQ(bounds_of("carrier_moo"), (fw::Rect{1032, 28, 576, 578}))
      << "never shown: the default size";
  EXPECT_EQ(bounds_of("standin-fg-1"), (fw::Rect{5, 5, 1, 1})) << "not a carrier label: left alone";

  // The dock goes away: the active tab parks too, with the size it had.
  state().DOCK.lock()->visible = false;
  tile(1000, 700);
  EXPECT_EQ(bounds_of("carrier_fg"), (fw::Rect{1032, 28, 300, 200}));
  for (const char* label : {"carrier_fg", "carrier_fg:doc", "carrier_moo"})
    EXPECT_TRUE(app_->webview(label)->visible())
        << label << " is parked, not hidden: its page keeps running";

  // In this mode the view is hidden and its bounds stay untouched, so x remains 1032 although the
  // room is now 800 wide.
  env_->set("ZAV_CARRIER_HIDE", "legacy");
  tile(800, 600);
  EXPECT_FALSE(app_->webview("carrier_fg")->visible());
  EXPECT_EQ(bounds_of("carrier_fg"), (fw::Rect{1032, 28, 300, 200})) << "hidden where it was";
  // The value is matched by case, so this spelling gives ordinary parking again, at 800 + 32 =
  // 832.
  env_->set("ZAV_CARRIER_HIDE", "Legacy");
  tile(800, 600);
  EXPECT_TRUE(app_->webview("carrier_fg")->visible());
  EXPECT_EQ(bounds_of("carrier_fg"), (fw::Rect{832, 28, 300, 200}));
}

// Two room sizes are tried because the box follows the room: 1000 gives 760 and 400 gives 200.
TEST_F(LayoutTest, TheFixedBoxSwitchNarrowsTheCockpit) {
  make_app(1000, 700);
  env_->set("SIMULATE_COCKPIT_FIXED_BOX", "1");
  tile(1000, 700);
  EXPECT_EQ(bounds_of("cockpit").w, 760);
  tile(400, 700);
  EXPECT_EQ(bounds_of("cockpit").w, 200);
}

TEST_F(LayoutTest, RetileUsesTheRealSizeAndLogsAnEscapeOnce) {
  make_app(1000, 700);
  // The geometry log is the shell's: a fake hears what the dock asks of it.
  std::vector<std::string> geometry_records;
  auto neighbours = dock::Neighbours::for_tests();
  // The fake writes into a local vector by reference, so the vector must be alive whenever a
  // retile runs.
  neighbours.geometry_log = [&](fw::App&, fw::Window& window, std::string_view why) {
    geometry_records.push_back(window.label() + " " + std::string(why));
  };
  ASSERT_TRUE(dock::install_neighbours(*app_, std::move(neighbours)));
  app_->headless_window("main")->set_scale_factor(2);
  add_view("carrier_fg");
  add_view("rogue_fg");
  show("fg", std::nullopt, false);
  // No size is passed here; retile finds it itself. Were the width taken in physical pixels at
  // scale 2, the parked x would lie far beyond 1032.
  dock::retile(*app_);
  // 1000 × 700 logical at scale 2: the parked place is 1032.
  EXPECT_EQ(bounds_of("carrier_fg").x, 1032);
  ASSERT_EQ(logged("dock-registry-escape").size(), 1u);
  EXPECT_EQ(logged("dock-registry-escape")[0]["strangers"], fw::Json::array({"rogue_fg"}));
  // The audit remembers the last escape it logged, and an unchanged list of strangers stays quiet,
  // while the geometry record is written regardless.
  dock::retile(*app_);
  EXPECT_EQ(logged("dock-registry-escape").size(), 1u) << "the same escape is not logged again";
  EXPECT_EQ(geometry_records, (std::vector<std::string>{"main retile", "main retile"}))
      << "each retile writes a geometry record";

  (void)app_->headless_webview("rogue_fg")->close();
  dock::retile(*app_);
  EXPECT_EQ(*state().LAST_DOCK_AUDIT.lock(), std::nullopt) << "a clean audit forgets the escape";
  // The label is the same as before, yet it is logged again because the audit in between forgot
  // it.
  add_view("rogue_fg");
  dock::retile(*app_);
  EXPECT_EQ(logged("dock-registry-escape").size(), 2u);
}

// No tile runs before the audit, so the views are still where they were added. The dock is hidden,
// which means that even the active tab should be parked and counts as unparked. A label with the
// carrier prefix whose id is not in the registry is listed as unknown too.
TEST_F(LayoutTest, TheAuditFindsViewsOnScreenThatShouldBeParked) {
  make_app(1000, 700);
  add_view("carrier_fg", "about:blank", {10, 40, 100, 100});
  add_view("carrier_zz");
  show("fg", std::nullopt, false);
  const fw::Json audit = dock::dock_audit_value(*app_, *app_->window("main"));
  EXPECT_EQ(audit["ok"], false);
  EXPECT_EQ(audit["unparked"], fw::Json::array({"carrier_fg", "carrier_zz"}));
  EXPECT_EQ(audit["unknown_carriers"], fw::Json::array({"carrier_zz"}));
  EXPECT_EQ(audit["inner_w"], 1000.0);
  EXPECT_EQ(audit["active_label"], "carrier_fg");
  EXPECT_EQ(audit["registry"], fw::Json::array({"nationallife", "moo", "fg", "amer", "ib"}));
}

TEST_F(LayoutTest, ThePopNetPlacesOnlyWhenTheCockpitSaidNothing) {
  EXPECT_TRUE(dock::pop_net_should_place(false, 3, 3));
  EXPECT_FALSE(dock::pop_net_should_place(false, 3, 4));
  EXPECT_FALSE(dock::pop_net_should_place(true, 3, 3));
  // The switch drops only the comparison of the two numbers: 3 against 4 now places, but a true
  // first argument still prevents it.
  env_->set("SIMULATE_POP_NET_IGNORES_ANSWER", "1");
  EXPECT_TRUE(dock::pop_net_should_place(false, 3, 4));
  EXPECT_FALSE(dock::pop_net_should_place(true, 3, 3));
}

}  // namespace
}  // namespace dock_test
