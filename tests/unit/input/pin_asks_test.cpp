// Texted-code asks and their entry: reading the ask argument, the stored
// form, when a report changes the table (and only then logs and tells the
// cockpit), and which tab a code from the cockpit goes to.

#include "pin_fixture.h"

#include "base/address.h"
#include "dock/tabs.h"
#include "input/pin_asks.h"
#include "input/services.h"
#include "input/state.h"

namespace input_test {
namespace {

TEST(PinAskArgument, ObjectAndArrayForms) {
  struct Case {
    const char* json;
    const char* label;  // nullptr: refused
    std::uint32_t len;
    const char* kind;
    const char* page;
  } cases[] = {
      {R"({"label":"Code"})", "Code", 0, "", ""},
      {R"({"label":"Code","len":4294967295,"kind":"send","page":"p","extra":[1]})", "Code",
       4294967295u, "send", "p"},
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
  EXPECT_NE(input::read_ask(fw::Json::array()).error().find("struct PinAsk with 4 elements"),
            std::string::npos);
  EXPECT_NE(input::read_ask(fw::Json::object()).error().find("missing field `label`"),
            std::string::npos);
}

class PinAskTest : public InputTest {};

TEST_F(PinAskTest, StoredAskIsCutAndOnlyChangesAreToldAndLogged) {
  make_app();
  const std::size_t before = dock_events();
  PinAsk ask{std::string(150, 'a') + std::string(50, 'e') + "\u00e9", 4294967295u, "Human",
             std::string(130, 'p')};
  ASSERT_TRUE(input::command::carrier_pin(*app_, caller("carrier_moo:winflex"), ask));
  ASSERT_TRUE(input::command::carrier_pin(*app_, caller("carrier_moo:winflex"), ask));
  app_->pump();

  auto stored = board().pin_asks().at("carrier_moo:winflex");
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
  EXPECT_TRUE(board().pin_asks().empty());
  EXPECT_EQ(dock_events(), before + 3);
  records = logged("pin-ask");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2], (fw::Json{{"asking", false},
                                  {"dock", "moo"},
                                  {"kind", nullptr},
                                  {"label", nullptr},
                                  {"page", nullptr},
                                  {"tab", "carrier_moo:winflex"}}));
}

TEST_F(PinAskTest, TheShellTakesAnAskBackWhenItsTabLeavesTheAskingPageOrCloses) {
  make_app();
  const std::string asking = "https://portal.fglife-sales.test/verify";
  struct Row {
    const char* what;
    const char* next;
    bool withdrawn;
  };
  const Row rows[] = {
      {"the same page again", "https://portal.fglife-sales.test/verify", false},
      {"another page of the same origin", "https://portal.fglife-sales.test/home", false},
      {"a host of no carrier", "https://evil.test/verify", true},
      {"another host of the carrier", "https://identity.fglife-sales.test/", true},
      {"the same host over plain http", "http://portal.fglife-sales.test/verify", true},
      {"a blank page", "about:blank", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(input::command::carrier_pin(*app_, caller("carrier_fg", asking),
                                            PinAsk{"Code", 6, "", "p"}));
    app_->pump();
    const std::size_t events = dock_events();
    const std::size_t records = logged("pin-ask").size();
    input::pin_tab_committed(*app_, "carrier_fg", row.next);
    app_->pump();
    EXPECT_EQ(board().pin_asks().count("carrier_fg"), row.withdrawn ? 0u : 1u);
    EXPECT_EQ(dock_events(), events + (row.withdrawn ? 1 : 0));
    auto told = logged("pin-ask");
    ASSERT_EQ(told.size(), records + (row.withdrawn ? 1 : 0));
    if (row.withdrawn) {
      EXPECT_EQ(told.back(), (fw::Json{{"asking", false},
                                       {"dock", "fg"},
                                       {"kind", nullptr},
                                       {"label", nullptr},
                                       {"page", nullptr},
                                       {"tab", "carrier_fg"},
                                       {"why", "the tab left the page that asked"}}));
    }
    board().edit_pin_asks([&](auto& asks) { asks.clear(); });
  }

  ASSERT_TRUE(input::command::carrier_pin(*app_, caller("carrier_fg:doc", asking),
                                          PinAsk{"Code", 6, "", "p"}));
  app_->pump();
  const std::size_t events = dock_events();
  input::pin_tab_closed(*app_, "carrier_fg:doc");
  input::pin_tab_closed(*app_, "carrier_fg:doc");
  app_->pump();
  EXPECT_TRUE(board().pin_asks().empty());
  EXPECT_EQ(dock_events(), events + 1) << "a close with nothing asking tells nothing";
  EXPECT_EQ(logged("pin-ask").back()["why"], "the tab closed");
}

TEST_F(PinAskTest, AskingTabsOfACarrier) {
  std::map<std::string, PinAsk> asks{
      {"carrier_fg", {}}, {"carrier_fg:doc", {}}, {"carrier_moo", {}}, {"cockpit", {}}};
  auto fg = input::asking_tabs_of(asks, "fg", "moo");
  EXPECT_EQ(fg, (std::vector<std::string>{"carrier_fg", "carrier_fg:doc"}));
  EXPECT_TRUE(input::asking_tabs_of(asks, "amer", "moo").empty());
  EXPECT_TRUE(input::asking_tabs_of(asks, "", "moo").size() ==
              1);  // only the label outside the dock
  env_->set("SIMULATE_EXCLUSIVE_CARRIER", "1");
  EXPECT_EQ(input::asking_tabs_of(asks, "moo", "moo").size(), 4u);
  EXPECT_TRUE(input::asking_tabs_of(asks, "fg", "moo").empty());
}

TEST_F(PinEnterTest, CodesAreCheckedAndGoToTheAskingTab) {
  make_app();
  add_view("carrier_fg", "https://portal.fglife-sales.test/");
  add_view("carrier_fg:doc", "https://portal.fglife-sales.test/doc");
  board().edit_pin_asks([&](auto& asks) {
    asks["carrier_fg:doc"] = asked_from("https://portal.fglife-sales.test/doc");
  });

  EXPECT_EQ(enter("fg", "123456", "carrier_fg"),
            refused("refused", "only the cockpit hands a code to a carrier"));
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
            (std::vector<std::string>{"location.origin===\"https://portal.fglife-sales.test\"&&"
                                      "window.__zavPinEnter&&window.__zavPinEnter(\"123456\")"}));
  EXPECT_TRUE(app_->evals("carrier_fg").empty());
  // The ask stays for the page to withdraw.
  EXPECT_EQ(board().pin_asks().count("carrier_fg:doc"), 1u);

  // The active tab's own ask wins.
  board().edit_pin_asks(
      [&](auto& asks) { asks["carrier_fg"] = asked_from("https://portal.fglife-sales.test/"); });
  EXPECT_EQ(enter("fg", "AbC123"), (fw::Json{{"ok", true}}));
  app_->pump();
  EXPECT_EQ(app_->evals("carrier_fg").size(), 1u);

  auto records = logged("pin-enter");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (fw::Json{{"dock", "fg"}, {"ok", true}}));
  for (const auto& r : logged("pin-enter")) EXPECT_EQ(r.dump().find("123456"), std::string::npos);
}

