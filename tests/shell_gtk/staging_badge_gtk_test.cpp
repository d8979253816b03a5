// The staging badge in a real page: there once in the top frame, put back by
// its 2 s tick after the page removes it, never doubled, never in a frame.

#include "page_test.h"

#include "shell/scripts.h"

#include <chrono>
#include <string>

namespace shell {
namespace {

using fw::Json;
using namespace std::chrono_literals;

// Ahead of the badge: keeps every repeating timer the top frame starts, so
// the test can see its period and run a tick itself.
const char* const kTimerRecorder =
    "window.__ticks = []; (function () { var real = window.setInterval;"
    "window.setInterval = function (f, ms) { window.__ticks.push({f: f, ms: ms});"
    "return real.apply(window, arguments); }; })();";

const char* const kCount = "document.querySelectorAll('#__zav_staging_badge').length";

using StagingBadgeTest = fw::gtk::test::ServedPageTest;

TEST_F(StagingBadgeTest, ComesBackWithinItsTickAfterThePageRemovesItAndIsNeverDoubled) {
  server_.page("/cockpit",
               "<!doctype html><meta charset=utf-8><title>Cockpit</title><p>agent</p>"
               "<iframe id=f src='/frame'></iframe>");
  server_.page("/frame", "<!doctype html><meta charset=utf-8><p>inner</p>");
  // Offered to every frame: the script itself keeps out of frames.
  auto v = view(*main_, page_options("cockpit", server_.url("/cockpit"), {kTimerRecorder},
                                     {staging_badge_script()}));
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(wait_loaded(*v));
  ASSERT_TRUE(wait_true(*v, std::string(kCount) + " === 1"));
  EXPECT_EQ(js(*v,
               "var b = document.getElementById('__zav_staging_badge');"
               "[b.textContent, b.getAttribute('aria-label'), b.parentNode === document.body,"
               " getComputedStyle(b).position, getComputedStyle(b).zIndex]"),
            (Json{"STAGING", "STAGING", true, "fixed", "2147483647"}));
  ASSERT_TRUE(wait_true(*v,
                        "(function () { var d = document.getElementById('f').contentDocument;"
                        " return !!d && d.readyState === 'complete'; })()"));
  EXPECT_EQ(js(*v,
               "document.getElementById('f').contentDocument"
               ".querySelectorAll('#__zav_staging_badge').length"),
            0)
      << "never in a frame";

  // Its tick: one, every 2 s.
  EXPECT_EQ(js(*v, "window.__ticks.map(function (t) { return t.ms; })"), (Json{2000}));
  // Removed by the page, the next tick puts it back; further ticks add none.
  EXPECT_EQ(js(*v,
               "document.getElementById('__zav_staging_badge').remove();"
               "var gone = " +
                   std::string(kCount) +
                   ";"
                   "window.__ticks[0].f(); var back = " +
                   kCount +
                   ";"
                   "window.__ticks[0].f(); window.__ticks[0].f();"
                   "[gone, back, " +
                   kCount + "]"),
            (Json{0, 1, 1}));
  // And the page's own timer does it unaided.
  ASSERT_TRUE(v->eval("document.getElementById('__zav_staging_badge').remove()"));
  EXPECT_TRUE(wait_true(*v, std::string(kCount) + " === 1"));
  pump_for(2500ms);
  EXPECT_EQ(js(*v, kCount), 1);
}

}  // namespace
}  // namespace shell
