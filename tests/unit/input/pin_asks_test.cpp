// Texted-code asks and their entry: reading the ask argument, the stored
// form, when a report changes the table (and only then logs and tells the
// cockpit), and which tab a code from the cockpit goes to.

#include "input_fixture.h"

#include "input/pin_asks.h"
#include "input/services.h"

namespace input_test {
namespace {

using input::PinAsk;

fw::Caller caller(const std::string& label) {
  fw::Caller c;
  c.window = "main";
  c.webview = label;
  return c;
}

TEST(PinAskArgument, ObjectAndArrayForms) {
  struct Case {
    const char* json;
    const char* label;  // nullptr: refused
    std::uint32_t len;
    const char* kind;
    const char* page;
  } cases[] = {
      {R"({"label":"Code"})", "Code", 0, "", ""},
      {R"({"label":"Code","len":4294967295,"kind":"send","page":"p","extra":[1]})", "Code", 4294967295u, "send", "p"},
      {R"({"Label":"Code"})", nullptr, 0, "", ""},
      {R"({"label":"Code","len":-1})", nullptr, 0, "", ""},
      {R"({"label":"Code","len":4294967296})", nullptr, 0, "", ""},
      {R"({"label":"Code","len":6.0})", nullptr, 0, "", ""},
      {R"({"label":"Code","len":"6"})", nullptr, 0, "", ""},
      {R"({"label":"Code","kind":null})", nullptr, 0, "", ""},
      {R"(["Code"])", "Code", 0, "", ""},
      {R"(["Code",6,"human","x"])", "Code", 6, "human", "x"},
      {R"([])", nullptr, 0, "", ""},
      {R"(["Code",6,"human","x",1])", nullptr, 0, "", ""},
      {R"(["Code","6"])", nullptr, 0, "", ""},
      {R"("Code")", nullptr, 0, "", ""},
      {R"(7)", nullptr, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto ask = input::read_ask(*fw::parse_json(c.json));
    ASSERT_EQ(ask.ok(), c.label != nullptr) << (ask ? "" : ask.error());
    if (!c.label) continue;
    EXPECT_EQ(ask->label, c.label);
    EXPECT_EQ(ask->len, c.len);
    EXPECT_EQ(ask->kind, c.kind);
    EXPECT_EQ(ask->page, c.page);
  }
  EXPECT_NE(input::read_ask(fw::Json("x")).error().find("struct PinAsk"), std::string::npos);
  EXPECT_NE(input::read_ask(fw::Json::array()).error().find("struct PinAsk with 4 elements"), std::string::npos);
  EXPECT_NE(input::read_ask(fw::Json::object()).error().find("missing field `label`"), std::string::npos);
}

class PinAskTest : public InputTest {};

TEST_F(PinAskTest, StoredAskIsCutAndOnlyChangesAreToldAndLogged) {
  make_app();
  const std::size_t before = dock_events();
  PinAsk ask{std::string(150, 'a') + std::string(50, 'e') + "\u00e9", 4294967295u, "Human", std::string(130, 'p')};
  ASSERT_TRUE(input::command::carrier_pin(*app_, caller("carrier_moo:winflex"), ask));
  ASSERT_TRUE(input::command::carrier_pin(*app_, caller("carrier_moo:winflex"), ask));
  app_->pump();

  auto stored = base::PIN_ASKS.lock()->at("carrier_moo:winflex");
  EXPECT_EQ(stored.label, std::string(150, 'a') + std::string(10, 'e'));
  EXPECT_EQ(stored.len, 24u);
  EXPECT_EQ(stored.kind, "");
  EXPECT_EQ(stored.page, std::string(120, 'p'));
  EXPECT_EQ(dock_events(), before + 1);

  auto records = logged("pin-ask");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (fw::Json{{"asking", true},
                                  {"dock", "moo"},
                                  {"kind", "Human"},
                                  {"label", std::string(80, 'a')},
                                  {"page", std::string(120, 'p')},
                                  {"tab", "carrier_moo:winflex"}}));

  // A page that moved replaces the ask; clearing twice tells once.
  ask.page = "other";
  ASSERT_TRUE(input::command::carrier_pin(*app_, caller("carrier_moo:winflex"), ask));
  ASSERT_TRUE(input::command::carrier_pin(*app_, caller("carrier_moo:winflex"), std::nullopt));
  ASSERT_TRUE(input::command::carrier_pin(*app_, caller("carrier_moo:winflex"), std::nullopt));
  app_->pump();
  EXPECT_TRUE(base::PIN_ASKS.lock()->empty());
  EXPECT_EQ(dock_events(), before + 3);
  records = logged("pin-ask");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2], (fw::Json{{"asking", false}, {"dock", "moo"}, {"kind", nullptr}, {"label", nullptr},
                                  {"page", nullptr}, {"tab", "carrier_moo:winflex"}}));
}

