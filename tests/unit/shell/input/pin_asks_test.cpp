// Texted codes as the shell wires input: the entry through the shell's
// command table and its access check, the dock tab's commit and close taking
// an ask back, and the relay's place in every dock tab's script order.

#include "dock/page_scripts.h"
#include "dock/tab_scripts.h"
#include "dock/tabs.h"
#include "input/services.h"
#include "shell/subsystems.h"
#include "unit/input/pin_fixture.h"

namespace input_test {
namespace {

TEST_F(PinEnterTest, TheAskIsTheCarrierTabsAndTheEntryTheCockpitsOwnPages) {
  using namespace std::chrono_literals;
  make_app(context::build_grant_table().value());
  auto call = [&](const std::string& url, const std::string& command, const fw::Json& args) {
    EXPECT_TRUE(app_->webview("cockpit")->load(url));
    app_->pump();
    auto answer = app_->invoke("cockpit", command, args);
    EXPECT_TRUE(app_->pump_until([&] { return answer.answered(); }, 20s));
    return answer;
  };
  const fw::Json ask{{"ask", {{"label", "Code"}, {"len", 6u}}}};
  auto asked = call("https://uploads.fglife-sales.test/evil", "carrier_pin", ask);
  ASSERT_TRUE(asked.ok()) << asked.error();
  EXPECT_TRUE(board().pin_asks().empty());
  EXPECT_TRUE(logged("pin-ask").empty());

  struct Case {
    const char* url;  // the cockpit view's page
    fw::Json answer;  // null: the grants refuse
  } cases[] = {
      {kCockpitPage, refused("no_ask", "that carrier is not asking for a code")},
      {"https://cockpit.helmora-staging.test/",
       refused("no_ask", "that carrier is not asking for a code")},
      {"zav://localhost/connecting.html",
       refused("refused", "only the cockpit hands a code to a carrier")},
      {"https://uploads.fglife-sales.test/evil", fw::Json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto entered = call(c.url, "carrier_pin_enter", {{"carrier", "fg"}, {"code", "123456"}});
    if (c.answer.is_null()) {
      EXPECT_EQ(entered.error(), "command carrier_pin_enter not allowed by the grants");
    } else {
      ASSERT_TRUE(entered.ok()) << entered.error();
      EXPECT_EQ(entered.value(), c.answer);
    }
  }
}

// The attack: a carrier page asks, then its tab goes to a page of someone
// else, which has put its own __zavPinEnter in place.
TEST_F(PinEnterTest, AForeignPageInTheAskingTabGetsNoCode) {
  make_app();
  ASSERT_TRUE(shell::wire_subsystems(*app_));
  const std::string asking = "https://portal.fglife-sales.test/verify";
  ASSERT_TRUE(dock::ensure_tab(*app_, "fg", "portal", asking));
  app_->pump();
  ASSERT_TRUE(
      input::command::carrier_pin(*app_, caller("carrier_fg", asking), PinAsk{"Code", 6, "", "p"}));
  ASSERT_TRUE(app_->navigate("carrier_fg", "https://evil.test/steal").value_or(false));
  app_->pump();
  EXPECT_TRUE(board().pin_asks().empty()) << "the dock tab's commit took the ask back";
  EXPECT_EQ(enter("fg", "123456"), refused("no_ask", "that carrier is not asking for a code"));
  EXPECT_TRUE(app_->evals("carrier_fg").empty());

  // Closing the tab takes its ask back as well.
  ASSERT_TRUE(app_->navigate("carrier_fg", asking).value_or(false));
  app_->pump();
  ASSERT_TRUE(
      input::command::carrier_pin(*app_, caller("carrier_fg", asking), PinAsk{"Code", 6, "", "p"}));
  ASSERT_EQ(dock::carrier_close(*app_, "fg", true)["closed"], true);
  app_->pump();
  EXPECT_TRUE(board().pin_asks().empty());
  EXPECT_EQ(logged("pin-ask").back()["why"], "the tab closed");
}

class PinRelayScriptTest : public InputTest {};

TEST_F(PinRelayScriptTest, EveryDockTabRunsTheRelaySecondInItsTopFrame) {
  make_app();
  ASSERT_TRUE(shell::wire_subsystems(*app_));
  for (const auto& [id, tab] : {std::pair{"fg", "portal"}, {"fg", "doc"}, {"moo", "winflex"}}) {
    SCOPED_TRACE(std::string(id) + " " + tab);
    auto scripts = dock::tab_page_scripts(*app_, id, tab);
    ASSERT_GE(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].source, dock::reporter_script());
    EXPECT_EQ(scripts[1].source, input::pin_relay_script());
    EXPECT_FALSE(scripts[1].all_frames);
  }
}

}  // namespace
}  // namespace input_test
