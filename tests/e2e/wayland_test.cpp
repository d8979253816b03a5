// A start in a Wayland session: a headless Weston with XWayland, its Wayland
// display in the shell's environment beside XWayland's X display. The shell
// opens its window on X11 (where trusted input posts and reads places),
// whatever GDK_BACKEND asks, loads the cockpit and closes cleanly; with no X
// display at all it opens on Wayland and says at start why trusted input
// refuses there.
#include "shell_fixture.h"
#include "support/eventually.h"
#include "x11.h"

#include <unistd.h>

#include <fstream>
#include <regex>

namespace e2e {
namespace {

constexpr const char* kWeston = "/usr/bin/weston";
constexpr const char* kSocket = "wl-zav";

class WaylandTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    if (::access(kWeston, X_OK) != 0)
      GTEST_SKIP() << kWeston << " is not installed (scripts/setup installs weston and xwayland)";
    run_dir_ = private_env().at("XDG_RUNTIME_DIR");
    const fs::path log = dir() / "weston.log";
    auto started = Child::spawn({
        .argv = {kWeston, "--backend=headless-backend.so", "--xwayland",
                 std::string("--socket=") + kSocket, "--idle-time=0", "--log=" + log.string()},
        .env = {"XDG_RUNTIME_DIR=" + run_dir_.string(), "PATH=/usr/bin:/bin",
                "HOME=" + home().string()},
        .stdout_path = dir() / "weston.stdout",
        .stderr_path = dir() / "weston.stderr",
    });
    ASSERT_TRUE(started) << started.error();
    weston_ = std::make_unique<Child>(std::move(started.value()));
    // Weston names the X display XWayland will serve once it listens.
    const std::regex listening("xserver listening on display (:[0-9]+)");
    const bool up = test_support::eventually(
        [&] {
          std::smatch m;
          const std::string logged = read_file(log);
          if (!fs::exists(run_dir_ / kSocket) || !std::regex_search(logged, m, listening))
            return !weston_->running();
          x_display_ = m[1];
          return true;
        },
        15s, 50ms);
    if (!up || x_display_.empty()) {
      const std::string why = read_file(log) + read_file(dir() / "weston.stderr");
      // Only where Weston cannot run here at all.
      GTEST_SKIP() << "weston with XWayland does not start on this machine (" << weston_->describe()
                   << "): " << why.substr(0, 2000);
    }
  }
  void TearDown() override {
    ShellTest::TearDown();
    if (weston_) (void)weston_->end_group();
  }

  // The Wayland session's variables; `x` adds XWayland's display.
  std::map<std::string, std::string> session(bool x) const {
    std::map<std::string, std::string> env = {{"WAYLAND_DISPLAY", kSocket},
                                              {"XDG_SESSION_TYPE", "wayland"}};
    if (x) env["DISPLAY"] = x_display_;
    return env;
  }

  // The id of the shell's window on XWayland's display, "" while there is none.
  std::string x_window() const {
    auto all = windows(x_display_);
    if (!all) return "";
    for (const auto& w : *all)
      if (w.title == kWindowTitle) return w.id;
    return "";
  }

  fs::path run_dir_;
  std::string x_display_;
  std::unique_ptr<Child> weston_;
};

TEST_F(WaylandTest, TheWindowOpensOnXWaylandWhateverGdkBackendAsks) {
  const struct {
    const char* name;
    std::optional<std::string> gdk_backend;  // none: unset
  } cases[] = {{"unset", std::nullopt}, {"wayland", "wayland"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = session(true);
    std::vector<std::string> unset = {"GDK_BACKEND"};
    if (c.gdk_backend) {
      env["GDK_BACKEND"] = *c.gdk_backend;
      unset.clear();
    }
    const std::size_t done_before = reports_of("done").size();
    Child* shell = launch_command({ZAV_DESKTOP_BIN}, std::string("shell-") + c.name, env, unset);
    ASSERT_NE(shell, nullptr);
    std::string id;
    EXPECT_TRUE(test_support::eventually(
                    [&] {
                      id = x_window();
                      return !id.empty() || !shell->running();
                    },
                    kStartTimeout, 100ms) &&
                !id.empty())
        << "no X window titled \"" << kWindowTitle << "\" on XWayland's " << x_display_ << " ("
        << shell->describe() << ")";
    EXPECT_TRUE(test_support::eventually(
                    [&] { return reports_of("done").size() > done_before || !shell->running(); },
                    kPageTimeout, 100ms) &&
                reports_of("done").size() > done_before)
        << "the cockpit page never finished";
    const std::string said = read_file(dir() / (std::string("shell-") + c.name + ".stderr"));
    if (c.gdk_backend) {
      EXPECT_NE(said.find("GDK_BACKEND=wayland passed over"), std::string::npos) << said;
    }
    EXPECT_TRUE(records("no-x-display").empty());
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(close_window(id, x_display_));
    EXPECT_TRUE(shell->wait_exit(15s)) << "the shell did not end when its window closed";
    EXPECT_EQ(shell->exit_code(), 0) << shell->describe();
  }
}

TEST_F(WaylandTest, WithoutAnXDisplayItOpensOnWaylandAndSaysWhyTrustedInputRefuses) {
  Child* shell = launch_command({ZAV_DESKTOP_BIN}, "shell", session(false),
                                {"DISPLAY", "GDK_BACKEND", "XAUTHORITY"});
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(wait_for([&] { return !records("no-x-display").empty(); }, kStartTimeout))
      << "no word of the missing X display in the event log";
  EXPECT_EQ(text(records("no-x-display").front(), "why"),
            "the shell's window is not on an X display (none could be opened when it started), so "
            "trusted input cannot reach it");
  const std::string said = read_file(dir() / "shell.stderr");
  EXPECT_NE(said.find("zav-desktop: no X display (DISPLAY is not set)"), std::string::npos) << said;
  EXPECT_TRUE(wait_for([&] { return report("done").has_value(); }, kPageTimeout))
      << "the cockpit page never finished on Wayland";
  EXPECT_TRUE(x_window().empty()) << "a window on X without DISPLAY";
}

// A DISPLAY left over in a Wayland session, naming no X server: the X
// display cannot be opened, so the window opens on Wayland with the same
// word, where the start once ended with "cannot open the display".
TEST_F(WaylandTest, AnXDisplayThatCannotBeOpenedFallsBackToWaylandAndSaysSo) {
  auto env = session(true);
  env["DISPLAY"] = ":59999";  // no server listens there
  Child* shell = launch_command({ZAV_DESKTOP_BIN}, "shell", env, {"GDK_BACKEND", "XAUTHORITY"});
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(wait_for([&] { return !records("no-x-display").empty(); }, kStartTimeout))
      << "no word of the missing X display in the event log (" << shell->describe() << ")";
  const std::string said = read_file(dir() / "shell.stderr");
  EXPECT_NE(said.find("zav-desktop: the X display :59999 cannot be opened: the window opens on "
                      "Wayland, and trusted input refuses every plan"),
            std::string::npos)
      << said;
  EXPECT_TRUE(wait_for([&] { return report("done").has_value(); }, kPageTimeout))
      << "the cockpit page never finished on Wayland";
}

}  // namespace
}  // namespace e2e
