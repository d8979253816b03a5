// The quiet road on the real shell: a release that appears while the agent
// works waits while the cockpit's seat is busy, installs once the seat is
// idle, and the new version opens the window where it was, on the page the
// agent had open. The road's waits are shortened by ZAV_QUIETUPDATE1_TEST_MS.
#include "support/sockets.h"
#include "update_e2e.h"
#include "x11.h"

#include <algorithm>
#include <fstream>

namespace e2e {
namespace {

constexpr const char* kAgentPage = "http://localhost:3000/?seat=restore-me#notes";

class QuietUpdateTest : public UpdateTest {
 protected:
  bool waited_for(const std::string& reason) const {
    for (const auto& r : records("update")) {
      if (text(r, "stage") != "waiting" || !r["why"].is_array()) continue;
      const auto& why = r["why"];
      if (std::find(why.begin(), why.end(), fw::Json(reason)) != why.end()) return true;
    }
    return false;
  }
  int page_reports() const {
    int n = 0;
    for (const auto& r : reports_of("shell")) n += text(r, "href") == kAgentPage;
    return n;
  }
};

TEST_F(QuietUpdateTest, WaitsForAnIdleSeatThenRestoresTheWindowAndThePage) {
  const std::string archive = release("0.2.0");
  server_.state().set_switch("seat_live", "1");  // the agent is on a call
  Child* shell = launch_installed(
      {{"ZAV_QUIETUPDATE1_OFF", "0"}, {"ZAV_QUIETUPDATE1_TEST_MS", "1500"}, {"ZAV_T8_DRIVE", "1"}});
  ASSERT_NE(shell, nullptr);
  // Nothing newer at start: the cockpit loads.
  ASSERT_TRUE(wait_for([&] { return logged("armed") && report("done"); }, 60s))
      << "the cockpit never loaded";

  // The agent opens a page of the cockpit and puts the window elsewhere.
  ASSERT_TRUE(drop("zav-cockpit-eval",
                   std::string("location.href = ") + fw::dump_json(fw::Json(kAgentPage)) + ";"));
  ASSERT_TRUE(wait_for([&] { return page_reports() == 1; }, 30s))
      << "the cockpit never opened the agent's page";
  // The page tells each probe the loop asks of it.
  ASSERT_TRUE(drop(
      "zav-cockpit-eval",
      "(function(){var probe=window.__zavQuietProbe;var rep=function(kind){"
      "return fetch('/__test/report',{method:'POST',headers:{'Content-Type':'application/json'},"
      "body:JSON.stringify({kind:kind})});};"
      "window.__zavQuietProbe=function(){rep('seat-probe');return "
      "probe&&probe.apply(this,arguments);};"
      "rep(probe?'seat-probe-told':'no-seat-probe');})();"));
  ASSERT_TRUE(wait_for([&] { return report("seat-probe-told") || report("no-seat-probe"); }, 30s));
  ASSERT_TRUE(report("seat-probe-told")) << "the cockpit page has no seat probe";
  const std::string id = window_id(kWindowTitle);
  ASSERT_FALSE(id.empty());
  const XGeometry place{150, 100, 1400, 900};
  must({"xdotool", "windowsize", id, "1400", "900"});
  must({"xdotool", "windowmove", id, "150", "100"});
  fw::Result<XGeometry> now = fw::err("not read");
  ASSERT_TRUE(wait_for([&] { return (now = window_geometry(id)) && *now == place; }, 10s))
      << (now ? "the window is at " + std::to_string(now->x) + "," + std::to_string(now->y)
              : now.error());

  // A release appears. It downloads, then waits while the call is live.
  publish("0.2.0", archive, release_signature("0.2.0"));
  host_.state().set_switch("update_once", "1");
  ASSERT_TRUE(wait_for([&] { return waited_for("call"); }, 60s))
      << "the seat probe never told the live call";
  // Three more probes: the two passes before the last have decided on the
  // busy seat, and two passes are enough to install.
  const std::size_t asked = reports_of("seat-probe").size();
  ASSERT_TRUE(wait_for([&] { return reports_of("seat-probe").size() >= asked + 3; }, 60s))
      << "the loop stopped probing the busy seat";
  EXPECT_TRUE(logged("downloaded"));
  EXPECT_FALSE(logged("installing")) << "installed under a live call";
  EXPECT_EQ(launches(), 1);

  // The call ends: two quiet passes, then the install and the relaunch.
  const std::size_t shakes = server_.state().product().handshakes().size();
  server_.state().set_switch("seat_live", "");
  ASSERT_TRUE(wait_for([&] { return logged("relaunch").has_value(); }, 60s))
      << "never installed on the idle seat";
  ASSERT_TRUE(wait_for([&] { return launches() >= 2 && page_reports() >= 2; }, 60s))
      << "the new version did not reopen the agent's page";
  EXPECT_EQ(read_file(prefix_ / "share/zav-desktop/release.txt"), "0.2.0");
  // Nothing of the old program passes into the new one: once the new one
  // has connected to /live, it holds that one connection to the server.
  EXPECT_TRUE(wait_for([&] { return server_.state().product().handshakes().size() > shakes; }, 30s))
      << "the new version never connected";
  EXPECT_EQ(test_support::connections_to(shell->pid(), server_.port()).size(), 1u);

  // The window comes back where the agent left it.
  ASSERT_TRUE(wait_for(
      [&] {
        const std::string again = window_id(kWindowTitle);
        return !again.empty() && (now = window_geometry(again)) && *now == place;
      },
      20s))
      << (now ? "the window is at " + std::to_string(now->x) + "," + std::to_string(now->y) +
                    " size " + std::to_string(now->width) + "x" + std::to_string(now->height)
              : now.error());

  auto saved = logged("place-saved");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->value("ok", false), true) << *saved;
  EXPECT_EQ(saved->value("window", false), true) << *saved;
  auto restored = logged("place-restored");
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, (fw::Json{{"from", "0.1.89"},
                                 {"page", true},
                                 {"road", "quiet"},
                                 {"stage", "place-restored"},
                                 {"to", "0.2.0"},
                                 {"window", true}}));
  // Taken back once: the file is gone.
  EXPECT_FALSE(fs::exists(
      home() / ".local/share/com.orvanel.helmora.desktop.staging/quietupdate1-restore.json"));
}

