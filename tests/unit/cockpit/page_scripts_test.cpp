// The cockpit link's page scripts as texts: every value goes in as JSON data
// (quotes, backslashes and "</script>" included), no slot is left unfilled,
// and the bridge's relay list follows the dock's host table and the local
// fill-test mode.

#include "cockpit/page_scripts.h"
#include "cockpit/services.h"
#include "framework/env.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace cockpit {
namespace {

namespace fs = std::filesystem;

// Builds the script texts from values chosen to break out of a string or a script block and
// searches the results as plain text; no page runs them. The slot filler is tested first, then the
// builders, the image addresses and the bridge's relay list. The builders read their settings from
// the environment when they are called, so a ScopedEnv has to be in force before the call it is
// meant to steer.
TEST(ScriptSlots, ValuesAreJsonDataFilledInOnePass) {
  const std::string hostile = "a\"b\\c</script><script>alert(1)</script>\n\u2028'";
  // The value for __B__ is the name of the other slot, so a filler that scanned its own output
  // again could put the hostile text there as well. __A__ stands twice because one name must be
  // filled at both places.
  std::string out = fill_script_slots("var A = __A__; var B = __B__; var A2 = __A__;",
                                      {{"__A__", fw::Json(hostile)}, {"__B__", fw::Json("__A__")}});
  const std::string literal = fw::dump_json(fw::Json(hostile));
  EXPECT_EQ(out, "var A = " + literal + "; var B = \"__A__\"; var A2 = " + literal + ";")
      << "a value naming another slot stays data";
  EXPECT_EQ(fw::parse_json(literal).value(), fw::Json(hostile)) << "the literal reads back as the value";
  // In the output the first quote followed by b is at index 11 and the backslash before it at 10.
  // Were the quote unescaped, the second search would give npos, and npos + 1 wraps to 0, so the
  // check still fails.
  EXPECT_EQ(out.find("\"b"), out.find("\\\"b") + 1) << "the quote is escaped";
  EXPECT_EQ(fill_script_slots("x", {}), "x");
  EXPECT_EQ(fill_script_slots("__A__", {{"__A__", fw::Json(true)}}), "true");
}

// Every slot name of the scripts: none may survive its builder.
const std::regex kSlot("__(ZAV_[A-Z_]+|WORDMARK_ON_WHITE|GOLDLINES)__");

TEST(LinkScripts, BuildersFillEverySlotWithTheirValues) {
  // Both addresses carry a path, which the gate unlock script must drop: its expected list holds
  // bare origins, with the port 8443 kept.
  fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_COCKPIT_URL", "https://cockpit.example:8443/app/"},
                                                       {"ZAV_ONBOARDING_URL", "https://onboard.example/x"}});
  const std::string key = "k\"e</script>y";
  // The texts are built while this table is initialised, so env already applies to them. An empty
  // holds list leaves just the checks for a non-empty text and unfilled slots.
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> holds;
  } built[] = {
      {"bridge", chrome_bridge_script(), {}},
      {"client marker", client_marker_script(), {"\"desktop "}},
      {"login memory", login_memory_script("https://onboard.example\"x"), {R"("https://onboard.example\"x")"}},
      {"gate unlock", gate_unlock_script(key),
       {fw::dump_json(fw::Json(key)), R"(["https://cockpit.example:8443","https://onboard.example"])"}},
      {"auth gate, offered", auth_gate_script("https://cockpit.example:8443", true),
       {R"(var ORIGIN = "https://cockpit.example:8443";)", "var OFFERED = true;", "\"data:image/svg+xml,"}},
      {"auth gate, not offered", auth_gate_script("", false), {"var ORIGIN = \"\";", "var OFFERED = false;"}},
  };
  for (const auto& b : built) {
    SCOPED_TRACE(b.what);
    ASSERT_FALSE(b.text.empty());
    std::smatch m;
    EXPECT_FALSE(std::regex_search(b.text, m, kSlot)) << "left unfilled: " << m.str();
    for (const auto& piece : b.holds) EXPECT_NE(b.text.find(piece), std::string::npos) << piece;
  }
  // Guards the next check: k, the quote and e take indexes 0 to 2, so the closing tag starts at 3.
  // With a harmless key the search for its raw form would prove nothing.
  EXPECT_EQ(std::string(key).find("</script>"), 3u);
  EXPECT_EQ(gate_unlock_script(key).find(key), std::string::npos) << "the raw key never appears unescaped";
}

TEST(LinkScripts, ImagesAreDataAddressesWithNothingThatEndsTheirQuotes) {
  for (const char* file : {"wordmark_on_white.svg", "goldlines.svg"}) {
    SCOPED_TRACE(file);
    std::string address = svg_data_address(file);
    ASSERT_TRUE(address.starts_with("data:image/svg+xml,%3Csvg"));
    // Quotes and parentheses would end a quoted or url() value around the address, and a # would
    // start a fragment and cut the image short.
    for (char c : {'"', '\'', '<', '>', '#', '(', ')', '\n', ' '})
      EXPECT_EQ(address.find(c), std::string::npos) << "character " << int(c);
  }
}

class BridgeHosts : public ::testing::Test {
 protected:
  test_support::TempDir tmp_{"zav-bridge-hosts"};
  // Initialised from tmp_, so it must stay declared after it.
  const fs::path dir_ = tmp_.path();
};

TEST_F(BridgeHosts, RelayListReadsTheDocksHostTableAndLocalHostsOnlyInTheFillTest) {
  fs::path hosts = dir_ / "hosts.json";
  test_support::write_text(hosts, R"({"fg_domain": "fg-relay.example", "winflex_domain": "wf.example"})");
  {
    fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_DOCK_HOSTS_FILE", hosts.string()}});
    auto domains = relay_domains();
    EXPECT_EQ(domains.size(), 8u);
    EXPECT_NE(std::find(domains.begin(), domains.end(), "fg-relay.example"), domains.end());
    EXPECT_NE(std::find(domains.begin(), domains.end(), "wf.example"), domains.end());
    EXPECT_EQ(std::find(domains.begin(), domains.end(), "dirirovura-portal.test"), domains.end())
        << "DirirOvura is injected into but never relayed for";
    std::string text = chrome_bridge_script();
    EXPECT_NE(text.find("\"fg-relay.example\""), std::string::npos);
    EXPECT_NE(text.find("var LOCAL = false;"), std::string::npos);
  }
  // Three spaces must count as unset too; a test for mere presence or for an empty string would
  // switch LOCAL on.
  for (const char* value : {"", "   "}) {
    fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_FILL_TEST_URL", value}});
    EXPECT_NE(chrome_bridge_script().find("var LOCAL = false;"), std::string::npos) << "blank is no fill test";
  }
  fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_FILL_TEST_URL", "http://127.0.0.1:3000/form"}});
  EXPECT_NE(chrome_bridge_script().find("var LOCAL = true;"), std::string::npos);
}

TEST(LinkScripts, TheClientMarkerNamesThisVersionAndTheProductsDomain) {
  std::string text = client_marker_script();
  EXPECT_NE(text.find("var DOMAIN = \"helmora-staging.test\";"), std::string::npos) << text.substr(0, 600);
  // The search stops before the version number, so a new version does not break it.
  EXPECT_NE(text.find("var MARKER = \"desktop "), std::string::npos);
}

}  // namespace
}  // namespace cockpit
