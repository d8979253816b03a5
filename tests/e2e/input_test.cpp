// Trusted input on the real binary under Xvfb: a plan from the docked
// portal's page clicks and types into a devserver form, and the page sees
// trusted events at the right point; plans for another host, a button
// declared as a field and typing into a password field are refused and
// nothing reaches the page.
#include "dock_e2e.h"
#include "framework/geometry.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kForm = "http://localhost:3000/input/form";

class TrustedInputE2ETest : public DockE2ETest {
 protected:
  // The fill-test mode puts every carrier's portal on the form and shows the
  // dock; National Life, remembered by default, is the tab on screen.
  void start_form(std::map<std::string, std::string> extra = {}) {
    extra.emplace("ZAV_FILL_TEST_URL", kForm);
    ASSERT_NO_FATAL_FAILURE(start(std::move(extra)));
    ASSERT_TRUE(wait_for([&] { return (layout_ = report("input-layout")).has_value(); }, kPage))
        << "no form";
  }

  // The centre of a field of the form, in its page's CSS pixels.
  std::pair<double, double> centre(const std::string& id) const {
    const fw::Json& b = (*layout_)[id];
    return {b["x"].get<double>() + b["w"].get<double>() / 2,
            b["y"].get<double>() + b["h"].get<double>() / 2};
  }
  fw::Json click_on(const std::string& id) const {
    auto [x, y] = centre(id);
    return {{"op", "click"}, {"kind", "field"}, {"name", id}, {"x", x}, {"y", y}};
  }

  // Runs a plan from the portal page and answers the command's answer.
  fw::Json run_plan(fw::Json plan) {
    if (!plan.contains("host")) plan["host"] = "localhost";
    const std::string name = "plan#" + std::to_string(++plans_);
    const std::string script =
        "(function(){function rep(r){r.kind='plan';r.name=" + fw::dump_json(fw::Json(name)) +
        ";return fetch('/__test/report',{method:'POST',headers:{'Content-Type':'application/json'},"
        "body:JSON.stringify(r)});}window.__SHELL__.core.invoke('trusted_input',{plan:" +
        fw::dump_json(plan) +
        "}).then(function(v){rep({text:JSON.stringify(v)});},function(e){rep({error:String(e)});});"
        "})();";
    EXPECT_TRUE(drop("zav-carrier-eval-nationallife", script));
    std::optional<fw::Json> got;
    EXPECT_TRUE(wait_for([&] { return (got = report("plan", name)).has_value(); }, 30s))
        << "no answer";
    if (!got) return fw::Json::object();
    EXPECT_EQ(text(*got, "error"), "");
    return fw::parse_json(text(*got, "text")).value_or(fw::Json::object());
  }

  std::vector<fw::Json> events(const std::string& type, const std::string& target) const {
    std::vector<fw::Json> out;
    for (auto& r : reports_of("input-event"))
      if (text(r, "type") == type && text(r, "target") == target) out.push_back(r);
    return out;
  }
  std::optional<fw::Json> value_of(const std::string& target) const {
    std::optional<fw::Json> last;
    for (auto& r : reports_of("input-value"))
      if (text(r, "target") == target) last = r;
    return last;
  }

  // A mousedown on the field, trusted and within a pixel of its centre.
  void expect_trusted_press(const std::string& id) {
    ASSERT_TRUE(wait_for([&] { return !events("mousedown", id).empty(); }, 10s))
        << "no press on " << id;
    const fw::Json e = events("mousedown", id).front();
    auto [x, y] = centre(id);
    EXPECT_EQ(e["trusted"], true);
    EXPECT_LE(std::abs(e["x"].get<double>() - x), 1.0) << e.dump();
    EXPECT_LE(std::abs(e["y"].get<double>() - y), 1.0) << e.dump();
  }

  // The cockpit draws a slot at `r` (its CSS pixels), then asks for the
  // portal there.
  void place_in_slot(const fw::Rect& r) {
    const std::string css =
        "position:fixed;z-index:99;background:rgb(255,0,255);left:" + fw::dump_json(fw::Json(r.x)) +
        "px;top:" + fw::dump_json(fw::Json(r.y)) + "px;width:" + fw::dump_json(fw::Json(r.w)) +
        "px;height:" + fw::dump_json(fw::Json(r.h)) + "px";
    ASSERT_TRUE(drop("zav-cockpit-eval",
                     "(function(){var d=document.createElement('div');d.style.cssText=" +
                         fw::dump_json(fw::Json(css)) +
                         ";document.body.appendChild(d);fetch('/__test/report',{method:'POST',"
                         "headers:{'Content-Type':'application/json'},body:JSON.stringify({kind:"
                         "'slot-drawn'})});})();"));
    ASSERT_TRUE(wait_for([&] { return report("slot-drawn").has_value(); }, 10s));
    EXPECT_EQ(answer("carrier_place", {{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}}),
              fw::Json(nullptr));
  }

