// The geometry report: pixels and points of the window `main` and of each
// webview, the cockpit's fill gap, each webview's address, and the number
// forms on the wire (integer pixel positions, every other number a double).
// The report as a page asks for it, through the shell's command table, is
// the shell's test.
#include "dock/geometry_report.h"

#include "dock/services.h"
#include "dock_fixture.h"

namespace dock_test {
namespace {

using dock::PixelPoint;
using dock::PixelSize;
using dock::WebviewGeometry;
using dock::WindowGeometry;

class GeometryReportTest : public DockTest {};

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
