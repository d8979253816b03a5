// The shell core on the real binary: the splash waits out a server that is
// down and tells the page once the wait runs long, then the cockpit loads;
// a probe answered past its limit is repeated and the cockpit loads;
// the zoom keys reach the zoom path; a cockpit download lands in Downloads
// under a free name; new windows go to the desktop's opener or nowhere; and
// geometry.log tells the window's real geometry.
//
// The tests steer the shell the way support does: script files dropped into
// the private trigger folder (ZAV_T8_DRIVE=1), evaluated in the cockpit.
#include "shell_fixture.h"
#include "x11.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace e2e {
namespace {

class ShellCoreTest : public ShellTest {
 protected:
  // Evaluates a script in the webview `cockpit`, whatever page it shows.
  bool eval_in_cockpit(const std::string& script) { return drop("zav-cockpit-eval", script); }

  std::vector<fw::Json> geometry() const {
    std::vector<fw::Json> out;
    std::istringstream in(read_file(data_folder() / "geometry.log"));
    for (std::string line; std::getline(in, line);)
      if (auto j = fw::parse_json(line)) out.push_back(*j);
    return out;
  }

  // Launches with the drive channel and waits for the window.
  void start(std::map<std::string, std::string> extra = {}) {
    extra["ZAV_T8_DRIVE"] = "1";
    ASSERT_NE(launch("shell", extra), nullptr);
    ASSERT_TRUE(wait_for([&] { return has_window(kWindowTitle); }, kStartTimeout)) << "no window";
  }
  void wait_cockpit_page() {
    ASSERT_TRUE(wait_for([&] { return report("done").has_value(); }, kPageTimeout))
        << "the cockpit page never loaded";
  }
  // xdotool on the shell's window.
  bool xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto r = run_tool(args);
    return r && r->exit_code == 0;
  }
};

// The splash reports whether its long-wait hint shows; the report path of
// the devserver answers even while the rest of it is down.
const char* kSplashProbe = R"JS(
fetch('http://127.0.0.1:3000/__test/report', {method: 'POST', mode: 'no-cors',
  body: JSON.stringify({kind: 'splash', href: location.href,
                        hint: document.getElementById('hint').classList.contains('show')})});
)JS";

TEST_F(ShellCoreTest, TheSplashWaitsOutADownServerThenTheCockpitLoads) {
  server_.state().set_switch("down", "1");
  ASSERT_NO_FATAL_FAILURE(start());
  // Poll the splash until it shows the hint that "cockpit-waiting" turns on.
  bool hinted = wait_for(
      [&] {
        for (auto& r : reports())
          if (text(r, "kind") == "splash" && r.value("hint", false)) return true;
        eval_in_cockpit(kSplashProbe);
        std::this_thread::sleep_for(400ms);
        return false;
      },
      kPageTimeout);
  ASSERT_TRUE(hinted) << "the splash never heard cockpit-waiting";
  auto splash = report("splash");
  ASSERT_TRUE(splash);
  EXPECT_TRUE(text(*splash, "href").starts_with("zav://")) << *splash;
  EXPECT_FALSE(report("done")) << "the cockpit must not load while the server is down";

  // The server comes up: the waiter's next probe answers and the cockpit
  // leaves the splash for its page.
  server_.state().set_switch("down", "");
  ASSERT_NO_FATAL_FAILURE(wait_cockpit_page());
  auto shell = report("shell");
  ASSERT_TRUE(shell);
  EXPECT_EQ(text(*shell, "href"), kCockpitUrl);
  auto launch_rec = records("launch");
  ASSERT_EQ(launch_rec.size(), 1u);
  EXPECT_EQ(launch_rec[0].value("drive", false), true);
}

