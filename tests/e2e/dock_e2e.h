#pragma once
// What the dock's end-to-end tests share: the shell started with every
// carrier home on the devserver's portal pages and the dock's host table
// pointed at loopback, commands invoked from the cockpit page through the
// drive channel, and readers for the event log, the geometry log and the
// pixels on screen.

#include "devserver/routes_portal.h"
#include "shell_fixture.h"
#include "x11.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

class DockE2ETest : public ShellTest {
 protected:
  static constexpr auto kStart = kStartTimeout;
  static constexpr auto kPage = kPageTimeout;

  void SetUp() override {
    ShellTest::SetUp();
    devserver::clear_portal_actions();
  }

  // The F&G and FireLight hosts of the dock's address rules on loopback
  // names (every carrier's home is on the devserver already): nothing the
  // shell loads leaves 127.0.0.1.
  void start(std::map<std::string, std::string> extra = {}) {
    const fs::path hosts = dir() / "dock-hosts.json";
    std::ofstream(hosts) << R"({"fg_domain": "localhost", "firelight_domain": "127.0.0.1"})";
    extra.emplace("ZAV_DOCK_HOSTS_FILE", hosts.string());
    extra.emplace("ZAV_T8_DRIVE", "1");
    ASSERT_NE(launch("shell", extra), nullptr);
    ASSERT_TRUE(wait_for([&] { return has_window(kWindowTitle); }, kStart)) << "no window";
    ASSERT_TRUE(wait_for([&] { return report("done").has_value(); }, kPage))
        << "the cockpit page never loaded";
  }

  // Invokes a command from the cockpit page and waits for its outcome: the
  // report {kind: "call", ok, text (the answer as JSON text) or error}.
  fw::Json invoke(const std::string& command, const fw::Json& args) {
    return invoke_in("zav-cockpit-eval", command, args);
  }
  // The same from the page behind the drive trigger `trigger` (a carrier
  // tab's "zav-carrier-eval-" + id).
  fw::Json invoke_in(const std::string& trigger, const std::string& command, const fw::Json& args) {
    const std::string name = command + "#" + std::to_string(++calls_);
    const std::string script =
        "(function(){var s=window.__SHELL__;function rep(r){r.kind='call';r.name=" +
        fw::dump_json(fw::Json(name)) +
        ";return fetch('/__test/report',{method:'POST',headers:{'Content-Type':'application/json'},"
        "body:JSON.stringify(r)});}Promise.resolve(s.core.invoke(" +
        fw::dump_json(fw::Json(command)) + "," + fw::dump_json(args) +
        ")).then(function(v){rep({ok:true,text:JSON.stringify(v===undefined?null:v)});},"
        "function(e){rep({ok:false,error:String(e)});});})();";
    EXPECT_TRUE(drop(trigger, script));
    std::optional<fw::Json> got;
    EXPECT_TRUE(wait_for([&] { return (got = report("call", name)).has_value(); },
                         std::chrono::seconds(20)))
        << command << " never answered";
    return got.value_or(fw::Json::object());
  }
  // The answer of a call that must succeed.
  fw::Json answer(const std::string& command, const fw::Json& args) {
    fw::Json r = invoke(command, args);
    EXPECT_EQ(r.value("ok", false), true) << command << ": " << r.dump();
    return fw::parse_json(text(r, "text")).value_or(fw::Json());
  }

  // Makes the cockpit page report every `dock` event's payload as JSON text,
  // with the page's clock (`at`, ms since the epoch) when it arrived.
  void listen_for_dock_events() {
    ASSERT_TRUE(drop(
        "zav-cockpit-eval",
        "window.__SHELL__.event.listen('dock',function(e){fetch('/__test/report',{method:'POST',"
        "headers:{'Content-Type':'application/json'},body:JSON.stringify({kind:'dock-event',"
        "at:Date.now(),text:JSON.stringify(e.payload)})});}).then(function(){"
        "fetch('/__test/report',{method:'POST',"
        "headers:{'Content-Type':'application/"
        "json'},body:JSON.stringify({kind:'listening'})});});"));
    ASSERT_TRUE(
        wait_for([&] { return report("listening").has_value(); }, std::chrono::seconds(10)));
  }

  // A portal page of that carrier and tab mark reported itself.
  bool portal_reported(const std::string& carrier, const std::string& tab,
                       const std::string& href_part = "") const {
    for (auto& r : reports_of("portal"))
      if (text(r, "carrier") == carrier && text(r, "tab") == tab &&
          text(r, "href").find(href_part) != std::string::npos)
        return true;
    return false;
  }
  int last_beat(const std::string& carrier, const std::string& tab) const {
    int n = 0;
    for (auto& r : reports_of("beat"))
      if (text(r, "carrier") == carrier && text(r, "tab") == tab) n = std::max(n, r.value("n", 0));
    return n;
  }

  // The webview entry of `label` in the last geometry record.
  std::optional<fw::Json> geometry_of(const std::string& label) const {
    std::istringstream in(read_file(data_folder() / "geometry.log"));
    std::optional<fw::Json> last;
    for (std::string line; std::getline(in, line);)
      if (auto j = fw::parse_json(line)) last = *j;
    if (!last) return std::nullopt;
    for (const auto& v : (*last)["webviews"])
      if (v.value("label", "") == label) return v;
    return std::nullopt;
  }

  // The colour on screen at (x, y) of the shell window's content, as
  // ImageMagick names it ("srgb(233,241,228)").
  std::string pixel(int x, int y) { return pixels({{x, y}}).front(); }

  // The colours at several points of the shell window's content, all from
  // one screenshot; each is a reason in place of a colour when it failed.
  std::vector<std::string> pixels(const std::vector<std::pair<int, int>>& points) {
    std::vector<std::string> out(points.size());
    auto fail = [&](const char* why) {
      std::fill(out.begin(), out.end(), why);
      return out;
    };
    const std::string id = window_id(kWindowTitle);
    auto place = window_geometry(id);
    if (!place) return fail("no window");
    const int ox = place->x, oy = place->y;
    const fs::path png = dir() / ("shot-" + std::to_string(++shots_) + ".png");
    if (!screenshot(png)) return fail("no screenshot");
    std::string format;
    for (const auto& [x, y] : points)
      format += "%[pixel:p{" + std::to_string(ox + x) + "," + std::to_string(oy + y) + "}]\n";
    auto px = run_tool({"convert", png.string(), "-format", format, "info:"});
    if (!px || px->exit_code != 0) return fail("no pixel");
    std::istringstream colours(px->out);
    for (auto& colour : out)
      if (!std::getline(colours, colour)) colour = "no pixel";
    return out;
  }

  int calls_ = 0;
  int shots_ = 0;
};

// The devserver portal page's background.
inline constexpr const char* kPortalColour = "srgb(233,241,228)";

// A page script's `rep(r)`: posts `r` to the devserver's report list.
inline const std::string kRep =
    "var rep=function(r){return fetch('/__test/report',{method:'POST',"
    "headers:{'Content-Type':'application/json'},body:JSON.stringify(r)});};";

}  // namespace e2e
