// Two applications side by side: each has its subsystems of its own, so what
// the subsystems of one write (texted-code asks, session clocks, sign-in
// presses, the e-signature stamp, the keychain's store) is never read by the
// other, a dock gets the neighbours its own setup handed it, and a background
// message is answered by the rows of its own application only.

#include "core_fixture.h"
#include "dock/pages.h"
#include "dock/tab_scripts.h"
#include "input/keychain_carrier.h"
#include "input/services.h"
#include "shell/subsystems.h"
#include "unit/input/keychain_fakes.h"

namespace shell_core_test {
namespace {

class WiringTest : public CoreTest {
 protected:
  // Beside the first, with the dock's silent stand-ins and nothing else.
  std::shared_ptr<fw::HeadlessApp> other_ = [this] {
    auto app = fw::HeadlessApp::create(spec());
    EXPECT_TRUE(dock::install_neighbours(*app, dock::Neighbours::for_tests()));
    return app;
  }();

  void TearDown() override {
    other_->exit(0);
    (void)other_->stop_threads();
    CoreTest::TearDown();
  }

  // A background message from a dock tab of `app` (one is added on first
  // use), answered.
  static fw::Json message_answer(fw::HeadlessApp& app, const std::string& type) {
    if (!app.webview("carrier_fg")) {
      fw::WebviewOptions tab;
      tab.label = "carrier_fg";
      tab.url = fw::local_url("connecting.html");
      EXPECT_TRUE(app.window("main")->add_webview(std::move(tab)));
      app.pump();
    }
    auto call = app.invoke("carrier_fg", "bg_message", {{"msg", {{"type", type}}}});
    EXPECT_TRUE(call.wait(5s)) << type << " was not answered";
    EXPECT_TRUE(call.ok()) << call.error();
    return call.value();
  }

