// The texts of the fill-engine loaders and the cockpit's bridge with hostile
// values: each goes in as JSON data and nothing of a slot is left (what the
// ordinary values do is shown by the tests on the real WebKit).
#include "cockpit_link/engine.h"

#include "cockpit_link/services.h"
#include "framework/env.h"
#include "framework/script_values.h"

#include <gtest/gtest.h>

#include <regex>

namespace cockpit_link {
namespace {

// The slots the builders fill (the page API's own __SHELL__ is no slot).
const char* const kSlots =
    "__(HOST_PATTERN|PATH_PATTERN|TOP_ONLY|FILES|LOCAL_HOOK|CARRIER|WORDMARK|PROVEN|RELAY|BANNER|"
    "COCKPIT_ORIGIN|"
    "ENGINE_ADDRESS)__";

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Builds one loader with ordinary values for whatever a test leaves out; the two files are the
// same in each call. The host pattern comes last so that most tests can omit it.
std::string loader(std::string_view carrier, std::optional<std::string_view> path = std::nullopt,
                   bool top = false, bool local = false,
                   std::string_view host = "(^|\\.)example\\.test$") {
  return engine_group(host, path, top, {"carrier-detect.js", "fieldmap.nationallife.js"}, local,
                      carrier);
}

TEST(EngineLoaderText, HostileValuesStayData) {
  // Holds what could end a literal or its surroundings: quotes of both kinds, a closing script tag
  // and the line separator U+2028.
  const std::string name = "Acme \"Life\"</script><script>alert('x')</script>\u2028";
  const std::string text = loader(name, std::string_view("^/a'b\"c"), true, false, "a\"b\\.c");
  // The expected text comes from the same encoder the page scripts use; the checks further down
  // test that encoding by itself.
  EXPECT_TRUE(has(text, "var CARRIER = " + fw::script_value(fw::Json(name)) + ";"))
      << text.substr(0, 800);
  // The pattern a"b\.c must gain one backslash before the quote and one before its own backslash,
  // so that JavaScript reads back the same pattern.
  EXPECT_TRUE(has(text, R"(var HOST_PATTERN = "a\"b\\.c";)"));
  EXPECT_TRUE(has(text, R"(var PATH_PATTERN = "^/a'b\"c";)"));
  // Plain JSON leaves this tag as it is, so the encoder has to write it in another form.
  EXPECT_FALSE(has(text, "</script>")) << "no value can close a script element";
  // JSON allows this character raw in a string, while older JavaScript treats it as a line end
  // there.
  EXPECT_FALSE(has(text, "\u2028")) << "no raw line separator inside a literal";
  EXPECT_FALSE(std::regex_search(text, std::regex(kSlots))) << "every slot is filled";
}

TEST(EngineLoaderText, TheRelayRuleReadsTheHostTableAndTheFillTestMode) {
  // A variable holding only blanks has to count as unset, which the second case checks.
  struct Case {
    std::optional<std::string> fill_test;
    bool loopback;
  } cases[] = {{std::nullopt, false}, {" \t", false}, {"http://localhost:3000/fill/portal", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fill_test.value_or("unset"));
    // Renewed for each case, so an address set in one round is gone in the next.
    fw::ScopedEnv env(std::map<std::string, std::string>{});
    // Has to be set before loader() runs, because the mode is read while the text is built and is
    // not one of its arguments.
    if (c.fill_test) env.set("ZAV_FILL_TEST_URL", *c.fill_test);
    const std::string text = loader("F&G");
    std::smatch m;
    // The dot does not match a line feed, so the capture stays on the RELAY line. The match points
    // into `text`, which must stay alive while `m` is used.
    ASSERT_TRUE(std::regex_search(text, m, std::regex("var RELAY = (.*);\n")));
    auto rule = fw::parse_json(m[1].str());
    ASSERT_TRUE(rule);
    EXPECT_EQ((*rule)["loopback"], c.loopback);
    const auto& domains = (*rule)["domains"];
    EXPECT_EQ(domains.size(), 8u);
    EXPECT_NE(std::find(domains.begin(), domains.end(), fw::Json("fglife-sales.test")),
              domains.end());
    EXPECT_EQ(std::find(domains.begin(), domains.end(), fw::Json("dirirovura-portal.test")),
              domains.end())
        << "DirirOvura's frames get no relay";
  }
}

TEST(EngineBridgeText, AnAddressWithNoOriginLeavesTheBridgeUndefined) {
  // The address carries a quote and a statement, which would run as script if it were pasted into
  // the literal unescaped.
  fw::ScopedEnv env(
      std::map<std::string, std::string>{{"ZAV_COCKPIT_URL", "not an address\";alert(1);//"}});
  const std::string text = engine_bridge_script();
  EXPECT_TRUE(has(text, R"(var ORIGIN = "";)")) << "no origin: the bridge never defines itself";
  EXPECT_FALSE(has(text, "alert(1)\";")) << "the address stays data";
  EXPECT_FALSE(std::regex_search(text, std::regex(kSlots)));
}

}  // namespace
}  // namespace cockpit_link