// A probe that the server answers only after curl's 2 s have passed is a
// failed probe like any other: the next one is answered, and the cockpit
// loads. (The server is slow for its first asker only.)
TEST_F(ShellCoreTest, AFirstProbeAnsweredPastItsLimitIsRepeatedAndTheCockpitLoads) {
  server_.state().set_switch("first_page_delay", "5000");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(wait_cockpit_page());
  auto shell = report("shell");
  ASSERT_TRUE(shell);
  EXPECT_EQ(text(*shell, "href"), kCockpitUrl);
  // Who asked for the cockpit's page: curl at least twice, then WebKit.
  std::vector<std::string> askers;
  for (const auto& line : heard()) {
    const auto at = line.find(" ms GET / ");
    if (at != std::string::npos) askers.push_back(line.substr(at + 10, 6));
    if (line.ends_with(" ms GET /")) askers.push_back("webkit");
  }
  ASSERT_GE(askers.size(), 3u) << fw::Json(askers).dump();
  EXPECT_EQ(askers[0], "(curl/");
  EXPECT_EQ(askers[1], "(curl/");
  EXPECT_EQ(std::count(askers.begin(), askers.end(), "webkit"), 1) << fw::Json(askers).dump();
  EXPECT_EQ(askers.back(), "webkit") << fw::Json(askers).dump();
}

TEST_F(ShellCoreTest, CtrlEqualsAndCtrlZeroReachTheZoomPath) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(wait_cockpit_page());
  const std::string id = window_id(kWindowTitle);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(xdo({"windowfocus", "--sync", id}));
  ASSERT_TRUE(xdo({"key", "--clearmodifiers", "ctrl+equal"}));
  ASSERT_TRUE(wait_for([&] { return read_file(data_folder() / "zoom-level") == "1.1"; }, 10s))
      << "zoom-level: " << read_file(data_folder() / "zoom-level");
  ASSERT_TRUE(xdo({"key", "--clearmodifiers", "ctrl+0"}));
  ASSERT_TRUE(wait_for([&] { return records("zoom-step").size() == 2; }, 10s));
  auto steps = records("zoom-step");
  EXPECT_EQ(steps[0], (fw::Json{{"source", "menu-or-keys"}, {"from", 1.0}, {"to", 1.1}}));
  EXPECT_EQ(steps[1], (fw::Json{{"source", "menu-or-keys"}, {"from", 1.1}, {"to", 1.0}}));
  EXPECT_EQ(read_file(data_folder() / "zoom-level"), "1");
  auto applied = records("zoom-applied");
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[0]["factor"], 1.1);
  EXPECT_EQ(applied[1]["factor"], 1.0);
}