  static fw::Json state_of(fw::App& app) {
    auto s = dock::command::dock_state(app);
    EXPECT_TRUE(s) << (s ? "" : s.error());
    return s ? fw::Json::parse(fw::dump_json(*s)) : fw::Json();
  }
};

TEST_F(WiringTest, WhatOneApplicationWritesTheOtherNeverReads) {
  fw::HeadlessApp& first = bare_app();
  dock::state(*app_).DOCK.lock()->live = {"moo"};

  // A carrier page of the first application asks for a texted code.
  fw::Caller caller;
  caller.window = "main";
  caller.webview = "carrier_moo";
  caller.origin = fw::CallerOrigin::from_url("https://producer.mutualofomaha-producer.test/verify",
                                             fw::kLocalScheme);
  ASSERT_TRUE(input::command::carrier_pin(first, caller, input::PinAsk{"Code", 6, "", "verify"}));
  EXPECT_TRUE(dock::board(first).replace_session_clocks({{"moo", {"session", "zav_moo", 300}}}));
  dock::board(first).edit_keychain_presses([&](auto& presses) { presses["moo"] = 2; });
  dock::board(*other_).edit_keychain_presses([&](auto& presses) { presses["moo"] = 2; });
  dock::board(first).stamp_esign_running(1);
  // The first keeps its keychain items in an empty store of the test's own:
  // only its address is looked at.
  input_test::FakeStore store;
  input::use_key_store(first, &store);

  const fw::Json mine = state_of(first);
  EXPECT_EQ(mine["pins"]["moo"]["label"], "Code");
  EXPECT_EQ(mine["sessions"]["moo"]["secs"], 300);

  const fw::Json theirs = state_of(*other_);
  EXPECT_TRUE(theirs["pins"].empty()) << theirs["pins"];
  EXPECT_TRUE(theirs["sessions"].empty()) << theirs["sessions"];
  EXPECT_TRUE(dock::board(*other_).pin_asks().empty());
  EXPECT_TRUE(dock::board(*other_).session_clocks().empty());
  EXPECT_EQ(dock::board(*other_).esign_running_at(), 0u);
  EXPECT_EQ(&input::key_store(first), &store);
  EXPECT_EQ(&input::key_store(*other_), &input::secret_store());

  // Signing in on the second resets its own presses only.
  dock::set_status(*other_, "moo", "in");
  EXPECT_EQ(dock::board(*other_).keychain_presses().at("moo"), 0u);
  EXPECT_EQ(dock::board(first).keychain_presses().at("moo"), 2u);
  input::use_key_store(first, nullptr);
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

TEST_F(WiringTest, EachApplicationAnswersMessagesFromItsOwnTable) {
  fw::HeadlessApp& first = make_app();
  auto w = other_->create_window(
      {.label = "main", .title = "Zav Helmora STAGING", .width = 1000, .height = 700});
  ASSERT_TRUE(w) << (w ? "" : w.error());
  fw::WebviewOptions cockpit;
  cockpit.label = "cockpit";
  cockpit.url = fw::local_url("connecting.html");
  ASSERT_TRUE((*w)->add_webview(std::move(cockpit)));
  other_->pump();

  auto answer_with = [](std::string who) {
    return [who](const cockpit_link::BgMessage&) { return fw::Json{{"app", who}}; };
  };
  // Both bring a row of one type, each with its own answer; only the first
  // brings the second type. Each is merged into its own application's table.
  auto add_rows = [](fw::App& app, std::vector<cockpit_link::BgRow> rows) {
    auto n = cockpit_link::Neighbours::for_tests();
    for (auto& row : rows) {
      const std::string type = row.type;
      EXPECT_TRUE(n.documents.rows.add(std::move(row))) << type;
    }
    EXPECT_TRUE(cockpit_link::install_neighbours(app, std::move(n)));
  };
  add_rows(first, {{"zav-test-both", answer_with("first"), {}, {}},
                   {"zav-test-first", answer_with("first"), {}, {}}});
  add_rows(*other_, {{"zav-test-both", answer_with("other"), {}, {}}});

  EXPECT_EQ(message_answer(first, "zav-test-both"), (fw::Json{{"app", "first"}}));
  EXPECT_EQ(message_answer(*other_, "zav-test-both"), (fw::Json{{"app", "other"}}));
  EXPECT_EQ(message_answer(first, "zav-test-first"), (fw::Json{{"app", "first"}}));
  EXPECT_TRUE(message_answer(*other_, "zav-test-first").is_null()) << "the other has no such row";
}

// The shell's own wiring with one hook left out is refused as setup would
// meet it: the text names the hook and no subsystem is handed anything.
TEST_F(WiringTest, AWiringThatLacksAHookIsRefusedByName) {
  struct Case {
    std::function<void(shell::Subsystems&)> leave_out;
    std::string error;
  };
  const Case cases[] = {
      {[](auto& s) { s.dock.pin_relay_script = nullptr; },
       "the dock's neighbour hook pin_relay_script is missing"},
      {[](auto& s) { s.dock.download_handler = nullptr; },
       "the dock's neighbour hook download_handler is missing"},
      {[](auto& s) { s.dock.tab_closed = nullptr; },
       "the dock's neighbour hook tab_closed is missing"},
      {[](auto& s) { s.cockpit.documents.handoffs.snapshot_tab = nullptr; },
       "the cockpit link's neighbour hook snapshot_tab is missing"},
      {[](auto& s) {
         EXPECT_TRUE(s.cockpit.documents.rows.add(
             {"zav-get-maps", [](const cockpit_link::BgMessage&) { return fw::Json(); }, {}, {}}));
       },
       "the documents' message row zav-get-maps is refused"},
      {[](auto& s) { s.input.identity = nullptr; }, "input's neighbour hook identity is missing"},
  };
  for (const auto& c : cases) {
    auto app = fw::HeadlessApp::create(spec());
    shell::Subsystems parts = shell::build_subsystems(*app);
    c.leave_out(parts);
    const fw::Status wired = shell::hand_over(*app, std::move(parts));
    ASSERT_FALSE(wired) << c.error;
    EXPECT_EQ(wired.error(), c.error);
    EXPECT_THROW((void)dock::neighbours(*app), std::logic_error) << c.error;
    EXPECT_FALSE(cockpit_link::bg_messages(*app)->find("zav-fg-docroad")) << c.error;
    app->exit(0);
  }
  // The whole wiring is taken.
  auto app = fw::HeadlessApp::create(spec());
  EXPECT_TRUE(shell::hand_over(*app, shell::build_subsystems(*app)));
  EXPECT_TRUE(cockpit_link::bg_messages(*app)->find("zav-fg-docroad"));
  app->exit(0);
}

}  // namespace
}  // namespace shell_core_test
