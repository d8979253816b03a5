// How the engine paints the cockpit's view on the default road of a machine
// without a GPU (GL compositing on, Mesa's software GL under Xvfb): the
// splash on the CPU while it waits, the cockpit's page composited once it
// arrives, and the splash on the CPU again when the cockpit is lost.
//
// The page tells it itself: WebKit answers the (-webkit-transform-3d) media
// query only while it composites the page.
#include "shell_fixture.h"

#include <signal.h>

#include <sstream>
#include <thread>

namespace e2e {
namespace {

// Read after two frames: the engine updates what the query answers in a
// frame's rendering, and the page may have just committed.
const char* kPaintProbe = R"JS(
requestAnimationFrame(() => requestAnimationFrame(() =>
  fetch('http://127.0.0.1:3000/__test/report', {method: 'POST', mode: 'no-cors',
    body: JSON.stringify({kind: 'paint', href: location.href,
                          composited: matchMedia('(-webkit-transform-3d)').matches})})));
)JS";

class SplashPaintTest : public ShellTest {
 protected:
  // The first paint report, after `after` reports of that kind, from a page
  // whose address starts with `href`; the probe is dropped until one comes.
  std::optional<fw::Json> paint_of(const std::string& href, size_t after) {
    std::optional<fw::Json> found;
    wait_for(
        [&] {
          const auto seen = reports_of("paint");
          for (size_t i = after; i < seen.size(); ++i)
            if (text(seen[i], "href").starts_with(href)) found = seen[i];
          if (found) return true;
          drop("zav-cockpit-eval", kPaintProbe);
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          return false;
        },
        kPageTimeout);
    return found;
  }
};

TEST_F(SplashPaintTest, TheSplashIsPaintedOnTheCpuAndTheCockpitComposited) {
  server_.state().set_switch("down", "1");
  // Compositing as WebKit does it by default, not as the test runner sets it.
  Child* shell = launch("shell", {{"ZAV_T8_DRIVE", "1"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}});
  ASSERT_NE(shell, nullptr);

  auto waiting = paint_of("zav://", 0);
  ASSERT_TRUE(waiting) << "the splash never answered";
  EXPECT_FALSE(waiting->value("composited", true)) << "the waiting splash is composited";

  server_.state().set_switch("down", "");
  auto cockpit = paint_of(kCockpitUrl, reports_of("paint").size());
  ASSERT_TRUE(cockpit) << "the cockpit page never answered";
  EXPECT_TRUE(cockpit->value("composited", false)) << "the cockpit's page is not composited";

  // The cockpit is lost while the server is away: the splash comes back and
  // waits on the CPU again.
  server_.state().set_switch("down", "1");
  const auto victims = web_processes(shell->pid());
  ASSERT_FALSE(victims.empty()) << "no web process of the shell was found";
  for (pid_t pid : victims) ASSERT_EQ(::kill(pid, SIGKILL), 0) << pid;
  auto again = paint_of("zav://", reports_of("paint").size());
  ASSERT_TRUE(again) << "the splash never came back";
  EXPECT_FALSE(again->value("composited", true)) << "the splash put back is composited";

  // And the cockpit that arrives after it is composited anew.
  server_.state().set_switch("down", "");
  auto back = paint_of(kCockpitUrl, reports_of("paint").size());
  ASSERT_TRUE(back) << "the cockpit page never came back";
  EXPECT_TRUE(back->value("composited", false)) << "the cockpit's page is not composited";
  EXPECT_TRUE(shell->running()) << shell->describe();
}

}  // namespace
}  // namespace e2e