TEST_F(ShellCoreTest, ACockpitDownloadLandsInDownloadsUnderAFreeName) {
  const fs::path downloads = home() / "Downloads";
  fs::create_directories(downloads);
  { std::ofstream(downloads / "report.pdf") << "the agent's own file"; }
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(wait_cockpit_page());
  ASSERT_TRUE(eval_in_cockpit(R"JS(
var a = document.createElement('a');
a.href = URL.createObjectURL(new Blob(['%PDF-1.4 from the cockpit'], {type: 'application/pdf'}));
a.download = 'report.pdf';
document.body.appendChild(a);
a.click();
)JS"));
  ASSERT_TRUE(wait_for([&] { return records("cockpit-download").size() == 2; }, 20s))
      << read_file(log_file());
  auto recs = records("cockpit-download");
  const std::string landed = (downloads / "report (2).pdf").string();
  EXPECT_EQ(text(recs[0], "action"), "accepted");
  EXPECT_EQ(text(recs[0], "to"), landed);
  EXPECT_EQ(text(recs[1], "action"), "finished") << recs[1];
  EXPECT_EQ(text(recs[1], "to"), landed);
  EXPECT_EQ(read_file(landed), "%PDF-1.4 from the cockpit");
  EXPECT_EQ(read_file(downloads / "report.pdf"), "the agent's own file")
      << "nothing is overwritten";
}

TEST_F(ShellCoreTest, NewWindowsGoToTheOpenerOrNowhere) {
  // A stand-in opener first on the search path: no real browser starts.
  const fs::path bin = dir() / "bin";
  fs::create_directories(bin);
  const fs::path opened = dir() / "opened.txt";
  {
    std::ofstream s(bin / "xdg-open");
    s << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  ASSERT_NO_FATAL_FAILURE(start({{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}}));
  ASSERT_NO_FATAL_FAILURE(wait_cockpit_page());
  ASSERT_TRUE(eval_in_cockpit(
      "window.open('https://vendor.test/app?case=7&token=t'); window.open('http://plain.test/'); "
      "window.open('about:blank');"));
  ASSERT_TRUE(wait_for(
      [&] {
        return records("system-browser-open").size() == 1 &&
               records("cockpit-new-window").size() == 3;
      },
      20s))
      << read_file(log_file());
  EXPECT_EQ(read_file(opened), "https://vendor.test/app?case=7&token=t\n");
  std::vector<std::string> actions;
  for (auto& r : records("cockpit-new-window")) actions.push_back(text(r, "action"));
  EXPECT_EQ(actions, (std::vector<std::string>{"handed-off", "denied", "denied"}));
  // No window of the cockpit's own.
  auto all = windows();
  ASSERT_TRUE(all);
  int ours = 0;
  for (const auto& w : *all)
    if (w.title == kWindowTitle) ++ours;
  EXPECT_EQ(ours, 1);
}

// The window's size as xwininfo tells it.
std::optional<std::pair<int, int>> x_size(const std::string& id) {
  auto g = window_geometry(id);
  if (!g) return std::nullopt;
  return std::pair{g->width, g->height};
}

TEST_F(ShellCoreTest, GeometryLogMatchesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string id = window_id(kWindowTitle);
  ASSERT_FALSE(id.empty());
  // The settle re-tiles are done 6 s after start.
  ASSERT_TRUE(wait_for(
      [&] {
        int retiles = 0;
        for (auto& g : geometry()) retiles += g.value("event", "") == "retile";
        return retiles >= 5;
      },
      kStartTimeout));
  auto size = x_size(id);
  ASSERT_TRUE(size);
  auto check = [&](const fw::Json& g, std::pair<int, int> want) {
    SCOPED_TRACE(g.dump());
    EXPECT_EQ(g["inner_phys"], fw::Json::array({want.first, want.second}));
    EXPECT_EQ(g["scale_factor"], 1.0);
    // The cockpit, and the remembered carrier's portal opened at start.
    fw::Json cockpit;
    for (const auto& v : g["webviews"])
      if (v["label"] == "cockpit") cockpit = v;
    ASSERT_TRUE(cockpit.is_object());
    EXPECT_EQ(cockpit["pos_phys"], fw::Json::array({0, 28}));
    EXPECT_EQ(cockpit["size_phys"], fw::Json::array({want.first, want.second - 28}));
    EXPECT_EQ(g["cockpit_fill_gap_w_logical"], 0.0);
    EXPECT_EQ(g["cockpit_fill_gap_h_logical"], -28.0);
  };
  auto g = geometry();
  ASSERT_FALSE(g.empty());
  check(g.back(), *size);
  int launches = 0;
  for (auto& r : g) launches += r.value("event", "") == "launch";
  EXPECT_EQ(launches, 1);

  // A resize is laid out again and logged with the new size.
  ASSERT_TRUE(xdo({"windowsize", id, "1200", "800"}));
  ASSERT_TRUE(wait_for(
      [&] {
        auto all = geometry();
        return !all.empty() && all.back().value("event", "") == "resized" &&
               all.back()["inner_phys"] == fw::Json::array({1200, 800});
      },
      10s))
      << read_file(data_folder() / "geometry.log");
  auto resized = x_size(id);
  ASSERT_TRUE(resized);
  EXPECT_EQ(*resized, (std::pair{1200, 800}));
  check(geometry().back(), *resized);
}

}  // namespace
}  // namespace e2e