// The whole road, grants included: the ask is a carrier tab's, the entry
// the cockpit's own pages'. A carrier page the agent reached from a link in
// the cockpit's view is admitted to the ask by the carriers' grant; it must
// not file an ask there that a code could then be handed to.
// The checks at the hand-over itself, for a tab whose commits went untold.
TEST_F(PinEnterTest, TheCodeGoesOnlyToTheCarrierPageThatAsked) {
  make_app();
  const std::string asking = "https://producer.mutualofomaha-producer.test/verify";
  add_view("carrier_moo", asking);
  ASSERT_TRUE(input::command::carrier_pin(*app_, caller("carrier_moo", asking),
                                          PinAsk{"Code", 6, "", "p"}));
  ASSERT_TRUE(app_->navigate("carrier_moo", "https://evil.test/verify").value_or(false));
  EXPECT_EQ(enter("moo", "123456"),
            refused("not_carrier", "that tab is not showing a carrier page"));
  ASSERT_TRUE(
      app_->navigate("carrier_moo", "https://login.mutualofomaha-producer.test/").value_or(false));
  EXPECT_EQ(enter("moo", "123456"),
            refused("moved_on", "the page that asked for the code has moved on"));

  // The same origin, but a later page of the tab than the one that asked.
  ASSERT_TRUE(app_->navigate("carrier_moo", asking).value_or(false));
  input::pin_tab_committed(*app_, "carrier_moo", asking);
  EXPECT_EQ(enter("moo", "123456"),
            refused("moved_on", "the page that asked for the code has moved on"));
  app_->pump();
  EXPECT_TRUE(app_->evals("carrier_moo").empty());
  EXPECT_TRUE(logged("pin-enter").empty());

  // That page asks in its turn: the same ask, so nothing is told, and the
  // code goes to it.
  const std::size_t events = dock_events();
  ASSERT_TRUE(input::command::carrier_pin(*app_, caller("carrier_moo", asking),
                                          PinAsk{"Code", 6, "", "p"}));
  EXPECT_EQ(enter("moo", "123456"), (fw::Json{{"ok", true}}));
  app_->pump();
  EXPECT_EQ(dock_events(), events);
  EXPECT_EQ(app_->evals("carrier_moo").size(), 1u);
}

