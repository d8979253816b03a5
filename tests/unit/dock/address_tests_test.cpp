// The new-window address tests, the in-flight mark and the stand-in closer.

#include "dock/address_tests.h"
#include "dock/services.h"
#include "dock/standin_closer.h"

#include "dock/labels.h"
#include "framework/clock.h"
#include "framework/env.h"
#include "framework/headless/headless_app.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace dock {
namespace {

using namespace std::chrono_literals;

// The first tests run tables of addresses through the functions that sort them: documents by path,
// dock windows by host and opener, platform pages by host. Host names come from dock_host at
// program start, so look-alikes are built around the value in use. The in-flight test applies the
// platform rule to a hand-filled Dock. The closer tests run stand_in_closer on a real thread with
// a driven clock: wait until it sleeps, advance, join, then pump the application so that a posted
// close takes effect.
const std::string kEapp = dock_host(HostRole::EappDomain);
const std::string kWinflex = dock_host(HostRole::WinflexDomain);

TEST(DocTabFor, NamesHttpsDocumentsByTheirPath) {
  struct Case {
    std::string address;
    bool doc;
  };
  // The ending is looked for in the path, in any letter case, with query and fragment left out:
  // viewer?file=a.pdf fails and a.pdf#page=2 passes. StreamPDF.aspx must be the whole last
  // segment, so MyStreamPDF.aspx and a trailing slash fail. host.pdf is a host without a path.
  const Case cases[] = {
      {"https://docs.carrier.test/files/Policy.PDF", true},
      {"http://docs.carrier.test/files/policy.pdf", false},
      {"HTTPS://docs.carrier.test/a.pdf?download=1", true},
      {"https://docs.carrier.test/a.pdf#page=2", true},
      {"https://docs.carrier.test/viewer?file=a.pdf", false},
      {"https://docs.carrier.test/Illustration/StreamPDF.aspx?id=7", true},
      {"https://docs.carrier.test/Illustration/MyStreamPDF.aspx", false},
      {"https://docs.carrier.test/streampdf.aspx/", false},
      {"https://host.pdf", false},
      {"https://host.pdf?x=/a.pdf", false},
      {"", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(doc_tab_for(c.address), c.doc ? std::optional<std::string>("doc") : std::nullopt);
  }
  // With false as the second argument even a plain PDF address names no tab.
  EXPECT_EQ(doc_tab_for("https://docs.carrier.test/a.pdf", false), std::nullopt);
}

TEST(DockTakes, TakesCarrierAddressesAndWinflexBesideMoo) {
  struct Case {
    const char* what;
    std::string address;
    const char* opener;
    bool carrier_address;
    bool no_companion;
    bool taken;
  };
  const std::string wf = "https://www." + kWinflex + "/illustrate?case=1";
  // The three flags are carrier_address, no_companion and the expected answer. A carrier address
  // is taken whatever the opener and despite no_companion. The winflex rule needs the opener to be
  // exactly "moo", http or https, and a parsed host that is the domain or ends in a dot and the
  // domain; a port or capitals make no difference.
  const Case cases[] = {
      {"winflex from moo", wf, "moo", false, false, true},
      {"winflex domain itself", "https://" + kWinflex + "/", "moo", false, false, true},
      {"winflex over http", "http://www." + kWinflex + "/", "moo", false, false, true},
      {"winflex in capitals", "HTTPS://WWW." + kWinflex + "/X", "moo", false, false, true},
      {"winflex with a port", "https://www." + kWinflex + ":8443/", "moo", false, false, true},
      {"winflex from fg", wf, "fg", false, false, false},
      {"winflex from Moo", wf, "Moo", false, false, false},
      {"no companion", wf, "moo", false, true, false},
      {"carrier address, no companion", "https://any.test/", "fg", true, true, true},
      {"another carrier's address", "https://any.test/", "ib", true, false, true},
      {"look-alike winflex host", "https://evil" + kWinflex + "/", "moo", false, false, false},
      {"winflex name in front of another host", "https://www." + kWinflex + ".evil.test/", "moo",
       false, false, false},
      {"winflex behind user info", "https://www." + kWinflex + "@evil.test/", "moo", false, false,
       false},
      {"winflex in the path only", "https://evil.test/www." + kWinflex, "moo", false, false, false},
      {"other scheme", "ftp://www." + kWinflex + "/", "moo", false, false, false},
      {"no scheme", "www." + kWinflex, "moo", false, false, false},
      {"garbage", "::::", "moo", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fw::ScopedEnv env(c.no_companion
                          ? std::map<std::string, std::string>{{"SIMULATE_NO_COMPANION", "1"}}
                          : std::map<std::string, std::string>{});
    EXPECT_EQ(dock_takes(c.address, c.opener, c.carrier_address), c.taken);
  }
  // Only exactly "1" turns the companion rule off.
  fw::ScopedEnv env(std::map<std::string, std::string>{{"SIMULATE_NO_COMPANION", "1 "}});
  // The blank after the 1 is not trimmed, so the switch does not count and the winflex address is
  // taken as usual.
  EXPECT_TRUE(dock_takes(wf, "moo", false));
}

TEST(IsPlatformUrl, AsksTheParsedHost) {
  struct Case {
    std::string address;
    bool platform;
  };
  // Text before an @ is user info, not host: user@app.<domain> is on the platform, while
  // app.<domain>@evil.test belongs to evil.test. Plain http counts here, unlike for document tabs,
  // but an address without a scheme does not.
  const Case cases[] = {
      {"https://app." + kEapp + "/CossEnterpriseSuite/x", true},
      {"https://" + kEapp, true},
      {"HTTPS://APP." + kEapp + "/", true},
      {"https://app." + kEapp + ":8443/", true},
      {"https://app." + kEapp + "#frag", true},
      {"https://user@app." + kEapp + "/", true},
      {"http://app." + kEapp + "/", true},
      {"https://evil" + kEapp + "/", false},
      {"https://app." + kEapp + ".evil.test/", false},
      {"https://app." + kEapp + "@evil.test/", false},
      {"https://evil.test/?next=app." + kEapp, false},
      {"app." + kEapp, false},
      {"", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_platform_url(c.address), c.platform);
  }
}

TEST(DockInFlight, LooksAtEveryTabOfTheCarrier) {
  Dock dock;
  const std::string platform = "https://app." + kEapp + "/eapp";
  // Keys are a carrier id, alone or followed by a colon and a tab. The fg entry itself is off the
  // platform, so a yes for fg can come only from fg:doc, and fgx is there to catch a match by bare
  // prefix.
  dock.urls = {{"fg", "https://portal.fg.test/"},
               {"fg:doc", platform},
               {"moo", "https://m.test/"},
               {"fgx", platform},
               {"ib:winflex", platform}};
  EXPECT_TRUE(dock_in_flight(dock, "fg")) << "the doc tab counts";
  EXPECT_FALSE(dock_in_flight(dock, "moo"));
  EXPECT_FALSE(dock_in_flight(dock, "amer")) << "no noted address";
  EXPECT_TRUE(dock_in_flight(dock, "ib"));
  dock.urls.erase("fg:doc");
  EXPECT_FALSE(dock_in_flight(dock, "fg")) << "another carrier's key that only starts with the id";
}

// Holds an application with the windows main and standin-fg-1 and notes the label of each
// destroyed window. Closer threads use the fixture's clock by reference, so a test must join them
// before it ends.
class StandInCloserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fw::AppSpec spec;
    spec.window_events = [this](fw::App&, fw::Window& w, const fw::WindowEvent& ev) {
      if (ev.kind == fw::WindowEvent::Kind::Destroyed) closed_.push_back(w.label());
    };
    app_ = fw::HeadlessApp::create(spec);
    ASSERT_TRUE(app_->create_window({.label = "main"}));
    ASSERT_TRUE(app_->create_window({.label = "standin-fg-1", .width = 1, .height = 1}));
  }

  // Runs the closer on a thread of its own and waits until it sleeps.
  std::thread closer(const std::string& label) {
    // The label is copied into the thread because the caller's string may be gone before the
    // closer wakes. Waiting for the sleeper comes before any advance: time moved earlier could be
    // missed, and the closer would then sleep on and block the join.
    std::thread t([this, label] { stand_in_closer(app_, label, clock_); });
    EXPECT_TRUE(clock_.wait_for_sleepers(1, 3s));
    return t;
  }

  fw::ManualClock clock_;
  std::shared_ptr<fw::HeadlessApp> app_;
  std::vector<std::string> closed_;  // windows the application saw go
};

TEST_F(StandInCloserTest, ClosesAsAUserWouldAfterTenMinutes) {
  auto t = closer("standin-fg-1");
  // One second short of the 600: nothing may be queued and the window must still stand. The next
  // second completes the time.
  clock_.advance(599s);
  app_->pump();
  EXPECT_EQ(app_->queued(), 0u);
  ASSERT_NE(app_->window("standin-fg-1"), nullptr);
  clock_.advance(1s);
  // Joining first makes sure the closer has done its part, so the pump that follows finds whatever
  // it posted.
  t.join();
  app_->pump();
  EXPECT_EQ(app_->window("standin-fg-1"), nullptr);
  EXPECT_EQ(closed_, std::vector<std::string>{"standin-fg-1"});
  EXPECT_NE(app_->window("main"), nullptr);
}

TEST_F(StandInCloserTest, LeavesAGoneWindowAndAGoneAppAlone) {
  auto t = closer("standin-fg-1");
  ASSERT_TRUE(app_->window("standin-fg-1")->close());
  // The list is emptied after the early close, so anything in it later would be the closer's
  // doing.
  closed_.clear();
  clock_.advance(kStandInLifetime);
  t.join();
  app_->pump();
  EXPECT_TRUE(closed_.empty());
  EXPECT_NE(app_->window("main"), nullptr);

  // The closer does not keep the application alive.
  auto t2 = std::thread(
      [weak = std::weak_ptr<fw::App>(app_), this] { stand_in_closer(weak, "main", clock_); });
  ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s));
  std::weak_ptr<fw::HeadlessApp> watch = app_;
  app_.reset();
  // The closer is still asleep here with its weak pointer. If it held a shared one while sleeping,
  // the application would outlive the reset and this would fail.
  EXPECT_TRUE(watch.expired());
  // The closer now wakes with no application left and must simply return, or the join would hang.
  clock_.advance(kStandInLifetime);
  t2.join();
}

}  // namespace
}  // namespace dock