TEST_F(PinAskTest, AskingTabsOfACarrier) {
  std::map<std::string, PinAsk> asks{{"carrier_fg", {}}, {"carrier_fg:doc", {}}, {"carrier_moo", {}}, {"cockpit", {}}};
  auto fg = input::asking_tabs_of(asks, "fg", "moo");
  EXPECT_EQ(fg, (std::vector<std::string>{"carrier_fg", "carrier_fg:doc"}));
  EXPECT_TRUE(input::asking_tabs_of(asks, "amer", "moo").empty());
  EXPECT_TRUE(input::asking_tabs_of(asks, "", "moo").size() == 1);  // only the label outside the dock
  env_->set("SIMULATE_EXCLUSIVE_CARRIER", "1");
  EXPECT_EQ(input::asking_tabs_of(asks, "moo", "moo").size(), 4u);
  EXPECT_TRUE(input::asking_tabs_of(asks, "fg", "moo").empty());
}

class PinEnterTest : public InputTest {
 protected:
  fw::Json enter(const std::string& carrier, const std::string& code, const std::string& from = "cockpit") {
    auto out = input::command::carrier_pin_enter(*app_, caller(from), carrier, code);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out ? *out : fw::Json();
  }
  static fw::Json refused(const char* reason, const char* detail) {
    return fw::Json{{"detail", detail}, {"ok", false}, {"reason", reason}};
  }
};

TEST_F(PinEnterTest, CodesAreCheckedAndGoToTheAskingTab) {
  make_app();
  add_view("carrier_fg", "https://portal.fglife-sales.test/");
  add_view("carrier_fg:doc", "https://portal.fglife-sales.test/doc");
  (*base::PIN_ASKS.lock())["carrier_fg:doc"] = PinAsk{"Code", 6, "", ""};

  EXPECT_EQ(enter("fg", "123456", "carrier_fg"), refused("refused", "only the cockpit hands a code to a carrier"));
  for (const char* bad : {"12", "1234567890123", "12-34", "12 34", "12\u00e934"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(enter("fg", bad), refused("invalid", "a texted code is 3 to 12 letters or digits"));
  }
  EXPECT_EQ(enter("amer", "123456"), refused("no_ask", "that carrier is not asking for a code"));
  EXPECT_TRUE(app_->evals("carrier_fg:doc").empty());

  // The active tab does not ask, so its doc tab takes the code, trimmed.
  EXPECT_EQ(enter(" fg ", " 123456 "), (fw::Json{{"ok", true}}));
  app_->pump();
  EXPECT_EQ(app_->evals("carrier_fg:doc"),
            (std::vector<std::string>{"window.__zavPinEnter&&window.__zavPinEnter(\"123456\")"}));
  EXPECT_TRUE(app_->evals("carrier_fg").empty());
  // The ask stays for the page to withdraw.
  EXPECT_EQ(base::PIN_ASKS.lock()->count("carrier_fg:doc"), 1u);

  // The active tab's own ask wins.
  (*base::PIN_ASKS.lock())["carrier_fg"] = PinAsk{"Code", 6, "", ""};
  EXPECT_EQ(enter("fg", "AbC123"), (fw::Json{{"ok", true}}));
  app_->pump();
  EXPECT_EQ(app_->evals("carrier_fg").size(), 1u);

  auto records = logged("pin-enter");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (fw::Json{{"dock", "fg"}, {"ok", true}}));
  for (const auto& r : logged("pin-enter")) EXPECT_EQ(r.dump().find("123456"), std::string::npos);
}

TEST_F(PinEnterTest, AnAskWhoseTabIsGoneHasNoDock) {
  make_app();
  (*base::PIN_ASKS.lock())["carrier_moo:winflex"] = PinAsk{"Code", 6, "", ""};
  (*base::PIN_ASKS.lock())["carrier_moo:doc"] = PinAsk{"Code", 6, "", ""};
  add_view("carrier_moo:doc", "https://producer.mutualofomaha-producer.test/");
  // Neither asking tab is the active one: the first label in byte order wins.
  EXPECT_EQ(enter("moo", "1234"), (fw::Json{{"ok", true}}));
  EXPECT_TRUE(app_->webview("carrier_moo:doc")->close());
  base::PIN_ASKS.lock()->erase("carrier_moo:winflex");
  EXPECT_EQ(enter("moo", "1234"), refused("no_dock", "that carrier's window is not open"));
  EXPECT_EQ(logged("pin-enter").size(), 1u);
}

}  // namespace
}  // namespace input_test
