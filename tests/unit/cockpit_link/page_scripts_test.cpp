// The cockpit link's page scripts as texts: every value goes in as JSON data
// (quotes, backslashes and "</script>" included), no slot is left unfilled,
// and the bridge's relay list follows the dock's host table and the local
// fill-test mode.

#include "cockpit_link/page_scripts.h"
#include "base/address.h"
#include "cockpit_link/services.h"
#include "framework/env.h"
#include "framework/headless/headless_app.h"
#include "framework/script_values.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace cockpit_link {
namespace {

namespace fs = std::filesystem;

// Every slot name of the scripts: none may survive its builder.
const std::regex kSlot("__(ZAV_[A-Z_]+|WORDMARK_ON_WHITE|GOLDLINES)__");

// The expected literal is computed with fw::script_value, the encoder for JSON values, so this
// test pins that each builder inserts its value through the same encoding, not what that encoding
// looks like. A new builder that takes a value belongs in the table below.
TEST(CockpitLinkScripts, HostileValuesStayDataInEveryBuilder) {
  // Once C++ has read the escapes, the text holds a double quote, one backslash, a closing script
  // tag and U+2028, a line separator that older JavaScript engines took for a line end inside a
  // string literal.
  const std::string hostile = "k\"e\\</script><script>alert(1)//\u2028y";
  fw::ScopedEnv env(
      std::map<std::string, std::string>{{"ZAV_COCKPIT_URL", "https://cockpit.example:8443/app/"},
                                         {"ZAV_ONBOARDING_URL", "https://onboard.example/x"}});
  // value is the exact string the script must carry. For the login memory and the auth gate that
  // is the whole address with the hostile part at its end, because the builder encodes the address
  // as one piece.
  const struct {
    const char* what;
    std::string value;
    std::string text;
  } built[] = {
      {"login memory", "https://onboard.example/" + hostile,
       login_memory_script("https://onboard.example/" + hostile)},
      {"gate unlock call", hostile,
       gate_unlock_call_script(hostile, "https://cockpit.example:8443")},
      {"auth gate", "https://cockpit.example:8443" + hostile,
       auth_gate_script("https://cockpit.example:8443" + hostile, true)},
  };
  for (const auto& b : built) {
    SCOPED_TRACE(b.what);
    std::smatch m;
    // On a failure m points into b.text, which lives as long as the table, so printing the
    // leftover slot is valid.
    EXPECT_FALSE(std::regex_search(b.text, m, kSlot)) << "left unfilled: " << m.str();
    EXPECT_NE(b.text.find(fw::script_value(fw::Json(b.value))), std::string::npos)
        << "the value goes in as one literal";
    // In an escaped literal a backslash or an escape sequence stands between the k and the quote,
    // so these three characters in a row can only come from a raw insertion.
    EXPECT_EQ(b.text.find("k\"e"), std::string::npos) << "a quote of the value ended its literal";
  }
}

// The key is handed over natively, only to a view whose committed top-frame
// page is of a product origin; the page scripts themselves never hold it.
TEST(CockpitLinkScripts, TheAccessKeyGoesOnlyToAProductOrigin) {
  // The two product addresses differ in scheme, host and port, which lets the rows below change
  // one part of the origin at a time and expect a refusal for each.
  fw::ScopedEnv env(
      std::map<std::string, std::string>{{"ZAV_COCKPIT_URL", "http://localhost:3000/"},
                                         {"ZAV_ONBOARDING_URL", "https://onboard.example/x"},
                                         {"ZAV_ACCESS_KEY", "the-key"}});
  auto app = fw::HeadlessApp::create(fw::AppSpec{});
  auto window = app->create_window({.label = "main", .title = "t", .width = 800, .height = 600});
  ASSERT_TRUE(window);
  fw::WebviewOptions o;
  o.label = "cockpit";
  o.url = "about:blank";
  // The hook has to be in the options before the view is made; it is what hands the key over when
  // a page loads.
  o.on_page_load = gate_unlock_on_load;
  auto made = (*window)->add_webview(std::move(o));
  ASSERT_TRUE(made);
  app->pump();
  // The key is already in the environment at this point, so a page script that read it would show
  // it here.
  EXPECT_EQ(gate_unlock_script().find("the-key"), std::string::npos);
  const struct {
    const char* address;
    std::size_t calls;  // at commit and at the end of the load
  } rows[] = {
      {"http://localhost:3000/gate", 2},  {"https://onboard.example/gate", 2},
      {"http://localhost:3001/gate", 0},  {"http://127.0.0.1:3000/gate", 0},
      {"https://localhost:3000/gate", 0}, {"https://evil.example/gate", 0},
      {"data:text/html,<p>gate</p>", 0},
  };
  // All rows use the same view in order, so the refused pages come after accepted ones: having
  // been given the key once does not carry over to the next page.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    // The list of evals keeps growing over the rows, so each row counts only what was added after
    // this point.
    const std::size_t before = app->evals("cockpit").size();
    ASSERT_TRUE(app->navigate("cockpit", row.address).value_or(false));
    app->pump();
    auto evals = app->evals("cockpit");
    ASSERT_EQ(evals.size(), before + row.calls);
    for (std::size_t i = before; i < evals.size(); ++i) {
      // The dereference is reached only for rows that expect calls, and those have an origin; the
      // data: row expects none and never enters the loop.
      const std::string origin = *base::url_origin(row.address);
      EXPECT_EQ(evals[i], gate_unlock_call_script("the-key", origin));
    }
  }
  env.set("ZAV_ACCESS_KEY", "");
  const std::size_t before = app->evals("cockpit").size();
  // This is the first row's address, which got two calls while the key was set, so the missing key
  // is the only thing that can explain none now.
  ASSERT_TRUE(app->navigate("cockpit", "http://localhost:3000/gate").value_or(false));
  app->pump();
  EXPECT_EQ(app->evals("cockpit").size(), before) << "without a key nothing is handed over";
  app->exit(0);
}