  // Whether the slot `r` (the cockpit's CSS pixels, `ratio` window points
  // each, below the title strip, `scale` screen pixels per point) shows the
  // portal: just inside each corner is the portal, just outside is not.
  // Waits up to 15 s; `seen` tells what was on screen.
  bool slot_holds_portal(const fw::Rect& r, double ratio, int scale, std::string& seen) {
    auto px = [&](double points) { return int(std::lround(points * scale)); };
    const int left = px(r.x * ratio);
    const int right = px((r.x + r.w) * ratio);
    const int top = px(r.y * ratio + 28);
    const int bottom = px((r.y + r.h) * ratio + 28);
    const std::vector<std::pair<int, int>> inside = {
        {left + 3, top + 3}, {right - 4, top + 3}, {left + 3, bottom - 4}, {right - 4, bottom - 4}};
    const std::vector<std::pair<int, int>> outside = {
        {left - 4, top - 4}, {right + 3, top - 4}, {left - 4, bottom + 3}, {right + 3, bottom + 3}};
    std::vector<std::pair<int, int>> points = inside;
    points.insert(points.end(), outside.begin(), outside.end());
    std::vector<std::string> colours;
    const bool held = wait_for(
        [&] {
          colours = pixels(points);
          for (std::size_t i = 0; i < points.size(); ++i)
            if ((colours[i] == kPortalColour) != (i < inside.size())) return false;
          return true;
        },
        15s);
    seen = "slot (" + std::to_string(left) + "," + std::to_string(top) + ")-(" +
           std::to_string(right) + "," + std::to_string(bottom) +
           "): " + ::testing::PrintToString(colours);
    return held;
  }

  std::optional<fw::Json> layout_;
  int plans_ = 0;
};

TEST_F(TrustedInputE2ETest, SystemRoadClicksAndTypesTrustedEventsAtThePoint) {
  ASSERT_NO_FATAL_FAILURE(start_form());
  fw::Json out = run_plan({{"steps", {click_on("name")}}, {"mac_road", "pid"}});
  ASSERT_EQ(out["ok"], true) << out.dump();
  EXPECT_EQ(out["road"], "pid");
  EXPECT_EQ(fw::dump_json(out["hits"]), R"j([{"road":"pid","wn":null}])j");
  expect_trusted_press("name");
  // The focusing click has ended in the page before the keys go.
  ASSERT_TRUE(wait_for([&] { return !events("click", "name").empty(); }, 10s))
      << "no click after the release";
  out = run_plan({{"steps", {{{"op", "type"}, {"text", "Zo\xC3\xAB 7"}}}}});
  ASSERT_EQ(out["ok"], true) << out.dump();
  EXPECT_EQ(out["summary"]["typed_chars"], 5);
  ASSERT_TRUE(wait_for(
      [&] { return value_of("name") && text(*value_of("name"), "value") == "Zo\xC3\xAB 7"; }, 10s))
      << (value_of("name") ? value_of("name")->dump() : "nothing typed");
  EXPECT_EQ((*value_of("name"))["trusted"], true);
  // The typed text is in no log record.
  EXPECT_EQ(read_file(log_file()).find("Zo\xC3\xAB"), std::string::npos);
}

TEST_F(TrustedInputE2ETest, WindowRoadHandsThePressToThePortalWidget) {
  ASSERT_NO_FATAL_FAILURE(start_form());
  fw::Json out = run_plan({{"steps", {click_on("name")}}, {"mac_road", "nsevent"}});
  ASSERT_EQ(out["ok"], true) << out.dump();
  ASSERT_EQ(out["hits"].size(), 1u) << out.dump();
  const fw::Json hit = out["hits"][0];
  EXPECT_EQ(hit["road"], "nsevent");
  EXPECT_EQ(hit["hit_dock"], true) << hit.dump();
  EXPECT_TRUE(hit["wn"].is_number_integer());
  EXPECT_FALSE(hit.contains("up_error")) << hit.dump();
  expect_trusted_press("name");
  ASSERT_TRUE(wait_for([&] { return !events("click", "name").empty(); }, 10s))
      << "no click after the release";
}

