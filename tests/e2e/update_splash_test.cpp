// What the agent sees on the splash while the shell updates itself at start:
// the plain splash while the check is out, then the update card with the new
// version and a growing bar, then "Update installed", and the new version
// comes up on its own.
#include "update_e2e.h"

#include <algorithm>
#include <thread>

namespace e2e {
namespace {

// Installed in the splash through the drive channel: after the page's own
// listener has drawn each `zav-update` event, it reports the event with what
// the page then shows. Only changes are reported (a download sends an event
// per piece), numbered in the order the page saw them.
const char* kSplashWatch = R"JS(
(function () {
  var api = window.__SHELL__;
  // Not before the splash is parsed: its elements are read below, and its
  // own listener must come first. The next drop tries again.
  if (!api || window.__zavWatching || document.readyState === 'loading') return;
  window.__zavWatching = true;
  function post(rec) {
    fetch('http://127.0.0.1:3000/__test/report',
          {method: 'POST', mode: 'no-cors', keepalive: true, body: JSON.stringify(rec)});
  }
  function shown(kind, payload) {
    function on(id) { return document.getElementById(id).classList.contains('show'); }
    return {kind: kind, href: location.href, payload: payload || null,
            card: on('upd'), hint: on('hint'), restart: on('restart'),
            text: document.getElementById('updEn').textContent,
            fill: document.getElementById('updFill').style.width};
  }
  var last = '', n = 0;
  // Registered after the page's own listener, so it runs after it for each
  // event: what it reads is what that event drew.
  api.event.listen('zav-update', function (e) {
    var p = e && e.payload;
    var key = JSON.stringify(p);
    if (key === last) return;
    last = key;
    var rec = shown('splash-update', p);
    rec.n = ++n;
    post(rec);
  }).then(function () { post(shown('splash-listening')); },
          function (err) { window.__zavWatching = false; post({kind: 'splash-refused', error: String(err)}); });
})();
)JS";

TEST_F(UpdateTest, TheSplashShowsTheStartUpUpdateFromCheckToRestart) {
  const std::string archive = release("0.2.0");
  publish("0.2.0", archive, release_signature("0.2.0"));
  host_.state().set_switch("update_once", "1");
  // The manifest waits until the watcher is in the splash.
  host_.state().set_switch("update_hold", "1");
  ASSERT_NE(launch_installed({{"ZAV_T8_DRIVE", "1"}}), nullptr);

  ASSERT_TRUE(wait_for(
      [&] {
        if (report("splash-listening")) return true;
        drop("zav-cockpit-eval", kSplashWatch);
        std::this_thread::sleep_for(500ms);
        return report("splash-listening").has_value();
      },
      30s))
      << "the splash never took the watcher";
  // Checking: the splash alone, no update card, and the cockpit held back.
  const fw::Json checking = *report("splash-listening");
  EXPECT_TRUE(text(checking, "href").starts_with("zav://")) << checking;
  EXPECT_NE(text(checking, "href").find("connecting.html"), std::string::npos) << checking;
  EXPECT_EQ(checking.value("card", true), false) << checking;
  EXPECT_FALSE(report("done")) << "the cockpit loaded while the check was out";
  host_.state().set_switch("update_hold", "");

  ASSERT_TRUE(wait_for([&] { return logged("relaunch").has_value(); }, 60s));
  // The gate lets the cockpit load 12 s after start when the check has not
  // answered; the shell's own record tells whether the release came first.
  ASSERT_FALSE(logged("ceiling")) << "the gate's ceiling ran out before the check was released";
  ASSERT_TRUE(wait_for([&] { return launches() >= 2 && report("done").has_value(); }, 60s))
      << "the new version did not come up";
  EXPECT_EQ(read_file(prefix_ / "share/zav-desktop/release.txt"), "0.2.0");

  // Reports may overtake each other on their way; the page numbered them.
  auto seen = reports_of("splash-update");
  std::sort(seen.begin(), seen.end(),
            [](const fw::Json& a, const fw::Json& b) { return a.value("n", 0) < b.value("n", 0); });
  ASSERT_GE(seen.size(), 2u);
  // Downloading: the card names the new version, the bar grows from its
  // start to full, and neither the hint nor Restart is offered meanwhile.
  std::vector<std::uint64_t> pcts;
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    const fw::Json& s = seen[i];
    SCOPED_TRACE(s.dump());
    const fw::Json& p = s["payload"];
    ASSERT_EQ(text(p, "stage"), "downloading");
    EXPECT_EQ(text(p, "version"), "0.2.0");
    ASSERT_TRUE(p["pct"].is_number_unsigned()) << "the devserver announces the archive's length";
    const std::uint64_t pct = p["pct"].get<std::uint64_t>();
    EXPECT_EQ(s.value("card", false), true);
    EXPECT_EQ(s.value("hint", true), false);
    EXPECT_EQ(s.value("restart", true), false);
    EXPECT_EQ(text(s, "text"), "Zav Helmora is updating itself to 0.2.0. This happens on its own.");
    EXPECT_EQ(text(s, "fill"), std::to_string(std::max<std::uint64_t>(pct, 2)) + "%");
    pcts.push_back(pct);
  }
  ASSERT_FALSE(pcts.empty());
  EXPECT_EQ(pcts.front(), 0u) << "the card shows before the first byte";
  EXPECT_EQ(pcts.back(), 100u);
  EXPECT_TRUE(std::is_sorted(pcts.begin(), pcts.end()));
  EXPECT_TRUE(std::any_of(pcts.begin(), pcts.end(), [](auto p) { return p > 0 && p < 100; }))
      << "no progress between the start and the end";

  // Restarting: installed, the full bar, and the new version's name.
  const fw::Json& restarting = seen.back();
  EXPECT_EQ(restarting["payload"],
            (fw::Json{{"pct", 100}, {"stage", "restarting"}, {"version", "0.2.0"}}));
  EXPECT_EQ(text(restarting, "text"), "Update installed. Opening the new version 0.2.0.");
  EXPECT_EQ(text(restarting, "fill"), "100%");
  EXPECT_EQ(restarting.value("card", false), true);
}

}  // namespace
}  // namespace e2e