TEST_F(PinEnterTest, AnAskWhoseTabIsGoneHasNoDock) {
  make_app();
  board().edit_pin_asks([&](auto& asks) {
    asks["carrier_moo:winflex"] = asked_from("https://producer.mutualofomaha-producer.test/");
  });
  board().edit_pin_asks([&](auto& asks) {
    asks["carrier_moo:doc"] = asked_from("https://producer.mutualofomaha-producer.test/");
  });
  add_view("carrier_moo:doc", "https://producer.mutualofomaha-producer.test/");
  // Neither asking tab is the active one: the first label in byte order wins.
  EXPECT_EQ(enter("moo", "1234"), (fw::Json{{"ok", true}}));
  EXPECT_TRUE(app_->webview("carrier_moo:doc")->close());
  board().edit_pin_asks([&](auto& asks) { asks.erase("carrier_moo:winflex"); });
  EXPECT_EQ(enter("moo", "1234"), refused("no_dock", "that carrier's window is not open"));
  EXPECT_EQ(logged("pin-enter").size(), 1u);
}

// Two applications in one process, each with its own tab of the same label:
// a page load in one is no page load of the other's tab, so the code still
// goes to the page that asked.
TEST_F(PinEnterTest, APageLoadInAnotherApplicationLeavesThisTabsAskStanding) {
  const std::string asking = "https://producer.mutualofomaha-producer.test/verify";
  make_app();
  auto other = std::exchange(app_, nullptr);
  add_view_to(*other, "carrier_moo", asking);
  make_app();
  add_view("carrier_moo", asking);

  input::pin_tab_committed(*app_, "carrier_moo", asking);
  ASSERT_TRUE(input::command::carrier_pin(*app_, caller("carrier_moo", asking),
                                          PinAsk{"Code", 6, "", "p"}));
  input::pin_tab_committed(*other, "carrier_moo", asking);
  input::pin_tab_committed(*other, "carrier_moo", asking);
  EXPECT_EQ(input::pin_page_load(*app_, "carrier_moo"), 1u);
  EXPECT_EQ(input::pin_page_load(*other, "carrier_moo"), 2u);
  EXPECT_EQ(enter("moo", "123456"), (fw::Json{{"ok", true}}));
  app_->pump();
  EXPECT_EQ(app_->evals("carrier_moo").size(), 1u);
  EXPECT_TRUE(other->evals("carrier_moo").empty());

  // A close in the other forgets only its own count.
  input::pin_tab_closed(*other, "carrier_moo");
  EXPECT_EQ(input::pin_page_load(*other, "carrier_moo"), 0u);
  EXPECT_EQ(input::pin_page_load(*app_, "carrier_moo"), 1u);
  other->exit(0);
}

// The agent an application's server named is that application's alone.
TEST_F(InputTest, TheAgentAccountIsEachApplicationsOwn) {
  make_app();
  auto other = std::exchange(app_, nullptr);
  make_app();
  *input::state(*app_).AGENT_ACCOUNT.lock() = {"agent-1", 5};
  EXPECT_TRUE(input::state(*other).AGENT_ACCOUNT.lock()->id.empty());
  EXPECT_FALSE(input::state(*other).AGENT_ACCOUNT.lock()->fetched_ms);
  other->exit(0);
}

}  // namespace
}  // namespace input_test
