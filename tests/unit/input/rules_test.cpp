// The fixed rules of trusted input, with the host table as built.
#include "framework/env.h"
#include "input/trust_rules.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using input::StepRow;

// Calls the rule functions directly, without a plan check or an app, so each rule's matching can
// be seen by itself: what is trimmed, what is lowered and what must be exact. Tests whose rules
// depend on environment switches hold a ScopedEnv and set variables step by step, so the order of
// lines within them matters. The later tests go on to whole step lists, page addresses, the
// visible tab, and the names and counts taken from a plan.
constexpr const char* kForms = "igo.ipipeline-eapp.test";
constexpr const char* kFirelight = "firelight-eapp.test";

TEST(TrustRules, RefusedWordsFirstRowWinsAndOnlyAsciiIsLowered) {
  // "SIGN OUT" gets the destructive sentence, so ASCII capitals are lowered before matching. With
  // two blanks "sign  out" matches nothing: blanks are compared as they stand, and the bare word
  // sign is not enough for a refusal. "Confirmar" is refused while the shorter "Confirm" is not.
  const struct {
    const char* text;
    const char* sentence;  // "" for none
  } cases[] = {
      {"Submit Application", "a submission is never sent by machine"},
      {"SIGN OUT", "a destructive control is never pressed by machine"},
      {"Design", "a signature is never placed by machine"},
      {"Confirmar", "a signature is never placed by machine"},
      {"Confirm", ""},
      {"verify code and submit", "a submission is never sent by machine"},
      {"invalidate", "a producer's attestation is never made by machine"},
      {"sign  out", ""},
      {"", ""},
      {"\xC3\x89SIGN", ""},  // a non-ASCII capital is not lowered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = input::trusted_input_name_refused(c.text);
    EXPECT_EQ(got.value_or(""), c.sentence);
  }
}

// Host and name are compared without outer blanks or case, but the kind must match exactly, so
// "Identity_confirm" fails. The name must match as a whole, and a port on the host is not
// stripped, so even :443 fails.
TEST(TrustRules, IdentityPressesByHostKindNameAndSwitch) {
  fw::ScopedEnv env({});
  EXPECT_TRUE(
      input::identity_press_allowed(" IGO.IPIPELINE-EAPP.TEST ", "identity_confirm", " Yes "));
  EXPECT_FALSE(input::identity_press_allowed(kForms, "identity_confirm", "yes please"));
  EXPECT_FALSE(input::identity_press_allowed(kForms, "Identity_confirm", "yes"));
  EXPECT_FALSE(
      input::identity_press_allowed("igo.ipipeline-eapp.test:443", "identity_confirm", "yes"));
  EXPECT_TRUE(input::identity_press_allowed("www.firelight-eapp.test", "agent_sign", "Sign Now"));
  EXPECT_FALSE(input::identity_press_allowed(kForms, "agent_sign", "i consent"));
  EXPECT_FALSE(input::identity_press_allowed(kForms, "field", "name"));
  // The switch value is not trimmed: a blank before the 1 leaves the press allowed.
  env.set("ZAV_AGENTSIGNNATIVE1_OFF", " 1");
  EXPECT_TRUE(input::identity_press_allowed(kFirelight, "agent_sign", "sign now"));
  env.set("ZAV_AGENTSIGNNATIVE1_OFF", "1");
  EXPECT_FALSE(input::identity_press_allowed(kFirelight, "agent_sign", "sign now"));
  // The agent-sign switch is still set here, so this pass shows that it does not reach the esign
  // kinds.
  EXPECT_TRUE(input::identity_press_allowed(kForms, "esign_open", "Review Terms of Use"));
  // Stays set to the end of the test, so esign_verify_cleared below answers true even with this
  // switch on.
  env.set("ZAV_ESIGNNATIVE1_OFF", "1");
  EXPECT_FALSE(input::identity_press_allowed(kForms, "esign_open", "Review Terms of Use"));
  // Cleared kinds skip the refused words; esign_code does not.
  EXPECT_TRUE(
      input::esign_verify_cleared(kForms, "esign_verify", "Verify code and apply e-signature "));
  EXPECT_FALSE(input::esign_verify_cleared(kForms, "esign_code", "resend code"));
}

// Hosts are matched by full name: www passes while another subdomain, agents, does not.
TEST(TrustRules, MeasuredHostsAndLoopbackOnlyInFillTestMode) {
  fw::ScopedEnv env({});
  EXPECT_TRUE(input::trusted_input_host_allowed(" WWW.NationalLife-Agents.test "));
  EXPECT_TRUE(input::trusted_input_host_allowed("tools.americo-agent.test"));
  EXPECT_TRUE(input::trusted_input_host_allowed("tools-demo.americo-agent.test"));
  EXPECT_FALSE(input::trusted_input_host_allowed("agents.nationallife-agents.test"));
  EXPECT_FALSE(input::trusted_input_host_allowed(""));
  EXPECT_FALSE(input::trusted_input_host_allowed("localhost"));
  // A value of blanks alone does not turn the fill-test mode on.
  env.set("ZAV_FILL_TEST_URL", "   ");
  EXPECT_FALSE(input::trusted_input_host_allowed("127.0.0.1"));
  env.set("ZAV_FILL_TEST_URL", "http://localhost:3000/");
  EXPECT_TRUE(input::trusted_input_host_allowed("127.0.0.1"));
  EXPECT_TRUE(input::trusted_input_host_allowed("Localhost"));
}