// Installed into a folder another program uses too: the quiet install is
// refused, nothing in the prefix changes, and the shell and its loop go on.
TEST_F(QuietUpdateTest, APrefixSharedWithAnotherProgramIsNeverReplaced) {
  const std::string archive = release("0.2.0");
  std::ofstream(prefix_ / "bin/other-program") << "not ours";
  const auto before = prefix_files();
  Child* shell =
      launch_installed({{"ZAV_QUIETUPDATE1_OFF", "0"}, {"ZAV_QUIETUPDATE1_TEST_MS", "1500"}});
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(wait_for([&] { return logged("armed") && report("done"); }, 60s))
      << "the cockpit never loaded";
  publish("0.2.0", archive, release_signature("0.2.0"));
  auto refusals = [&] {
    std::vector<fw::Json> out;
    for (const auto& r : records("update"))
      if (text(r, "stage") == "install-failed") out.push_back(r);
    return out;
  };
  // A second refusal: the loop went on after the first.
  ASSERT_TRUE(wait_for([&] { return refusals().size() >= 2; }, 90s))
      << "the quiet install was not tried twice";
  const fw::Json first = refusals().front();
  EXPECT_EQ(text(first, "road"), "quiet");
  EXPECT_NE(text(first, "error").find("the installed prefix is shared with other programs"),
            std::string::npos)
      << first;
  EXPECT_FALSE(logged("relaunch"));
  EXPECT_TRUE(shell->running());
  EXPECT_EQ(launches(), 1);
  EXPECT_EQ(prefix_files(), before);
}

}  // namespace
}  // namespace e2e
