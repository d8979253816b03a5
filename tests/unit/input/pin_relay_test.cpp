// The relay page script as the dock tabs get it: the host table's WinFlex
// domain filled in (its place in every tab's script order, as the shell wires
// the dock, is the shell's test).

#include "input_fixture.h"

#include "input/services.h"

namespace input_test {
namespace {

class PinRelayScriptTest : public InputTest {};

TEST_F(PinRelayScriptTest, TheWinflexDomainComesFromTheHostTable) {
  const std::string built = input::pin_relay_script();
  EXPECT_NE(built.find("var WINFLEX_DOMAIN = \"winflex-web.test\";"), std::string::npos);
  EXPECT_NE(built.find("var CHALLENGE_HOST = \"challenges.cloudflare.com\";"), std::string::npos);
  EXPECT_EQ(built.find("__WINFLEX_DOMAIN__"), std::string::npos);

  const auto file = root_ / "hosts.json";
  test_support::write_text(file, R"({"winflex_domain": "wf\"x.test"})");
  env_->set("ZAV_DOCK_HOSTS_FILE", file.string());
  EXPECT_NE(input::pin_relay_script().find("var WINFLEX_DOMAIN = \"wf\\\"x.test\";"),
            std::string::npos);
}

}  // namespace
}  // namespace input_test