TEST(TrustRules, PlanOfIdentityPresses) {
  fw::ScopedEnv env({});
  const fw::Json press = {{"op", "click"}, {"kind", "identity_confirm"}, {"name", "yes"}};
  EXPECT_TRUE(input::plan_is_identity_press(kForms, fw::Json::array({press, press})));
  // An empty list must answer false, although "every step is an identity press" would hold for it
  // in plain logic.
  EXPECT_FALSE(input::plan_is_identity_press(kForms, fw::Json::array()));
  EXPECT_FALSE(input::plan_is_identity_press(
      kForms, fw::Json::array({press, {{"op", "type"}, {"text", "x"}}})));
  fw::Json capital = press;
  capital["op"] = "Click";
  EXPECT_FALSE(input::plan_is_identity_press(kForms, fw::Json::array({capital})));
}

// Case, query, fragment and trailing slashes are ignored, but a further path segment, an explicit
// port 8443, another host or a missing scheme each fail.
TEST(TrustRules, AgentSignaturePages) {
  const struct {
    const char* address;
    bool ok;
  } cases[] = {
      {"https://firelight-eapp.test/EGApp/ESign/AgentSign/?case=1", true},
      {"https://www.firelight-eapp.test/egapp/esign/agentselected#top", true},
      {"https://firelight-eapp.test/egapp/esign/agentsign//", true},
      {"https://firelight-eapp.test/egapp/esign/agentsign/review", false},
      {"https://firelight-eapp.test/", false},
      {"https://firelight-eapp.test:8443/egapp/esign/agentsign", false},
      {"https://igo.ipipeline-eapp.test/egapp/esign/agentsign", false},
      {"firelight-eapp.test/egapp/esign/agentsign", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(input::agent_sign_page_allowed(c.address), c.ok);
  }
}

TEST(TrustRules, OnScreenRoadsKeysAndCounts) {
  fw::ScopedEnv env({});
  // A bare carrier label stands for the portal tab, and a suffix after the colon names another
  // tab. Carrier, tab and visibility must all agree. The last row guards the empty case:
  // "carrier_" has no id and must not match an empty active carrier.
  const struct {
    const char* label;
    const char* active;
    const char* tab;  // the active carrier's active tab
    bool visible;
    bool on_screen;
  } screens[] = {
      {"carrier_fg", "fg", "portal", true, true},
      {"carrier_fg:doc", "fg", "doc", true, true},
      // A tab of the carrier on screen that is parked beside the window.
      {"carrier_fg:doc", "fg", "portal", true, false},
      {"carrier_fg", "fg", "doc", true, false},
      {"carrier_moo:winflex", "moo", "portal", true, false},
      {"carrier_fg", "fg", "portal", false, false},
      {"carrier_moo", "fg", "portal", true, false},
      {"cockpit", "fg", "portal", true, false},
      {"carrier_", "", "portal", true, false},
  };
  for (const auto& c : screens) {
    SCOPED_TRACE(std::string(c.label) + " with " + c.active + " " + c.tab);
    EXPECT_EQ(input::trusted_click_on_screen(c.label, c.active, c.tab, c.visible), c.on_screen);
  }
  // Every carrier shares one label under the switch: the tab still counts.
  env.set("SIMULATE_EXCLUSIVE_CARRIER", "1");
  EXPECT_TRUE(input::trusted_click_on_screen("carrier_shared", "fg", "portal", true));
  EXPECT_FALSE(input::trusted_click_on_screen("carrier_shared:doc", "fg", "portal", true));

  EXPECT_EQ(input::parse_road(" CGWin "), input::MacClickRoad::CgWin);
  EXPECT_FALSE(input::parse_road("ns event"));
  EXPECT_FALSE(input::parse_road(""));

  // Key names are trimmed and lowered, and Enter and Return share one code. A plain letter or an
  // unlisted key gets no code.
  EXPECT_EQ(input::special_keycode(" Enter "), 0xff0du);
  EXPECT_EQ(input::special_keycode("RETURN"), 0xff0du);
  EXPECT_EQ(input::special_keycode("Esc"), 0xff1bu);
  EXPECT_FALSE(input::special_keycode("f5"));
  EXPECT_FALSE(input::special_keycode("a"));
  EXPECT_FALSE(input::special_keycode(""));

  // The three type rows hold 1, 2 and 1 Unicode scalars, which gives 4. Counting bytes would give
  // 9 and UTF-16 units 5, so the rows tell these ways of counting apart; key and click rows add
  // nothing.
  std::vector<StepRow> rows = {{"type", 0, 0, "\xC3\xA9"},          // é: one scalar
                               {"type", 0, 0, "e\xCC\x81"},         // e + combining accent: two
                               {"type", 0, 0, "\xF0\x9F\x98\x80"},  // one emoji beyond the BMP
                               {"key", 0, 0, "Tab"},
                               {"click", 1, 2, ""},
                               {"key", 0, 0, "enter"}};
  EXPECT_EQ(input::typed_char_count(rows), 4u);
  // Names come back in step order with their spelling untouched, so "Tab" keeps its capital.
  EXPECT_EQ(input::key_names(rows), (std::vector<std::string>{"Tab", "enter"}));
}

}  // namespace
