// The texts of the fill-engine loaders and the cockpit's bridge with hostile
// values: each goes in as JSON data and nothing of a slot is left (what the
// ordinary values do is shown by the tests on the real WebKit).
#include "cockpit/engine.h"

#include "cockpit/script_template.h"
#include "cockpit/services.h"
#include "framework/env.h"

#include <gtest/gtest.h>

#include <regex>

namespace cockpit {
namespace {

// The slots the builders fill (the page API's own __SHELL__ is no slot).
const char* const kSlots =
    "__(HOST_PATTERN|PATH_PATTERN|TOP_ONLY|FILES|LOCAL_HOOK|CARRIER|WORDMARK|PROVEN|RELAY|BANNER|COCKPIT_ORIGIN|"
    "ENGINE_ADDRESS)__";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string loader(std::string_view carrier, std::optional<std::string_view> path = std::nullopt, bool top = false,
                   bool local = false, std::string_view host = "(^|\\.)example\\.test$") {
  return engine_group(host, path, top, {"carrier-detect.js", "fieldmap.nationallife.js"}, local, carrier);
}

TEST(EngineLoaderText, HostileValuesStayData) {
  const std::string name = "Acme \"Life\"</script><script>alert('x')</script>\u2028";
  const std::string text = loader(name, std::string_view("^/a'b\"c"), true, false, "a\"b\\.c");
  EXPECT_TRUE(has(text, "var CARRIER = " + script_data(fw::Json(name)) + ";")) << text.substr(0, 800);
  EXPECT_TRUE(has(text, R"(var HOST_PATTERN = "a\"b\\.c";)"));
  EXPECT_TRUE(has(text, R"(var PATH_PATTERN = "^/a'b\"c";)"));
  EXPECT_FALSE(has(text, "</script>")) << "no value can close a script element";
  EXPECT_FALSE(has(text, "\u2028")) << "no raw line separator inside a literal";
  EXPECT_FALSE(std::regex_search(text, std::regex(kSlots))) << "every slot is filled";
}

TEST(EngineLoaderText, FillingIsOnePassAndLeavesOtherNamesAlone) {
  EXPECT_EQ(fill_script("a=__A__;b=__B__;c=window.__SHELL__;", {{"A", "\"__B__\""}, {"B", "2"}}),
            "a=\"__B__\";b=2;c=window.__SHELL__;");
  EXPECT_EQ(fill_script("__x__A__", {{"A", "1"}}), "__x1");
  EXPECT_EQ(script_data(fw::Json("</script>\u00e9")), R"("\u003c/script>\u00e9")");
}

TEST(EngineBridgeText, AnAddressWithNoOriginLeavesTheBridgeUndefined) {
  fw::ScopedEnv env(
      std::map<std::string, std::string>{{"ZAV_COCKPIT_URL", "not an address\";alert(1);//"}});
  const std::string text = engine_bridge_script();
  EXPECT_TRUE(has(text, R"(var ORIGIN = "";)")) << "no origin: the bridge never defines itself";
  EXPECT_FALSE(has(text, "alert(1)\";")) << "the address stays data";
  EXPECT_FALSE(std::regex_search(text, std::regex(kSlots)));
}

}  // namespace
}  // namespace cockpit
