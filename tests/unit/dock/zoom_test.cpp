// The zoom ladder, its file, the broadcast to the cockpit and the layout
// that follows it.
#include "dock_fixture.h"

namespace dock_test {
namespace {

// Exercises zoom changes from the bare target calculation to their effects in an app. A step
// starts from the factor in the zoom-level file, writes the new one back, sets it on the webviews,
// sends a script to the cockpit and moves the carrier view with it. The tests without a fixture
// call plain functions; the fixture's tests work on a private data folder and, where views matter,
// on a headless app. Since the file carries the state from one step to the next, rewriting it
// between calls decides where the next step starts.
class DockZoomTest : public DockTest {};

TEST(ZoomLadder, StepsFromTheNearestStopAndStopsAtTheEnds) {
  struct Case {
    double from;
    std::int32_t delta;
    double to;
  };
  // A factor between stops is first taken to the nearest one, then moved: 1.23 goes up to 1.3, and
  // 1.05 counts as 1.0, so one step up gives 1.1. A delta of 0 still snaps, 1.004 to 1.0. The
  // INT32 extremes must end at 1.5 and 0.8, so adding the delta to a position may not overflow.
  const Case cases[] = {
      {1.0, 1, 1.1},  {1.5, 1, 1.5},  {0.8, -3, 0.8},  {1.0, 100, 1.5},       {1.0, -100, 0.8},
      {1.23, 1, 1.3}, {1.05, 1, 1.1}, {1.004, 0, 1.0}, {1.0, INT32_MAX, 1.5}, {1.0, INT32_MIN, 0.8},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(dock::zoom_step_target(c.from, c.delta), c.to) << c.from << " " << c.delta;
  EXPECT_EQ(dock::zoom_broadcast_script(1.1),
            "window.__zavZoomFactor=1.1;window.dispatchEvent(new "
            "CustomEvent('zav-zoom-change',{detail:1.1}));");
  EXPECT_EQ(dock::zoom_text(1.0), "1");
}

TEST_F(DockZoomTest, TheFileIsReadTrimmedAndLimitedAndAnythingElseIsTheDefault) {
  struct Case {
    std::optional<std::string> text;
    double zoom;
  };
  // Numbers outside the ladder are clamped, 3 to 1.5 and 0.1 to 0.8, but "inf" gives the default
  // and not the top stop. "1.2.3" begins with a good number, yet the rest of the text makes all of
  // it unusable.
  const Case cases[] = {{std::nullopt, 1.0}, {" 1.2\n", 1.2}, {"3", 1.5},    {"0.1", 0.8},
                        {"inf", 1.0},        {"nan", 1.0},    {"-inf", 1.0}, {"1,2", 1.0},
                        {"", 1.0},           {"1.2.3", 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(no file)"));
    fs::remove(data_dir() / "zoom-level");
    if (c.text) write_text(data_dir() / "zoom-level", *c.text);
    EXPECT_DOUBLE_EQ(dock::load_saved_zoom(), c.zoom);
  }
  // The file still holds the last case's text, so finding it unchanged shows that nothing was
  // written.
  dock::save_zoom(std::numeric_limits<double>::infinity());
  EXPECT_EQ(slurp(data_dir() / "zoom-level"), "1.2.3") << "a non-finite factor is refused";
  dock::save_zoom(1.0);
  EXPECT_EQ(slurp(data_dir() / "zoom-level"), "1");
  test_support::forget_app_data_folder(*env_);
  dock::save_zoom(1.3);
  EXPECT_DOUBLE_EQ(dock::load_saved_zoom(), 1.0);
}

TEST_F(DockZoomTest, TheSimulatedZoomIsReadOnceFromTheEnvironment) {
  struct Case {
    const char* value;
    std::optional<double> zoom;
  };
  // Values out of range are dropped here, not clamped as the file's are.
  for (const Case& c : {Case{" 1.25 ", 1.25}, Case{"0.2", std::nullopt}, Case{"5", std::nullopt},
                        Case{"x", std::nullopt}, Case{"", std::nullopt}}) {
    SCOPED_TRACE(c.value);
    env_->set("ZAV_SIM_ZOOM", c.value);
    // A new object per case, so that no earlier reading can answer for this one.
    dock::SimZoom fresh;
    EXPECT_EQ(fresh.get(), c.zoom);
  }
}

TEST_F(DockZoomTest, AStepIsSavedAppliedAndAnnouncedAndThePlacementFollows) {
  make_app(1200, 800);
  add_view("carrier_fg");
  {
    // The braces release the dock's lock before step_zoom runs, which needs the same state to
    // place the view.
    auto d = state().DOCK.lock();
    d->active = "fg";
    d->visible = true;
    d->placement = fw::Rect{100, 50, 400, 300};
  }
  dock::step_zoom(*app_, 1, "menu-or-keys");
  app_->pump();
  EXPECT_EQ(logged("zoom-step"),
            (std::vector<fw::Json>{{{"from", 1.0}, {"source", "menu-or-keys"}, {"to", 1.1}}}));
  EXPECT_EQ(slurp(data_dir() / "zoom-level"), "1.1");
  EXPECT_DOUBLE_EQ(app_->webview("cockpit")->zoom(), 1.1);
  EXPECT_DOUBLE_EQ(app_->webview("carrier_fg")->zoom(), 1.1);
  auto evals = app_->evals("cockpit");
  ASSERT_FALSE(evals.empty());
  EXPECT_EQ(evals.back(), dock::zoom_broadcast_script(1.1));
  EXPECT_TRUE(app_->evals("carrier_fg").empty()) << "the dock tabs get no script";
  EXPECT_EQ(logged("zoom-applied"), (std::vector<fw::Json>{{{"factor", 1.1}}}));
  // The placement is multiplied by the new factor: 100 gives 110, 400 gives 440 and 300 gives 330.
  // The top edge is 50 * 1.1 = 55 plus 28, which makes 83.
  const fw::Rect b = bounds_of("carrier_fg");
  EXPECT_DOUBLE_EQ(b.x, 110);
  EXPECT_DOUBLE_EQ(b.y, 83);
  EXPECT_DOUBLE_EQ(b.w, 440);
  EXPECT_DOUBLE_EQ(b.h, 330);

  // At the top of the ladder everything happens again.
  write_text(data_dir() / "zoom-level", "1.5");
  dock::step_zoom(*app_, 1, "hud");
  EXPECT_EQ(logged("zoom-step").back(), (fw::Json{{"from", 1.5}, {"source", "hud"}, {"to", 1.5}}));
  EXPECT_EQ(logged("zoom-applied").size(), 2u);

  // A simulated zoom moves the placement, not the step.
  dock::set_sim_zoom(app(), 1.25);
  // The step goes from the saved 1.5 to 1.4 and the view gets 1.4, but its left edge is 100 * 1.25
  // = 125, not 140.
  dock::step_zoom(*app_, -1, "hud");
  EXPECT_EQ(logged("zoom-step").back()["from"], 1.5);
  EXPECT_DOUBLE_EQ(app_->webview("carrier_fg")->zoom(), 1.4);
  EXPECT_DOUBLE_EQ(bounds_of("carrier_fg").x, 125);
  EXPECT_DOUBLE_EQ(dock::placement_zoom(app()), 1.25);
}

TEST_F(DockZoomTest, WithoutTheMainWindowOnlyTheStepIsLogged) {
  fw::AppSpec s;
  // The app has no window at all. The step starts from the default 1.0, so 0.9 is saved even
  // though there is no view to apply it to.
  app_ = fw::HeadlessApp::create(s);
  dock::step_zoom(*app_, -1, "menu-or-keys");
  EXPECT_EQ(logged("zoom-step").size(), 1u);
  EXPECT_EQ(slurp(data_dir() / "zoom-level"), "0.9");
  EXPECT_TRUE(logged("zoom-applied").empty());
}

TEST(ZoomHud, IsHeldInTheExecutableAndBuildsOncePerDocument) {
  const std::string hud = dock::zoom_hud_script();
  ASSERT_FALSE(hud.empty());
  // The parts are only searched for as text; the script is not run. The event name and the window
  // variable are the ones zoom_broadcast_script writes, so a rename has to reach both scripts.
  for (const char* part :
       {"__zav_zhud", "__zav_zhud_css",
        "html.carrier-open #__zav_zhud{right:auto!important;left:14px!important}", "get_zoom_level",
        "adjust_zoom", "zav-zoom-change", "__zavZoomFactor", "6000", "+0 brings it back to 100%.",
        "+0 lo regresa al 100%."})
    EXPECT_NE(hud.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace dock_test
