// The first stage of trusted_input: each refusal byte for byte, with the
// log record it leaves, and what a passing plan hands on.
#include "input/plan.h"
#include "framework/env.h"
#include "support/files.h"
#include "support/private_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Runs whole plans through check_plan and compares either the refusal it returns or the
// CheckedPlan it hands on. The fixture gives each test a private environment rooted in a temporary
// directory, and the refusal records are read back from the evidence folder under that root. One
// test walks a table of refusals and counts records around each call; the other checks what passes
// and which small change to a plan, page or environment turns the answer. The helpers build plans
// that pass by default, so a case spells out only the part it is about.
constexpr const char* kServed = "www.nationallife-agents.test";
// The path has two segments, agent and case, which is where the "2 path segments" in the expected
// records comes from: a record carries the page's origin and a segment count, not the path.
constexpr const char* kServedPage = "https://www.nationallife-agents.test/agent/case";

class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<fw::ScopedEnv>(test_support::make_private_env(root_));
  }
  // Ends the scoped environment while tmp_ still exists, because the fixture's members are
  // destroyed only after TearDown.
  void TearDown() override { env_.reset(); }

  // The refusal's text, or "passed".
  std::string check(const fw::Json& plan, const std::string& label = "carrier_nationallife",
                    const std::string& page = kServedPage) {
    // check_plan takes the page as a callback and returns a variant: a Json alternative is the
    // refusal, a CheckedPlan is a pass. The lambda copies the page, so it does not depend on the
    // caller's string.
    auto out = input::check_plan(plan, label, [page] { return page; });
    if (auto* refused = std::get_if<fw::Json>(&out)) return fw::dump_json(*refused);
    return "passed";
  }
  // The data of every "trusted-input-refused" record so far.
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    // The records pile up over the whole test, and the table test takes the last one as the
    // newest, so the order logged returns must be kept.
    for (const auto& data : test_support::logged(root_ / "evidence", "trusted-input-refused"))
      out.push_back(fw::dump_json(data));
    return out;
  }

  static fw::Json plan(fw::Json steps, const std::string& host = kServed) {
    return {{"host", host}, {"steps", std::move(steps)}};
  }
  // With its defaults this click passes on kServed. Tests change one argument at a time, so a
  // refusal can be traced to that argument.
  static fw::Json field(double x = 10, double y = 20, const std::string& name = "first name") {
    return {{"op", "click"}, {"kind", "field"}, {"name", name}, {"x", x}, {"y", y}};
  }

  // The order of these members matters: root_ is initialised from tmp_, so tmp_ must be declared
  // before it.
  test_support::TempDir tmp_{"zav-input"};
  const fs::path root_ = tmp_.path();
  std::unique_ptr<fw::ScopedEnv> env_;
};