TEST(CockpitLinkScripts, ImagesAreDataAddressesWithNothingThatEndsTheirQuotes) {
  for (const char* file : {"wordmark_on_white.svg", "goldlines.svg"}) {
    SCOPED_TRACE(file);
    std::string address = svg_data_address(file);
    ASSERT_TRUE(address.starts_with("data:image/svg+xml,%3Csvg"));
    // The address has to survive inside a quoted attribute, a script string and a CSS url(). A raw
    // # would also start a fragment and cut the image short there.
    for (char c : {'"', '\'', '<', '>', '#', '(', ')', '\n', ' '})
      EXPECT_EQ(address.find(c), std::string::npos) << "character " << int(c);
  }
}

// tmp_ must stay declared before dir_: members are initialised in order of declaration, and dir_
// takes its path from tmp_.
class BridgeHosts : public ::testing::Test {
 protected:
  test_support::TempDir tmp_{"zav-bridge-hosts"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(BridgeHosts, RelayListReadsTheDocksHostTable) {
  fs::path hosts = dir_ / "hosts.json";
  test_support::write_text(hosts,
                           R"({"fg_domain": "fg-relay.example", "winflex_domain": "wf.example"})");
  {
    // The variable has to be set before relay_domains() is called and is put back at the end of
    // the block.
    fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_DOCK_HOSTS_FILE", hosts.string()}});
    auto domains = relay_domains();
    // Eight is the whole list, with the two hosts of the file among them, so adding or dropping a
    // relay domain means changing this number too.
    EXPECT_EQ(domains.size(), 8u);
    EXPECT_NE(std::find(domains.begin(), domains.end(), "fg-relay.example"), domains.end());
    EXPECT_NE(std::find(domains.begin(), domains.end(), "wf.example"), domains.end());
    EXPECT_EQ(std::find(domains.begin(), domains.end(), "dirirovura-portal.test"), domains.end())
        << "DirirOvura is injected into but never relayed for";
  }
}

}  // namespace
}  // namespace cockpit_link
