// Two applications side by side: each has a wiring of its own, so what the
// subsystems of one write (texted-code asks, session clocks, sign-in
// presses, the e-signature stamp) is never read by the other's dock.

#include "context/wiring.h"
#include "core_fixture.h"
#include "dock/pages.h"
#include "dock/tab_scripts.h"
#include "input/services.h"

namespace shell_core_test {
namespace {

class WiringTest : public CoreTest {
 protected:
  std::shared_ptr<fw::HeadlessApp> other_ = fw::HeadlessApp::create(spec());

  void TearDown() override {
    other_->exit(0);
    (void)other_->stop_threads();
    CoreTest::TearDown();
  }

  static fw::Json state_of(fw::App& app) {
    auto s = dock::command::dock_state(app);
    EXPECT_TRUE(s) << (s ? "" : s.error());
    return s ? fw::Json::parse(fw::dump_json(*s)) : fw::Json();
  }
};

TEST_F(WiringTest, WhatOneApplicationWritesTheOtherNeverReads) {
  fw::HeadlessApp& first = bare_app();
  dock::DOCK.lock()->live = {"moo"};

  // A carrier page of the first application asks for a texted code.
  fw::Caller caller;
  caller.window = "main";
  caller.webview = "carrier_moo";
  caller.origin = fw::CallerOrigin::from_url("https://producer.mutualofomaha-producer.test/verify",
                                             fw::kLocalScheme);
  ASSERT_TRUE(input::command::carrier_pin(first, caller, input::PinAsk{"Code", 6, "", "verify"}));
  (*context::wiring(first).SESSION_CLOCKS.lock())["moo"] = {"session", "zav_moo", 300};
  (*context::wiring(first).KEYCHAIN_PRESSES.lock())["moo"] = 2;
  (*context::wiring(*other_).KEYCHAIN_PRESSES.lock())["moo"] = 2;
  context::wiring(first).FG_ESIGN_RUNNING_AT.store(1);

  const fw::Json mine = state_of(first);
  EXPECT_EQ(mine["pins"]["moo"]["label"], "Code");
  EXPECT_EQ(mine["sessions"]["moo"]["secs"], 300);

  const fw::Json theirs = state_of(*other_);
  EXPECT_TRUE(theirs["pins"].empty()) << theirs["pins"];
  EXPECT_TRUE(theirs["sessions"].empty()) << theirs["sessions"];
  EXPECT_TRUE(context::wiring(*other_).PIN_ASKS.lock()->empty());
  EXPECT_EQ(context::wiring(*other_).FG_ESIGN_RUNNING_AT.load(), 0u);

  // Signing in on the second resets its own presses only.
  dock::set_status(*other_, "moo", "in");
  EXPECT_EQ(context::wiring(*other_).KEYCHAIN_PRESSES.lock()->at("moo"), 0u);
  EXPECT_EQ(context::wiring(first).KEYCHAIN_PRESSES.lock()->at("moo"), 2u);
}

// Only the application that setup wired hands its dock tabs the scripts of
// the subsystems above the dock; a second one beside it builds bare tabs.
TEST_F(WiringTest, WhatTheNeighboursHandOneDockTheOtherDoesNotGet) {
  fw::HeadlessApp& first = bare_app();
  auto has_relay = [](const std::vector<fw::InitScript>& scripts) {
    return std::any_of(scripts.begin(), scripts.end(), [](const fw::InitScript& s) {
      return s.source == input::pin_relay_script();
    });
  };
  EXPECT_TRUE(has_relay(dock::tab_page_scripts(first, "fg", "portal")));
  EXPECT_FALSE(has_relay(dock::tab_page_scripts(*other_, "fg", "portal")));
}

}  // namespace
}  // namespace shell_core_test