TEST_F(TrustedInputE2ETest, RefusedPlansReachNothing) {
  ASSERT_NO_FATAL_FAILURE(start_form());
  // Another host than the calling page's, though one the channel serves.
  fw::Json out =
      run_plan({{"host", "www.nationallife-agents.test"}, {"steps", {click_on("name")}}});
  EXPECT_EQ(
      fw::dump_json(out),
      R"j({"detail":"the trusted input channel is not measured for www.nationallife-agents.test","host":"www.nationallife-agents.test","ok":false,"reason":"refused"})j");
  // A button declared as a field.
  out = run_plan({{"steps", {click_on("go")}}});
  EXPECT_EQ(out["detail"], "a synthesised click may focus a field only, never a button or a link")
      << out.dump();
  // Typing into the password field after a click that focuses it.
  out = run_plan({{"steps", {click_on("pw")}}});
  ASSERT_EQ(out["ok"], true) << out.dump();
  expect_trusted_press("pw");
  ASSERT_TRUE(wait_for([&] { return !events("click", "pw").empty(); }, 10s))
      << "no click after the release";
  out = run_plan({{"steps", {{{"op", "type"}, {"text", "hunter2"}}}}});
  EXPECT_EQ(out["detail"], "a password is never typed by machine") << out.dump();
  EXPECT_TRUE(events("mousedown", "go").empty());
  EXPECT_TRUE(events("mousedown", "name").empty());
  // A later plan's press reaches the page: whatever the refused ones had
  // sent would have reached it before.
  out = run_plan({{"steps", {click_on("name")}}});
  ASSERT_EQ(out["ok"], true) << out.dump();
  ASSERT_TRUE(wait_for([&] { return !events("click", "name").empty(); }, 10s))
      << "the later press never came";
  EXPECT_FALSE(value_of("pw").has_value());
  EXPECT_TRUE(events("mousedown", "go").empty());
}

// The desktop's text size changes while the shell runs (its settings daemon
// tells every program on the display): WebKitGTK zooms the pages anew, and
// the portal moves with the slot the cockpit drew, unasked.
TEST_F(TrustedInputE2ETest, ThePortalFollowsItsSlotWhenTheTextSizeChanges) {
  const fs::path conf = dir() / "xsettingsd.conf";
  std::ofstream(conf) << "Xft/DPI 98304\n";  // 96 dpi, in 1024ths
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  auto daemon = Child::spawn({.argv = {"/usr/bin/xsettingsd", "-c", conf.string()},
                              .env = {std::string("DISPLAY=") + display},
                              .stdout_path = dir() / "xsettingsd.stdout",
                              .stderr_path = dir() / "xsettingsd.stderr"});
  ASSERT_TRUE(daemon) << daemon.error();
  ASSERT_TRUE(wait_for(
      [&] {
        return read_file(dir() / "xsettingsd.stderr").find("Took ownership") != std::string::npos;
      },
      10s))
      << read_file(dir() / "xsettingsd.stderr");
  ASSERT_NO_FATAL_FAILURE(start_form());
  const auto started = std::chrono::steady_clock::now();
  const fw::Rect slot{100, 50, 400, 300};
  ASSERT_NO_FATAL_FAILURE(place_in_slot(slot));
  std::string seen;
  ASSERT_TRUE(slot_holds_portal(slot, 1.0, 1, seen)) << seen;

  // The start's settle re-tiles (the last about 6 s after the cockpit came)
  // are over, so no layout but the one the change asks for can follow it.
  std::this_thread::sleep_until(started + 8s);
  std::ofstream(conf, std::ios::trunc) << "Xft/DPI 147456\n";  // 144 dpi
  ASSERT_EQ(::kill(daemon->pid(), SIGHUP), 0);
  EXPECT_TRUE(slot_holds_portal(slot, 1.5, 1, seen)) << seen;
  const auto logged = geometry_of("carrier_nationallife");
  ASSERT_TRUE(logged);
  EXPECT_EQ((*logged)["css_scale"], 1.5) << logged->dump();
}

// The desktop's text scale: WebKitGTK zooms every page by it, the cockpit
// and the portal alike. The slot the cockpit draws in its own CSS pixels is
// where the portal shows, and a plan presses on the asked field and types
// the exact text. With twice the scale and half the text the pages are laid
// out at twice their size in CSS pixels.
struct TextScaleCase {
  const char* name;
  std::map<std::string, std::string> env;
  double ratio;                           // window points per CSS pixel, as the engine scales pages
  int scale;                              // screen pixels per window point
  double slot_x, slot_y, slot_w, slot_h;  // the cockpit's slot, its CSS pixels
};

// GoogleTest finds a value printer by this name.
void PrintTo(const TextScaleCase& c, std::ostream* os) {  // NOLINT(readability-identifier-naming)
  *os << c.name;
}

class TextScaleE2ETest : public TrustedInputE2ETest,
                         public ::testing::WithParamInterface<TextScaleCase> {};

