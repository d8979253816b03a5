// The relay page script as the dock tabs get it: the host table's WinFlex
// domain filled in, and its place in every tab's script order.

#include "input_fixture.h"

#include "dock/page_scripts.h"
#include "dock/tab_scripts.h"
#include "input/services.h"
#include "shell/subsystems.h"

namespace input_test {
namespace {

// Builds the relay script and checks its text, then wires an app's subsystems and checks where
// that same text lands in the dock's script list.
class PinRelayScriptTest : public InputTest {};

TEST_F(PinRelayScriptTest, TheWinflexDomainComesFromTheHostTable) {
  const std::string built = input::pin_relay_script();
  EXPECT_NE(built.find("var WINFLEX_DOMAIN = \"winflex-web.test\";"), std::string::npos);
  EXPECT_NE(built.find("var CHALLENGE_HOST = \"challenges.cloudflare.com\";"), std::string::npos);
  EXPECT_EQ(built.find("__WINFLEX_DOMAIN__"), std::string::npos);

  // The JSON value decodes to a domain holding a bare quote, which would end the JavaScript string
  // early, so the script must carry it behind a backslash. This second call also shows that the
  // host table is looked up again once the variable is set.
  const auto file = root_ / "hosts.json";
  test_support::write_text(file, R"({"winflex_domain": "wf\"x.test"})");
  env_->set("ZAV_DOCK_HOSTS_FILE", file.string());
  EXPECT_NE(input::pin_relay_script().find("var WINFLEX_DOMAIN = \"wf\\\"x.test\";"),
            std::string::npos);
}

TEST_F(PinRelayScriptTest, EveryDockTabRunsTheRelaySecondInItsTopFrame) {
  make_app();
  ASSERT_TRUE(shell::wire_subsystems(*app_));
  for (const auto& [id, tab] : {std::pair{"fg", "portal"}, {"fg", "doc"}, {"moo", "winflex"}}) {
    SCOPED_TRACE(std::string(id) + " " + tab);
    auto scripts = dock::tab_page_scripts(*app_, id, tab);
    // Stops the test here on a short list, since the checks below index the first two entries.
    ASSERT_GE(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].source, dock::reporter_script());
    EXPECT_EQ(scripts[1].source, input::pin_relay_script());
    EXPECT_FALSE(scripts[1].all_frames);
  }
}

}  // namespace
}  // namespace input_test
