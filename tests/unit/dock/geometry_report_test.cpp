// The geometry report: pixels and points of the window `main` and of each
// webview, the cockpit's fill gap, each webview's address, and the number
// forms on the wire (integer pixel positions, every other number a double).
#include "dock/geometry_report.h"

#include "dock/services.h"
#include "dock_fixture.h"

namespace dock_test {
namespace {

using dock::PixelPoint;
using dock::PixelSize;
using dock::WebviewGeometry;
using dock::WindowGeometry;

class GeometryReportTest : public DockTest {
 protected:
  // The report as the cockpit page receives it.
  fw::PendingCall report() {
    auto p = app_->invoke("cockpit", "window_geometry");
    EXPECT_TRUE(p.answered()) << "window_geometry is synchronous";
    EXPECT_TRUE(p.ok()) << p.error();
    return p;
  }
  static fw::Json entry(const fw::Json& r, const std::string& label) {
    for (const auto& v : r["webviews"])
      if (v["label"] == label) return v;
    ADD_FAILURE() << "no entry for " << label;
    return nullptr;
  }
};

TEST_F(GeometryReportTest, AHighDensityWindowGoesOutInPixelsAndPoints) {
  make_app(1600, 1000);
  env_->set("ZAV_COCKPIT_URL", "https://cockpit.example/app/?s=1");
  auto window = app_->headless_window("main");
  window->set_scale_factor(2.0);
  window->set_outer_size(fw::PhysicalSize{3200, 2060});
  // (640.5, 28.5) points are (1281, 57) pixels; the points of the report are
  // those pixels halved and rounded, halves away from zero.
  add_view("carrier_fg", "about:blank", {640.5, 28.5, 800, 600});
  state().DOCK.lock()->urls["fg"] = "https://sales.fg.example/portal/?q=1#top";
  const auto events_before = dock_events().size();
  const std::string log_before = slurp(evidence_dir() / "fill-log.jsonl");

  auto p = report();
  EXPECT_EQ(
      p.text(),
      R"({"app_version":"0.1.89","cockpit_fill_gap_w_logical":0.0,)"
      R"("inner_size_logical":{"h":1000.0,"w":1600.0},"inner_size_phys":{"h":2000.0,"w":3200.0},)"
      R"("outer_size_logical":{"h":1030.0,"w":1600.0},"outer_size_phys":{"h":2060.0,"w":3200.0},)"
      R"("scale_factor":2.0,"titlebar_h_const":28.0,"webviews":[)"
      R"({"label":"cockpit","pos_logical":{"x":0.0,"y":28.0},"pos_phys":{"x":0,"y":56},)"
      R"("size_logical":{"h":972.0,"w":1600.0},"size_phys":{"h":1944.0,"w":3200.0},)"
      R"("url":"cockpit.example/app"},)"
      R"({"label":"carrier_fg","pos_logical":{"x":641.0,"y":29.0},"pos_phys":{"x":1281,"y":57},)"
      R"("size_logical":{"h":600.0,"w":800.0},"size_phys":{"h":1200.0,"w":1600.0},)"
      R"("url":"sales.fg.example/portal"}]})");
  EXPECT_EQ(dock_events().size(), events_before) << "a report emits nothing";
  EXPECT_EQ(slurp(evidence_dir() / "fill-log.jsonl"), log_before) << "a report logs nothing";
}

TEST_F(GeometryReportTest, EveryTabOfACarrierShowsItsPortalsAddress) {
  struct Case {
    const char* name;
    const char* exclusive;  // SIMULATE_EXCLUSIVE_CARRIER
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
    auto d = state().DOCK.lock();
    d->active = "moo";
    d->urls = {{"fg", "https://fg.example/home/"},
               {"fg:doc", "https://docs.fg.example/file.pdf"},
               {"moo", "https://moo.example/dash?x=1"},
               {"moo:winflex", "https://winflex.example/illustrate"}};
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_->set("SIMULATE_EXCLUSIVE_CARRIER", c.exclusive);
    const fw::Json r = report().value();
    ASSERT_EQ(r["webviews"].size(), 7u);
    for (const auto& [label, url] : c.urls) EXPECT_EQ(entry(r, label)["url"], url) << label;
  }
}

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
  EXPECT_EQ(r["inner_size_phys"], (fw::Json{{"h", 1400.0}, {"w", 2000.0}}));
  EXPECT_EQ(entry(r, "carrier_fg")["pos_phys"], (fw::Json{{"x", 200}, {"y", 100}}));
  EXPECT_EQ(entry(r, "carrier_fg")["url"], "fg.example/x");
}

TEST_F(GeometryReportTest, WithoutTheMainWindowTheReportIsAnError) {
  make_app();
  ASSERT_TRUE(app_->window("main")->close());
  app_->pump();
  ASSERT_FALSE(app_->window("main"));
  auto r = dock::command::window_geometry(*app_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fw::dump_json(*r), R"({"error":"no main window"})");
}

// The report built from the getters' answers, where every read can fail on
// its own.

WindowGeometry window_of(double scale, double inner_w) {
  WindowGeometry g;
  g.scale = scale;
  g.inner = PixelSize{inner_w, 800};
  g.outer = PixelSize{inner_w, 860};
  return g;
}

TEST(GeometryReportBuild, TheFillGapIsTheCockpitsWidthLessTheWindowsInPoints) {
  struct Case {
    const char* name;
    double scale, inner_w;
    std::optional<double> cockpit_w;  // none: no webview `cockpit`
    bool cockpit_size_read, inner_read;
    const char* gap;  // on the wire
  };
  const Case cases[] = {
      {"as wide as the window", 2, 3200, 3200, true, true, "0.0"},
      {"240 points narrower", 2, 3200, 2720, true, true, "-240.0"},
      {"a point and a half wider", 2, 1000, 1003, true, true, "2.0"},
      {"a point and a half narrower", 2, 1000, 997, true, true, "-2.0"},
      {"a third of a point narrower rounds to plain zero", 3, 1000, 999, true, true, "0.0"},
      {"no cockpit", 1, 1000, std::nullopt, true, true, "null"},
      {"the cockpit's size unreadable", 1, 1000, 1000, false, true, "null"},
      {"the window's inner size unreadable", 1, 1000, 1000, true, false, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowGeometry g = window_of(c.scale, c.inner_w);
    if (!c.inner_read) g.inner.reset();
    g.webviews.push_back(
        {.label = "carrier_fg", .pos = PixelPoint{0, 0}, .size = PixelSize{5000, 10}});
    if (c.cockpit_w) {
      WebviewGeometry v{.label = "cockpit", .pos = PixelPoint{0, 56}};
      if (c.cockpit_size_read) v.size = PixelSize{*c.cockpit_w, 700};
      g.webviews.push_back(v);
    }
    const fw::Json r = dock::geometry_report(g, {});
    EXPECT_EQ(fw::dump_json(r["cockpit_fill_gap_w_logical"]), c.gap);
    EXPECT_EQ(r["webviews"].size(), g.webviews.size());
  }
}

TEST(GeometryReportBuild, AFailedReadNullsOnlyWhatDependsOnIt) {
  WindowGeometry g;
  g.inner = PixelSize{800, 600};
  g.webviews.push_back({.label = "cockpit", .size = PixelSize{800, 572}});
  g.webviews.push_back({.label = "carrier_fg", .pos = PixelPoint{-1, 3}});
  dock::GeometryAddresses a{
      .urls = {{"fg", "https://fg.example/p"}}, .active = "fg", .cockpit = "https://c.example"};

  // An unreadable scale factor, and one that no division could use, both
  // count as 1.0.
  for (const std::optional<double> scale :
       {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(std::nan(""))}) {
    SCOPED_TRACE(scale ? std::to_string(*scale) : "unread");
    g.scale = scale;
    const fw::Json r = dock::geometry_report(g, a);
    EXPECT_EQ(fw::dump_json(r["scale_factor"]), "1.0");
    EXPECT_EQ(r["inner_size_logical"], r["inner_size_phys"]);
    EXPECT_TRUE(r["outer_size_phys"].is_null());
    EXPECT_TRUE(r["outer_size_logical"].is_null());
    EXPECT_EQ(fw::dump_json(r["cockpit_fill_gap_w_logical"]), "0.0");

    const fw::Json& cockpit = r["webviews"][0];
    EXPECT_TRUE(cockpit["pos_phys"].is_null());
    EXPECT_TRUE(cockpit["pos_logical"].is_null());
    EXPECT_EQ(fw::dump_json(cockpit["size_phys"]), R"({"h":572.0,"w":800.0})");
    EXPECT_EQ(cockpit["url"], "c.example");

    const fw::Json& fg = r["webviews"][1];
    EXPECT_EQ(fw::dump_json(fg["pos_phys"]), R"({"x":-1,"y":3})");
    EXPECT_EQ(fw::dump_json(fg["pos_logical"]), R"({"x":-1.0,"y":3.0})");
    EXPECT_TRUE(fg["size_phys"].is_null());
    EXPECT_TRUE(fg["size_logical"].is_null());
    EXPECT_EQ(fg["url"], "fg.example/p");
  }
}

TEST(GeometryReportBuild, PositionsRoundHalvesAwayFromZero) {
  WindowGeometry g = window_of(2, 1000);
  g.webviews.push_back(
      {.label = "carrier_fg", .pos = PixelPoint{-1281, 57.5}, .size = PixelSize{3, 5}});
  const fw::Json e = dock::geometry_report(g, {})["webviews"][0];
  EXPECT_EQ(fw::dump_json(e["pos_phys"]), R"({"x":-1281,"y":58})");
  EXPECT_EQ(fw::dump_json(e["pos_logical"]), R"({"x":-641.0,"y":29.0})");
  EXPECT_EQ(fw::dump_json(e["size_logical"]), R"({"h":3.0,"w":2.0})");
}

}  // namespace
}  // namespace dock_test