// Label, host and page are judged before the steps, and refusals there leave a record, as do
// refused words and a misplaced agent_sign. Faults in the shape of a step, such as an empty text,
// bad coordinates or an unknown op, leave none, and neither does the esign_verify press on a
// served host.
TEST_F(PlanTest, RefusalTableByteForByte) {
  const fw::Json forms_press = {{"op", "click"},
                                {"kind", "esign_verify"},
                                {"name", "Verify code and apply e-signature "},
                                {"x", 1},
                                {"y", 2}};
  // The raw strings need the j delimiter because some answers contain a closing parenthesis
  // followed by a quote, as after "(no host)", which would end a plain raw string. Steps are
  // judged in order and the first fault answers: in the "Click with a capital" case the unknown op
  // is reported, and the Signature field after it leaves neither an answer nor a record.
  const struct {
    const char* what;
    fw::Json plan;
    std::string label;
    std::string page;
    std::string answer;
    std::string record;  // "" for none
  } cases[] = {
      {"the cockpit", plan({field()}), "cockpit", kServedPage,
       R"j({"detail":"the trusted input channel serves only a docked carrier portal","label":"cockpit","ok":false,"reason":"refused"})j",
       R"j({"label":"cockpit","why":"not a carrier surface"})j"},
      {"no host",
       {{"steps", {field()}}},
       "carrier_nationallife",
       kServedPage,
       R"j({"detail":"the trusted input channel is not measured for (no host)","host":"","ok":false,"reason":"refused"})j",
       R"j({"host":"","label":"carrier_nationallife","why":"host not measured"})j"},
      {"a plan that is a list", fw::Json::array({1}), "carrier_nationallife", kServedPage,
       R"j({"detail":"the trusted input channel is not measured for (no host)","host":"","ok":false,"reason":"refused"})j",
       R"j({"host":"","label":"carrier_nationallife","why":"host not measured"})j"},
      {"another host than the page's", plan({field()}, "tools.americo-agent.test"),
       "carrier_nationallife", kServedPage,
       R"j({"detail":"the trusted input channel is not measured for tools.americo-agent.test","host":"tools.americo-agent.test","ok":false,"reason":"refused"})j",
       R"j({"host":"tools.americo-agent.test","label":"carrier_nationallife","page":"https://www.nationallife-agents.test/ (2 path segments, query dropped)","why":"host not the calling page's"})j"},
      {"the page over plain http", plan({field()}), "carrier_nationallife",
       "http://www.nationallife-agents.test/",
       R"j({"detail":"the trusted input channel is not measured for www.nationallife-agents.test","host":"www.nationallife-agents.test","ok":false,"reason":"refused"})j",
       R"j({"host":"www.nationallife-agents.test","label":"carrier_nationallife","page":"http://www.nationallife-agents.test/ (0 path segments, query dropped)","why":"host not the calling page's"})j"},
      {"steps an object",
       {{"host", kServed}, {"steps", fw::Json::object()}},
       "carrier_nationallife",
       kServedPage,
       R"j({"detail":"a plan with no steps does nothing","ok":false,"reason":"refused"})j",
       ""},
      {"an empty type step", plan({{{"op", "type"}, {"text", ""}}}), "carrier_nationallife",
       kServedPage,
       R"j({"detail":"an empty type step does nothing","ok":false,"reason":"refused"})j", ""},
      {"a typed refused word", plan({{{"op", "type"}, {"text", "please SUBMIT it"}}}),
       "carrier_nationallife", kServedPage,
       R"j({"detail":"a submission is never sent by machine","ok":false,"reason":"refused"})j",
       R"j({"host":"www.nationallife-agents.test","why":"a submission is never sent by machine"})j"},
      {"a press on a served host", plan({forms_press}), "carrier_nationallife", kServedPage,
       R"j({"detail":"a synthesised click may focus a field only, never a button or a link","kind":"esign_verify","ok":false,"reason":"refused"})j",
       ""},
      {"a refused field name", plan({field(1, 2, "Signature box")}), "carrier_nationallife",
       kServedPage,
       R"j({"detail":"a signature is never placed by machine","name":"Signature box","ok":false,"reason":"refused"})j",
       R"j({"host":"www.nationallife-agents.test","name":"Signature box","why":"a signature is never placed by machine"})j"},
      {"a negative x", plan({field(-1, 2)}), "carrier_nationallife", kServedPage,
       R"j({"detail":"a click needs finite, non negative page coordinates","ok":false,"reason":"refused"})j",
       ""},
      {"x as text", plan({{{"op", "click"}, {"kind", "field"}, {"x", "10"}, {"y", 2}}}),
       "carrier_nationallife", kServedPage,
       R"j({"detail":"a click needs finite, non negative page coordinates","ok":false,"reason":"refused"})j",
       ""},
      {"Click with a capital", plan({{{"op", "Click"}}, field(1, 2, "Signature")}),
       "carrier_nationallife", kServedPage,
       R"j({"detail":"unknown step op Click","ok":false,"reason":"refused"})j", ""},
      {"no op", plan({{{"x", 1}}}), "carrier_nationallife", kServedPage,
       R"j({"detail":"unknown step op ","ok":false,"reason":"refused"})j", ""},
      {"agent_sign off the agent's page",
       plan({{{"op", "click"}, {"kind", "agent_sign"}, {"name", "sign now"}, {"x", 1}, {"y", 1}}},
            "firelight-eapp.test"),
       "carrier_fg", "https://firelight-eapp.test/egapp/other",
       R"j({"detail":"the agent's signature press serves only the agent's own FireLight pages","ok":false,"reason":"refused"})j",
       R"j({"host":"firelight-eapp.test","why":"agent_sign off the agent's own page"})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one evidence folder, so a case is measured by the growth of the list and not
    // by its length.
    const auto before = records().size();
    EXPECT_EQ(check(c.plan, c.label, c.page), c.answer);
    auto after = records();
    if (c.record.empty()) {
      EXPECT_EQ(after.size(), before);
    } else {
      // Exactly one new record is required; the assert also keeps back() from being called on an
      // empty list.
      ASSERT_EQ(after.size(), before + 1);
      EXPECT_EQ(after.back(), c.record);
    }
  }
}

// Negative zero counts as non negative, so the field click at (0, -0.0) passes.
TEST_F(PlanTest, PassingPlansAndWhatTheyKeep) {
  // A served host with capitals and blanks; a key without a name passes here.
  auto out =
      input::check_plan(plan({field(0, -0.0), {{"op", "type"}, {"text", " Ann "}}, {{"op", "key"}}},
                             "  WWW.NationalLife-Agents.TEST "),
                        "carrier_nationallife", [] { return std::string(kServedPage); });
  // Must come before std::get, which throws when the variant holds the refusal instead.
  ASSERT_TRUE(std::holds_alternative<input::CheckedPlan>(out));
  const auto& ok = std::get<input::CheckedPlan>(out);
  // The host is matched without regard to case or outer blanks but handed on exactly as the plan
  // wrote it, so later users of CheckedPlan cannot count on a normalised host.
  EXPECT_EQ(ok.host, "  WWW.NationalLife-Agents.TEST ");
  ASSERT_EQ(ok.rows.size(), 3u);
  EXPECT_TRUE(ok.rows[0].field);
  // Typed text keeps its outer blanks, since they are part of what is to be typed.
  EXPECT_EQ(ok.rows[1].text, " Ann ");
  EXPECT_EQ(ok.rows[2].op, "key");
  EXPECT_EQ(ok.rows[2].text, "");

  // Presses on the forms host pass on any page of it; one added field click does not.
  const fw::Json press = {{"op", "click"},
                          {"kind", "esign_verify"},
                          {"name", "Verify code and apply e-signature "},
                          {"x", 1},
                          {"y", 2}};
  const std::string forms_page = "https://igo.ipipeline-eapp.test/forms";
  EXPECT_EQ(check(plan({press}, "igo.ipipeline-eapp.test"), "carrier_moo", forms_page), "passed");
  // The press alone has just passed on this page, so the refusal comes from the added field click:
  // one ordinary step is enough to lose the whole plan its pass.
  EXPECT_NE(check(plan({press, field()}, "igo.ipipeline-eapp.test"), "carrier_moo", forms_page),
            "passed");

  // The agent's own page, also when the only agent_sign kind is on a key step.
  const fw::Json sign = {
      {"op", "click"}, {"kind", "agent_sign"}, {"name", "sign now"}, {"x", 1}, {"y", 1}};
  // The path passes in mixed case, while /egapp/other on the same host is refused in the table
  // above.
  EXPECT_EQ(check(plan({sign}, "firelight-eapp.test"), "carrier_fg",
                  "https://firelight-eapp.test/EGApp/ESign/AgentSign"),
            "passed");
  // The kind is looked at on a key step as well as on a click. The page here is the ordinary
  // served one, so a step that names agent_sign sinks the plan although its op is only a key.
  fw::Json key_sign = {{"op", "key"}, {"key", "tab"}, {"kind", "agent_sign"}};
  EXPECT_NE(check(plan({field(), key_sign}), "carrier_nationallife"), "passed");

  // Loopback pages only in the local fill-test mode, and then over http too.
  EXPECT_NE(check(plan({field()}, "localhost"), "carrier_nationallife", "http://localhost:3000/x"),
            "passed");
  // Plan, label and page are the same before and after this line, so the variable alone turns the
  // refusal into a pass.
  env_->set("ZAV_FILL_TEST_URL", "http://localhost:3000/x");
  EXPECT_EQ(check(plan({field()}, "localhost"), "carrier_nationallife", "http://localhost:3000/x"),
            "passed");
}

}  // namespace