TEST_P(TextScaleE2ETest, ThePortalFillsTheSlotTheCockpitDrew) {
  const TextScaleCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_form(c.env));
  ASSERT_NO_FATAL_FAILURE(place_in_slot({c.slot_x, c.slot_y, c.slot_w, c.slot_h}));
  std::string seen;
  EXPECT_TRUE(slot_holds_portal({c.slot_x, c.slot_y, c.slot_w, c.slot_h}, c.ratio, c.scale, seen))
      << seen;
}

TEST_P(TextScaleE2ETest, APlanPressesOnTheAskedFieldAndTypesTheExactText) {
  ASSERT_NO_FATAL_FAILURE(start_form(GetParam().env));
  // Pressed on the asked field, and checked there.
  fw::Json out = run_plan({{"steps", {click_on("name")}}, {"mac_road", "pid"}});
  ASSERT_EQ(out["ok"], true) << out.dump();
  expect_trusted_press("name");
  ASSERT_TRUE(wait_for([&] { return !events("click", "name").empty(); }, 10s))
      << "no click after the release";
  out = run_plan({{"steps", {{{"op", "type"}, {"text", "Zo\xC3\xAB 7"}}}}});
  ASSERT_EQ(out["ok"], true) << out.dump();
  ASSERT_TRUE(wait_for(
      [&] { return value_of("name") && text(*value_of("name"), "value") == "Zo\xC3\xAB 7"; }, 10s))
      << (value_of("name") ? value_of("name")->dump() : "nothing typed");
  // The window road lands on the asked field too.
  out = run_plan({{"steps", {click_on("pw")}}, {"mac_road", "nsevent"}});
  ASSERT_EQ(out["ok"], true) << out.dump();
  expect_trusted_press("pw");
  EXPECT_TRUE(events("mousedown", "go").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, TextScaleE2ETest,
    ::testing::Values(
        TextScaleCase{"LargeText", {{"GDK_DPI_SCALE", "1.5"}}, 1.5, 1, 100, 50, 400, 300},
        TextScaleCase{"DoubleScaleNormalText",
                      {{"GDK_SCALE", "2"}, {"GDK_DPI_SCALE", "0.5"}},
                      0.5,
                      2,
                      200,
                      100,
                      800,
                      600},
        TextScaleCase{"DoubleScale", {{"GDK_SCALE", "2"}}, 1.0, 2, 100, 50, 400, 300}),
    [](const ::testing::TestParamInfo<TextScaleCase>& i) { return std::string(i.param.name); });

// A 2x desktop on an X screen of 192 dpi (run with ZAV_XVFB_DPI=192): the
// screen's resolution adds no zoom of its own, so the portal lies exactly at
// the asked rectangle times the scale and every click lands on its field.
class HighDpiScreenE2ETest : public TrustedInputE2ETest {};

TEST_F(HighDpiScreenE2ETest, AtTwiceTheScaleThePortalAndTheClicksAreWhereAsked) {
  auto info = run_tool({"xdpyinfo"});
  ASSERT_TRUE(info && info->exit_code == 0);
  ASSERT_NE(info->out.find("192x192 dots per inch"), std::string::npos) << info->out;
  ASSERT_NO_FATAL_FAILURE(start_form({{"GDK_SCALE", "2"}}));
  const fw::Rect slot{100, 50, 400, 300};
  ASSERT_NO_FATAL_FAILURE(place_in_slot(slot));
  std::string seen;
  EXPECT_TRUE(slot_holds_portal(slot, 1.0, 2, seen)) << seen;
  for (const char* field : {"name", "pw"}) {
    fw::Json out = run_plan({{"steps", {click_on(field)}}, {"mac_road", "pid"}});
    ASSERT_EQ(out["ok"], true) << out.dump();
    expect_trusted_press(field);
  }
  fw::Json out = run_plan({{"steps", {click_on("name")}}, {"mac_road", "nsevent"}});
  ASSERT_EQ(out["ok"], true) << out.dump();
  ASSERT_TRUE(wait_for([&] { return events("click", "name").size() >= 2; }, 10s))
      << "no click after the release";
  out = run_plan({{"steps", {{{"op", "type"}, {"text", "Zo\xC3\xAB 7"}}}}});
  ASSERT_EQ(out["ok"], true) << out.dump();
  ASSERT_TRUE(wait_for(
      [&] { return value_of("name") && text(*value_of("name"), "value") == "Zo\xC3\xAB 7"; }, 10s))
      << (value_of("name") ? value_of("name")->dump() : "nothing typed");
  EXPECT_TRUE(events("mousedown", "go").empty());
}

}  // namespace
}  // namespace e2e
