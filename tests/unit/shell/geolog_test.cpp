// The geometry log from the window's real geometry, the window-event hook
// that re-lays out and logs, and the second launch.

#include "shell/geolog.h"
#include "cockpit_link/services.h"
#include "core_fixture.h"
#include "support/dock_internals.h"

#include <stdexcept>

namespace shell_core_test {
namespace {

// These tests build the application in memory and reach the geometry log in three ways: by calling
// `shell::geolog`, by emitting window events through the application's hook, and by racing the
// append alone. They then read the records back as JSON lines from `geometry.log` in the test's
// data folder. Window scale, text scale and the dock's registry are set before the call, because a
// record describes the state at that moment. The second-launch tests read a different record,
// `single-instance`, and the state of the main window.
class GeologTest : public CoreTest {};

TEST_F(GeologTest, WritesNothingWithoutAnApplicationDataFolder) {
  auto& app = make_app();
  test_support::forget_app_data_folder(*env_);
  testing::internal::CaptureStderr();
  shell::geolog(app, *app.window("main"), "launch");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing is said";
  // The whole tree is searched, so a log that landed in some other folder under the root would
  // show too. The relative `Library` below would appear if a path were built on an empty base
  // folder.
  for (const auto& entry : fs::recursive_directory_iterator(root_))
    EXPECT_NE(entry.path().filename(), "geometry.log") << entry.path();
  EXPECT_FALSE(fs::exists(fs::path("Library")));
}

// Nothing is asked either: with the dock's registry left half updated, any
// read of it ends the process, and geolog still returns.
TEST_F(GeologTest, AsksNothingWithoutAnApplicationDataFolder) {
  auto& app = make_app();
  test_support::forget_app_data_folder(*env_);
  // The threadsafe style starts the test binary again for the child and reruns this test up to the
  // statement, instead of only forking a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // `_Exit` skips destructors and exit handlers, so code 0 means `geolog` came back and no
  // teardown had a say in it.
  EXPECT_EXIT(
      {
        try {
          // The guard has to be destroyed by the unwinding exception. Leaving the block normally
          // would not count as a half-made update.
          auto d = dock::state(*app_).DOCK.lock();
          throw std::runtime_error("left half updated");
        } catch (const std::runtime_error&) {
        }
        shell::geolog(app, *app.window("main"), "launch");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(GeologTest, LogsPhysicalAndLogicalSizesAtScaleTwo) {
  auto& app = make_app();
  // The two scales are kept apart: 2.0 doubles the physical sizes of a 1600 by 1000 window, while
  // the text scale of 1.5 shows up only as the view's `css_scale`.
  app.headless_window("main")->set_scale_factor(2.0);
  app.headless_webview("cockpit")->set_text_scale(1.5);
  shell::geolog(app, *app.window("main"), "launch");
  auto g = geometry();
  ASSERT_EQ(g.size(), 1u);
  const auto& r = g[0];
  EXPECT_EQ(r["inner_phys"], fw::Json::array({3200, 2000}));
  EXPECT_EQ(r["outer_phys"], fw::Json::array({3200, 2000}));  // no decorations in memory
  EXPECT_EQ(r["inner_logical"], fw::Json::array({1600.0, 1000.0}));
  EXPECT_EQ(r["cockpit_fill_gap_w_logical"], 0.0);
  // The gap is the cockpit's size less the window's: 972 - 1000 = -28, the height of the title
  // bar. The widths are equal, hence 0.
  EXPECT_EQ(r["cockpit_fill_gap_h_logical"], -28.0);
  EXPECT_EQ(r["scale_factor"], 2.0);
  EXPECT_EQ(r["event"], "launch");
  EXPECT_EQ(r["app_version"], "0.1.89");
  EXPECT_EQ(r["geom_mode"], "0.1.8 tile+settle (no auto_resize)");
  EXPECT_EQ(r["placement_source"], "default-rect");
  EXPECT_TRUE(r["placement_asked"].is_null());
  EXPECT_EQ(r["placement_clamped"], false);
  EXPECT_EQ(r["applied_zoom"], 1.0);
  EXPECT_EQ(r["placement_zoom"], 1.0);
  EXPECT_EQ(r["dock_visible"], false);
  ASSERT_EQ(r["webviews"].size(), 1u);
  // The whole object is compared, so an added or lost member fails too. In physical pixels the
  // 28-high bar puts the view at 56, and 972 becomes 1944.
  EXPECT_EQ(r["webviews"][0], (fw::Json{{"css_scale", 1.5},
                                        {"label", "cockpit"},
                                        {"pos_phys", {0, 56}},
                                        {"size_phys", {3200, 1944}},
                                        {"size_logical", {1600.0, 972.0}},
                                        {"url", dock::pretty_url(cockpit_link::cockpit_url())}}));
  // One compact line, members in byte order, floats with a fraction.
  const std::string line = slurp(data_dir() / "geometry.log");
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // `rfind` with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(line.rfind("{\"app_version\":\"0.1.89\",\"applied_zoom\":1.0,", 0), 0u) << line;
  EXPECT_NE(line.find("\"titlebar_h\":28.0"), std::string::npos) << line;
}

TEST_F(GeologTest, NamesThePlacementTheCockpitAskedForRounded) {
  auto& app = make_app();
  {
    // The block releases the registry before `geolog` runs, since that call reads the placement
    // from the same registry.
    auto d = dock::state(*app_).DOCK.lock();
    d->placement = fw::Rect{10.004, 20.005, 812.3456, 400};
    d->visible = true;
  }
  dock::state(*app_).LAST_PLACE_CLAMPED.store(true);
  shell::geolog(app, *app.window("main"), "retile");
  auto r = geometry().at(0);
  EXPECT_EQ(r["placement_source"], "cockpit");
  // Values are rounded to two decimals: 10.004 gives 10.0, 20.005 gives 20.01 and 812.3456 gives
  // 812.35.
  EXPECT_EQ(r["placement_asked"], fw::Json::array({10.0, 20.01, 812.35, 400.0}));
  EXPECT_EQ(r["placement_clamped"], true);
  EXPECT_EQ(r["dock_visible"], true);
}

TEST_F(GeologTest, CarrierViewsTakeTheAddressNotedForTheirCarrier) {
  auto& app = make_app();
  add_view("carrier_moo:doc");
  add_view("carrier_fg");
  add_view("standin-fg-1");
  {
    auto d = dock::state(*app_).DOCK.lock();
    // The address is noted under the carrier, not the tab, so `carrier_moo:doc` finds it by the
    // part between the prefix and the colon. The log drops the scheme, the closing slash, the
    // query and the fragment, which keeps the session value out of it.
    d->urls["moo"] = "https://portal.moo.test/App/?session=1#top";
  }
  shell::geolog(app, *app.window("main"), "retile");
  const auto g = geometry();
  ASSERT_EQ(g.size(), 1u);
  std::map<std::string, fw::Json> urls;
  for (const auto& v : g[0]["webviews"]) urls[v["label"].get<std::string>()] = v["url"];
  EXPECT_EQ(urls["carrier_moo:doc"], "portal.moo.test/App");
  EXPECT_TRUE(urls["carrier_fg"].is_null());
  EXPECT_TRUE(urls["standin-fg-1"].is_null());
}

TEST_F(GeologTest, AWindowWithoutCockpitHasNoFillGaps) {
  auto& app = bare_app();
  ASSERT_TRUE(app.create_window({.label = "other", .width = 800, .height = 600}));
  shell::geolog(app, *app.window("other"), "resized");
  auto r = geometry().at(0);
  // With no cockpit to measure, the gaps are null rather than 0, which would read as a perfect
  // fit. The list of views is still an array, only empty.
  EXPECT_TRUE(r["cockpit_fill_gap_w_logical"].is_null());
  EXPECT_TRUE(r["cockpit_fill_gap_h_logical"].is_null());
  EXPECT_EQ(r["webviews"], fw::Json::array());
  EXPECT_EQ(r["inner_phys"], fw::Json::array({800, 600}));
}

TEST_F(GeologTest, ConcurrentRecordsComeOutAsWholeLines) {
  auto& app = make_app();
  for (int i = 0; i < 6; ++i) add_view("carrier_view" + std::to_string(i));
  // The record is read from the window on the main thread; the writes race.
  const fw::Json record = shell::geometry_record(app, *app.window("main"), "retile", 1);
  auto writer = [&] {
    for (int i = 0; i < 200; ++i) shell::append_geometry_record(record);
  };
  std::thread a(writer), b(writer);
  a.join();
  b.join();
  std::istringstream in(slurp(data_dir() / "geometry.log"));
  int lines = 0;
  // Two interleaved writes would leave a line that does not parse, and a lost one would spoil the
  // count of 2 x 200.
  for (std::string line; std::getline(in, line); ++lines) ASSERT_TRUE(fw::parse_json(line)) << line;
  EXPECT_EQ(lines, 400);
}

// The log keeps to two files: a full one moves aside whole (the older one
// goes) and the record starts a new log; the newest record is always in
// `geometry.log`.
TEST_F(GeologTest, AFullLogMovesAsideAndTheRecordStartsANewOne) {
  auto& app = make_app();
  const fs::path live = data_dir() / "geometry.log";
  const fs::path old = data_dir() / "geometry.log.1";
  // A log exactly at its bound: 64-byte lines of an earlier run.
  std::string line = R"({"event":"earlier","p":")";
  // The opening is 24 characters, so 63 - 24 - 2 = 37 fill characters, then two to close the
  // object and the newline make 64.
  line += std::string(63 - line.size() - 2, 'x') + "\"}\n";
  ASSERT_EQ(line.size(), 64u);
  std::string full;
  full.reserve(shell::kGeometryLogBytes);
  while (full.size() < shell::kGeometryLogBytes) full += line;
  // The bound is a multiple of 64, so the loop stops exactly on it after 131072 lines. That tests
  // the edge: a log at the bound already counts as full.
  ASSERT_EQ(full.size(), 8u * 1024 * 1024);
  fs::create_directories(data_dir());
  test_support::write_text(live, full);
  test_support::write_text(old, "{\"event\":\"oldest\"}\n");

  shell::geolog(app, *app.window("main"), "launch");
  EXPECT_EQ(fs::file_size(old), full.size());
  // Compared inside `EXPECT_TRUE` so that a failure does not print two texts of 8 MiB.
  EXPECT_TRUE(slurp(old) == full) << "the full log is the one kept aside";
  auto g = geometry();
  ASSERT_EQ(g.size(), 1u) << "the record starts the new log";
  EXPECT_EQ(g[0]["event"], "launch");

  // The next records join it.
  shell::geolog(app, *app.window("main"), "retile");
  g = geometry();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[1]["event"], "retile");
  // An unchanged size shows that the second record did not move the log aside again.
  EXPECT_EQ(fs::file_size(old), full.size());
}

class WindowEventTest : public CoreTest {};

TEST_F(WindowEventTest, ResizeAndScaleChangeRelayOutAndLog) {
  auto& app = make_app();
  auto w = app.headless_window("main");
  w->set_scale_factor(2.0);
  ASSERT_TRUE(app.emit_window_event(
      "main", {.kind = fw::WindowEvent::Kind::Resized, .size = {1600, 1000}}));
  // Event sizes are physical: 1600 by 1000 at scale 2 is 800 by 500 logical, less 28 for the title
  // bar.
  EXPECT_EQ(*app.webview("cockpit")->bounds(), (fw::Rect{0, 28, 800, 472}));
  ASSERT_TRUE(app.emit_window_event(
      "main",
      {.kind = fw::WindowEvent::Kind::ScaleFactorChanged, .size = {1200, 800}, .scale = 1.0}));
  // The layout uses the scale that came with the event. At the earlier 2.0 the view would be 600
  // wide.
  EXPECT_EQ(*app.webview("cockpit")->bounds(), (fw::Rect{0, 28, 1200, 772}));
  auto g = geometry();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0]["event"], "resized");
  EXPECT_EQ(g[0]["inner_logical"], fw::Json::array({800.0, 500.0}));
  EXPECT_EQ(g[1]["event"], "scale-changed");
  EXPECT_EQ(g[1]["inner_phys"], fw::Json::array({1200, 800}));
}

// The engine zooms the pages anew when the desktop's text size changes:
// the portal follows the cockpit's rectangle into the new scale.
TEST_F(WindowEventTest, ATextScaleChangeRelaysOutAndLogs) {
  auto& app = make_app();
  ASSERT_TRUE(app.window("main")->add_webview({.label = "carrier_fg", .url = "about:blank"}));
  {
    auto d = dock::state(app).DOCK.lock();
    d->active = "fg";
    d->visible = true;
    d->placement = fw::Rect{100, 50, 400, 300};
  }
  app.headless_webview("cockpit")->set_text_scale(1.5);
  ASSERT_TRUE(app.emit_window_event(
      "main", {.kind = fw::WindowEvent::Kind::TextScaleChanged, .size = {1600, 1000}}));
  // The cockpit's rectangle is multiplied by 1.5 and then moved below the title bar, which does
  // not scale: x is 150, y is 50 x 1.5 + 28 = 103, and the size is 600 by 450.
  EXPECT_EQ(*app.webview("carrier_fg")->bounds(), (fw::Rect{150, 103, 600, 450}));
  auto g = geometry();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0]["event"], "text-scale-changed");
}

