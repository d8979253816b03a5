// The geometry report as the cockpit page receives it through the shell's
// command table: pixels and points of the window `main` and of each webview,
// the cockpit's fill gap, each webview's address, and the number forms on the
// wire (integer pixel positions, every other number a double).
#include "unit/dock/dock_fixture.h"

#include <map>

namespace dock_test {
namespace {

// Asks for `window_geometry` and compares the answer with sizes, scale factors and addresses that
// each test sets beforehand on the headless window. Bounds come from the webviews, but a carrier's
// address comes from `urls` in the shared dock state and the cockpit's from the environment. The
// tests therefore fill those in and load no pages, and must do so before they ask for the report.
class GeometryReportTest : public DockTest {
 protected:
  // The report as the cockpit page receives it.
  fw::PendingCall report() {
    // The main loop is not run between the call and the check, so a report that had to wait for it
    // would fail here.
    auto p = app_->invoke("cockpit", "window_geometry");
    EXPECT_TRUE(p.answered()) << "window_geometry is synchronous";
    EXPECT_TRUE(p.ok()) << p.error();
    return p;
  }
  static fw::Json entry(const fw::Json& r, const std::string& label) {
    for (const auto& v : r["webviews"])
      if (v["label"] == label) return v;
    // A missing label is recorded as a failure and answered with null, so the caller's remaining
    // checks still run.
    ADD_FAILURE() << "no entry for " << label;
    return nullptr;
  }
};

// At a scale factor of 2 each length appears twice, in pixels and in points, and the two must
// agree.
TEST_F(GeometryReportTest, AHighDensityWindowGoesOutInPixelsAndPoints) {
  make_app(1600, 1000);
  env_->set("ZAV_COCKPIT_URL", "https://cockpit.example/app/?s=1");
  auto window = app_->headless_window("main");
  window->set_scale_factor(2.0);
  // The outer height is 60 pixels more than the inner 2000, which the report gives as 1030 points
  // against 1000.
  window->set_outer_size(fw::PhysicalSize{3200, 2060});
  // (640.5, 28.5) points are (1281, 57) pixels; the points of the report are
  // those pixels halved and rounded, halves away from zero.
  add_view("carrier_fg", "about:blank", {640.5, 28.5, 800, 600});
  // Each page's CSS pixel in window points: the cockpit's text is scaled.
  app_->headless_webview("cockpit")->set_text_scale(1.5);
  // The scheme, the query, the fragment and the trailing slash are all dropped, which leaves
  // "sales.fg.example/portal".
  state().DOCK.lock()->urls["fg"] = "https://sales.fg.example/portal/?q=1#top";
  const auto events_before = dock_events().size();
  const std::string log_before = slurp(evidence_dir() / "fill-log.jsonl");

  // The whole text is compared because parsed numbers would hide the difference between 1281 and
  // 1281.0. The cockpit fills the window below the title bar: 1000 - 28 = 972 points, or 1944
  // pixels. Its text scale shows up only as `css_scale` and alters no size.
  auto p = report();
  EXPECT_EQ(
      p.text(),
      R"({"app_version":"0.1.89","cockpit_fill_gap_w_logical":0.0,)"
      R"("inner_size_logical":{"h":1000.0,"w":1600.0},"inner_size_phys":{"h":2000.0,"w":3200.0},)"
      R"("outer_size_logical":{"h":1030.0,"w":1600.0},"outer_size_phys":{"h":2060.0,"w":3200.0},)"
      R"("scale_factor":2.0,"titlebar_h_const":28.0,"webviews":[)"
      R"({"css_scale":1.5,"label":"cockpit","pos_logical":{"x":0.0,"y":28.0},"pos_phys":{"x":0,"y":56},)"
      R"("size_logical":{"h":972.0,"w":1600.0},"size_phys":{"h":1944.0,"w":3200.0},)"
      R"("url":"cockpit.example/app"},)"
      R"({"css_scale":1.0,"label":"carrier_fg","pos_logical":{"x":641.0,"y":29.0},"pos_phys":{"x":1281,"y":57},)"
      R"("size_logical":{"h":600.0,"w":800.0},"size_phys":{"h":1200.0,"w":1600.0},)"
      R"("url":"sales.fg.example/portal"}]})");
  EXPECT_EQ(dock_events().size(), events_before) << "a report emits nothing";
  EXPECT_EQ(slurp(evidence_dir() / "fill-log.jsonl"), log_before) << "a report logs nothing";
}

// Addresses are looked up by carrier and not by tab: "carrier_fg:doc" reports the portal's address
// although a different one is recorded for "fg:doc".
TEST_F(GeometryReportTest, EveryTabOfACarrierShowsItsPortalsAddress) {
  struct Case {
    const char* name;
    const char* exclusive;  // SIMULATE_EXCLUSIVE_CARRIER
    // Expected address by webview label; null means that the report must list the view with a null
    // address.
    std::map<std::string, fw::Json> urls;
  };
  const Case cases[] = {
      {"each label names its carrier",
       "",
       {{"cockpit", "cockpit.example"},
        {"carrier_fg", "fg.example/home"},
        {"carrier_fg:doc", "fg.example/home"},
        {"carrier_moo:winflex", "moo.example/dash"},
        {"carrier_amer", nullptr},
        {"standin-fg-1", nullptr},
        {"rogue_fg", nullptr}}},
      // The switch needs exactly "1"; anything else leaves the labels alone.
      {"a switch of \"1 \" is off",
       "1 ",
       {{"carrier_fg", "fg.example/home"}, {"carrier_amer", nullptr}}},
      {"the exclusive carrier stands for every carrier label",
       "1",
       {{"cockpit", "cockpit.example"},
        {"carrier_fg", "moo.example/dash"},
        {"carrier_fg:doc", "moo.example/dash"},
        {"carrier_moo:winflex", "moo.example/dash"},
        {"carrier_amer", "moo.example/dash"},
        {"standin-fg-1", nullptr},
        {"rogue_fg", nullptr}}},
  };
  make_app();
  env_->set("ZAV_COCKPIT_URL", "http://cockpit.example/");
  for (const char* label : {"carrier_fg", "carrier_fg:doc", "carrier_moo:winflex", "carrier_amer",
                            "standin-fg-1", "rogue_fg"})
    add_view(label);
  {
    // The active carrier matters only while the switch is on, when moo's address is shown for
    // every carrier label, even for amer, which has no address of its own. The guard ends with the
    // braces, before the report reads the same state.
    auto d = state().DOCK.lock();
    d->active = "moo";
    d->urls = {{"fg", "https://fg.example/home/"},
               {"fg:doc", "https://docs.fg.example/file.pdf"},
               {"moo", "https://moo.example/dash?x=1"},
               {"moo:winflex", "https://winflex.example/illustrate"}};
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One application serves all the cases, so this also shows that the switch is read anew for
    // each report.
    env_->set("SIMULATE_EXCLUSIVE_CARRIER", c.exclusive);
    const fw::Json r = report().value();
    // The six views added above and the cockpit.
    ASSERT_EQ(r["webviews"].size(), 7u);
    for (const auto& [label, url] : c.urls) EXPECT_EQ(entry(r, label)["url"], url) << label;
  }
}

// Only the cockpit's bounds are made unreadable. Its entry keeps its address, and the window and
// the other view are still measured.
TEST_F(GeometryReportTest, AViewWhoseBoundsCannotBeReadIsStillListed) {
  make_app(1000, 700);
  app_->headless_window("main")->set_scale_factor(2.0);
  add_view("carrier_fg", "about:blank", {100, 50, 400, 300});
  state().DOCK.lock()->urls["fg"] = "https://fg.example/x";
  app_->headless_webview("cockpit")->set_bounds_unreadable(true);

  const fw::Json r = report().value();
  const fw::Json cockpit = entry(r, "cockpit");
  for (const char* key : {"pos_phys", "pos_logical", "size_phys", "size_logical"})
    EXPECT_TRUE(cockpit[key].is_null()) << key;
  EXPECT_TRUE(cockpit["url"].is_string());
  EXPECT_TRUE(r["cockpit_fill_gap_w_logical"].is_null()) << "the cockpit's width is unknown";
  // The window of 1000 by 700 points doubles to 2000 by 1400 pixels.
  EXPECT_EQ(r["inner_size_phys"], (fw::Json{{"h", 1400.0}, {"w", 2000.0}}));
  EXPECT_EQ(entry(r, "carrier_fg")["pos_phys"], (fw::Json{{"x", 200}, {"y", 100}}));
  EXPECT_EQ(entry(r, "carrier_fg")["url"], "fg.example/x");
}

}  // namespace
}  // namespace dock_test
