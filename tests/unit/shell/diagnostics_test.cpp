// The diagnostic threads: the throttle probe's phases, the geometry dump and
// the carrier-open simulation.

#include "shell/diagnostics.h"
#include "core_fixture.h"

namespace shell_core_test {
namespace {

class DiagnosticsTest : public CoreTest {};

TEST_F(DiagnosticsTest, TheThrottleProbeShowsAndHidesInTwelveSecondPhases) {
  make_app();
  fw::ManualClock clock;
  // The probe runs on its own thread against a clock that moves only when the test advances it. A
  // higher sleep count means that the probe has finished a phase and is waiting for the next.
  Worker t([this, &clock] { shell::run_throttle_probe(app_, clock); });
  auto phases = [&] { return data_of("clock-phase").size(); };
  // The probe must already be asleep before time moves, or the advance might not count towards its
  // wait.
  ASSERT_TRUE(clock.wait_sleeps(1));
  clock.advance(5999ms);
  app_->pump();
  EXPECT_EQ(phases(), 0u) << "6 s before the first phase";
  {
    // The braces release the lock before the clock moves, because the probe's phase changes this
    // same state.
    auto d = dock::state(*app_).DOCK.lock();
    // A placement is put in so that the shown phase can be seen to clear it.
    d->placement = fw::Rect{1, 2, 3, 4};
  }
  // Completes the 6 s: 5999 ms and 1 ms.
  clock.advance(1ms);
  ASSERT_TRUE(app_->pump_until([&] { return clock.sleeps() >= 2; }, 3s));
  EXPECT_EQ(data_of("clock-phase").at(0), (fw::Json{{"mode", "parked"}, {"visible", true}}));
  {
    auto d = dock::state(*app_).DOCK.lock();
    EXPECT_TRUE(d->visible);
    EXPECT_FALSE(d->placement) << "a shown phase takes the default rectangle";
    d->placement = fw::Rect{5, 6, 7, 8};  // the cockpit places the dock meanwhile
  }
  clock.advance(12000ms);
  ASSERT_TRUE(app_->pump_until([&] { return clock.sleeps() >= 3; }, 3s));
  EXPECT_EQ(data_of("clock-phase").at(1), (fw::Json{{"mode", "parked"}, {"visible", false}}));
  {
    auto d = dock::state(*app_).DOCK.lock();
    EXPECT_FALSE(d->visible);
    EXPECT_EQ(d->placement, (fw::Rect{5, 6, 7, 8})) << "a hidden phase keeps the placement";
  }
  // Changed while the probe runs: the mode is read anew for a phase, not once at the start.
  env_->set("ZAV_CARRIER_HIDE", "legacy");
  clock.advance(12000ms);
  ASSERT_TRUE(app_->pump_until([&] { return clock.sleeps() >= 4; }, 3s));
  EXPECT_EQ(data_of("clock-phase").at(2), (fw::Json{{"mode", "legacy-hide"}, {"visible", true}}));
  EXPECT_FALSE(dock::state(*app_).DOCK.lock()->placement);
  // Each phase re-lays out.
  EXPECT_EQ(geometry().size(), 3u);
  // The loop is ended first, so the probe finds it ended when the advance wakes it, and the join
  // does not have to wait for its time limit.
  app_->exit(0);
  clock.advance(12000ms);
  t.join();
}

TEST_F(DiagnosticsTest, OnlyTheExactWordLegacyNamesTheLegacyMode) {
  make_app();
  // The word is matched by case and without trimming, unlike the zoom setting, which is trimmed.
  for (const char* v : {"Legacy", "legacy ", ""}) {
    SCOPED_TRACE(v);
    env_->set("ZAV_CARRIER_HIDE", v);
    fw::ManualClock clock;
    Worker t([this, &clock] { shell::run_throttle_probe(app_, clock); });
    ASSERT_TRUE(clock.wait_sleeps(1));
    // The rounds share one log, so the new phase is found at the count taken before it.
    const auto before = data_of("clock-phase").size();
    clock.advance(6000ms);
    ASSERT_TRUE(app_->pump_until([&] { return clock.sleeps() >= 2; }, 3s));
    EXPECT_EQ(data_of("clock-phase").at(before)["mode"], "parked");
    // End this probe: once the loop has ended it stops at its next wake.
    app_->exit(0);
    clock.advance(12000ms);
    t.join();
    // The last application has ended its loop, so the next probe needs a new one. The test's
    // folders and their log stay.
    make_app();
  }
}

TEST(SimulatedPlacement, IsComputedInCockpitPixels) {
  struct Case {
    double w, h, z;
    bool overshoot;
    fw::Rect want;
  };
  // The rows fit this arithmetic: x is 36% of the width, w the rest less 24, h the height less
  // 202. For 1600x1000 that gives 576, 1000 and 798. Overshoot moves x to 110% of the width, 1760,
  // past the right edge. A zoom of 2 halves each number. In the small windows 98 high and 168 wide
  // are both raised to 200.
  const Case cases[] = {
      {1600, 1000, 1.0, false, {576, 150, 1000, 798}},
      {1600, 1000, 1.0, true, {1760, 150, 1000, 798}},
      {1600, 1000, 2.0, false, {288, 75, 500, 399}},
      {500, 300, 1.0, false, {180, 150, 296, 200}},
      {300, 300, 1.0, false, {108, 150, 200, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.w << "x" << c.h << " z=" << c.z << " overshoot=" << c.overshoot);
    auto r = shell::simulated_placement(c.w, c.h, c.z, c.overshoot);
    EXPECT_DOUBLE_EQ(r.x, c.want.x);
    EXPECT_DOUBLE_EQ(r.y, c.want.y);
    EXPECT_DOUBLE_EQ(r.w, c.want.w);
    EXPECT_DOUBLE_EQ(r.h, c.want.h);
  }
}

TEST_F(DiagnosticsTest, TheSimulationZoomsTheCockpitAndCarrierViewsOnly) {
  auto& app = make_app();
  add_view("carrier_fg");
  add_view("carrier_moo:winflex");
  // A label with a colon part counts as a carrier view too; the standin label below does not.
  add_view("standin-fg-1");
  shell::simulate_carrier_open(app, 1.25, false);
  for (const char* l : {"cockpit", "carrier_fg", "carrier_moo:winflex"})
    EXPECT_DOUBLE_EQ(app.webview(l)->zoom(), 1.25) << l;
  EXPECT_DOUBLE_EQ(app.webview("standin-fg-1")->zoom(), 1.0);
  EXPECT_EQ(dock::sim_zoom(*app_), 1.25);
  EXPECT_DOUBLE_EQ(dock::placement_zoom(*app_), 1.25)
      << "the layout converts with the simulated zoom";
}

// The simulated rectangle is asked in the cockpit's CSS pixels: with the
// desktop's text scaled it still lands where the simulation means it.
TEST_F(DiagnosticsTest, TheSimulatedPlacementCountsTheCockpitsTextScale) {
  auto& app = make_app();
  // Together with the zoom, one CSS pixel of the cockpit covers 1.25 x 1.5 = 1.875 window pixels.
  app.headless_webview("cockpit")->set_text_scale(1.5);
  shell::simulate_carrier_open(app, 1.25, false);
  auto inner = app.window("main")->inner_size();
  ASSERT_TRUE(inner);
  // Asked at zoom 1, so this is the rectangle in window pixels. At a width of 1600 its x is 576,
  // and the stored placement should hold 576 / 1.875 = 307.2.
  const fw::Rect meant = shell::simulated_placement(inner->w, inner->h, 1.0, false);
  auto placed = dock::dock_view(app).placement;
  ASSERT_TRUE(placed);
  EXPECT_DOUBLE_EQ(placed->x * 1.875, meant.x);
  EXPECT_DOUBLE_EQ(placed->y * 1.875, meant.y);
  EXPECT_DOUBLE_EQ(placed->w * 1.875, meant.w);
}

TEST_F(DiagnosticsTest, TheSimulationZoomIsReadTrimmedAndScreened) {
  struct Case {
    std::optional<std::string> value;
    double z;
  };
  // A number outside the accepted range falls back to 1.0 and is not moved to the nearest limit:
  // "7" and "0.1" both give 1.0.
  const Case cases[] = {{" 1.25 ", 1.25}, {"abc", 1.0}, {std::nullopt, 1.0},
                        {"7", 1.0},       {"0.1", 1.0}, {"2", 2.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (c.value)
      env_->set("ZAV_SIM_ZOOM", *c.value);
    else
      env_->unset("ZAV_SIM_ZOOM");
    EXPECT_DOUBLE_EQ(shell::simulation_zoom(), c.z);
  }
}

TEST_F(DiagnosticsTest, TheDumpPrintsSizesPositionsAndScrubbedAddresses) {
  auto& app = make_app();
  fw::WebviewOptions o;
  o.label = "carrier_nationallife";
  o.url = "https://agent.nl.test/home?token=abc&x=1";
  o.bounds = {800, 150, 776, 798};
  ASSERT_TRUE(app.window("main")->add_webview(std::move(o)));
  app.pump();
  std::ostringstream out;
  shell::dump_geometry(app, out);
  // The whole text is compared, so order and spacing count as well. The cockpit is 972 high
  // because it starts 28 below the top of a 1000 high window. Only the token's value is scrubbed;
  // x=1 stays readable.
  EXPECT_EQ(out.str(),
            "[geo] window outer=1600x1000 inner=1600x1000\n"
            "[geo] cockpit  pos=0,28 size=1600x972\n"
            "[url] cockpit  " +
                fw::local_url("connecting.html") +
                "\n"
                "[geo] carrier_nationallife pos=800,150 size=776x798\n"
                "[url] carrier_nationallife https://agent.nl.test/home?token=[scrubbed]&x=1\n");
}

TEST_F(DiagnosticsTest, TheDumpPrintsNothingWithoutMain) {
  // Wires the subsystems but creates no window, so the dump has to cope with a missing main.
  auto& app = bare_app();
  std::ostringstream out;
  shell::dump_geometry(app, out);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace shell_core_test