TEST_F(WindowEventTest, OtherEventsChangeNothing) {
  auto& app = make_app();
  using K = fw::WindowEvent::Kind;
  for (auto kind : {K::Moved, K::Focused, K::CloseRequested}) {
    fw::WindowEvent ev{.kind = kind};
    // A size unlike the window's makes a mistaken layout visible in the cockpit's bounds.
    ev.size = {10, 10};
    ev.focused = true;
    ASSERT_TRUE(app.emit_window_event("main", ev));
  }
  EXPECT_EQ(*app.webview("cockpit")->bounds(), (fw::Rect{0, 28, 1600, 972}));
  EXPECT_FALSE(fs::exists(data_dir() / "geometry.log"));
}

class SecondLaunchTest : public CoreTest {};

TEST_F(SecondLaunchTest, BringsAMinimisedWindowBackAndLogsEachLaunch) {
  auto& app = make_app();
  auto w = app.headless_window("main");
  // Minimised and hidden are separate states, and the second launch has to undo both.
  ASSERT_TRUE(w->minimize());
  ASSERT_TRUE(w->hide());
  ASSERT_TRUE(app.second_launch({"zav-desktop", "--x"}, "/"));
  EXPECT_FALSE(*w->is_minimized());
  EXPECT_TRUE(*w->is_visible());
  EXPECT_TRUE(w->focused());
  // A launch without arguments or folder, with the window already in front, still gets its own
  // record.
  ASSERT_TRUE(app.second_launch({}, ""));
  auto recs = data_of("single-instance");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0],
            (fw::Json{{"at", "second-launch"}, {"answer", "brought the running window forward"}}));
}

TEST_F(SecondLaunchTest, WithoutMainOnlyTheRecordIsWritten) {
  // There is no main window to bring forward here, yet the launch succeeds and is recorded.
  auto& app = bare_app();
  ASSERT_TRUE(app.second_launch({}, ""));
  EXPECT_EQ(data_of("single-instance").size(), 1u);
}

}  // namespace
}  // namespace shell_core_test
