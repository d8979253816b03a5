// The snapshot and its wire form: golden JSON, and the per-carrier views it
// derives from the registry and the side tables.
#include "dock_fixture.h"

namespace dock_test {
namespace {

// Adds nothing to the base fixture. Most tests here fill the registry and side tables by hand and
// take a snapshot without opening a webview, so every value in the result can be traced to a line
// of the test.
class SnapshotTest : public DockTest {};

// The row of a portal tab that nothing has touched. The name is pasted in unescaped, so it must
// not contain a quote or a backslash.
std::string portal_row(const char* name) {
  return std::string(R"({"key":"portal","kind":"portal","name":")") + name +
         R"(","live":false,"url":"","arrived":false,"errored":false})";
}

// Two orders meet in this text. The carriers array follows the carrier list, starting with
// nationallife, while the tabs object is sorted by id, starting with amer. The row for moo's
// companion is there even before the tab has been opened, marked as not live.
TEST_F(SnapshotTest, AFreshRegistryWritesEveryKeyInDeclaredOrder) {
  const std::string want =
      R"({"active":"nationallife","visible":false,"statuses":{},"carriers":[)"
      R"({"id":"nationallife","name":"National Life","short":"NL"},)"
      R"({"id":"moo","name":"Mutual of Omaha","short":"MO"},)"
      R"({"id":"fg","name":"F&G","short":"FG"},)"
      R"({"id":"amer","name":"Americo","short":"AM"},)"
      R"({"id":"ib","name":"DirirOvura","short":"IB"}],)"
      R"("popSeq":0,"popId":"","closeSeq":0,"url":"","urls":{},"live":[],"inFlight":[],"sessions":{},)"
      R"("expiring":[],"pins":{},"arrived":[],"errored":{},"placed":[],"tabs":{)"
      R"("amer":[)" +
      portal_row("Americo") +
      R"(],)"
      R"("fg":[)" +
      portal_row("F&G") +
      R"(],)"
      R"("ib":[)" +
      portal_row("DirirOvura") +
      R"(],)"
      R"("moo":[)" +
      portal_row("Mutual of Omaha") +
      R"(,{"key":"winflex","kind":"platform","name":"WinFlex","live":false,"url":"","arrived":false,"errored":false}],)"
      R"("nationallife":[)" +
      portal_row("National Life") +
      R"(]},)"
      R"("tabActive":{},"loginDiscarded":[]})";
  // Compares the text and not parsed JSON, so a key that moved would fail the test as surely as a
  // wrong value.
  EXPECT_EQ(fw::dump_json(dock::to_json(dock::snapshot(app()))), want);
}

TEST_F(SnapshotTest, ALiveCarrierWithTabsErrorsAsksAndClocks) {
  {
    // The block ends the lock before the board is edited and the snapshot is taken.
    auto d = state().DOCK.lock();
    d->active = "moo";
    d->visible = true;
    // A list that keeps its order: moo stays ahead of fg on the wire, while the statuses below
    // come out sorted by id.
    d->live = {"moo", "fg"};
    d->statuses = {{"moo", "in"}, {"fg", "out"}};
    d->pop_seq = 3;
    d->pop_id = "moo";
    d->close_seq = 1;
    // The companion and the document tab are listed after the portal row, which needs no entry
    // here.
    d->tabs["moo"] = {"winflex", "doc"};
    d->tab_active["moo"] = "winflex";
    // Side tables use the bare id for the portal tab and id:key for the others. As winflex is
    // moo's active tab, this address appears only in the portal's row, and the companion's address
    // stands for the carrier.
    d->urls["moo"] = "https://producer.mutualofomaha-producer.test/enterprise/myportal?x=1";
    d->urls["moo:winflex"] = "https://www.winflex-web.test/case/7/";
    d->urls["fg"] = "https://portal.fglife-sales.test/Home/Home";
    // fg has no document tab in its tabs entry, so this address gets no row.
    d->urls["fg:doc"] = "https://app.ipipeline-eapp.test/sign";
    // fg is marked as arrived here and also has an error below; the error wins, so only moo is
    // listed as arrived.
    d->arrived = {"moo:winflex", "fg"};
    d->placed = {"moo:winflex"};
    // The fields are, in order, the kind, the short address, the time it began, the number of
    // recoveries and whether one is running.
    d->errored["fg"] = dock::DockError{
        "saml_logout", "https://portal.fglife-sales.test/ (3 path segments, query dropped)",
        1700000000000, 1, true};
  }
  // A clock five seconds past its end is still sent with its negative value, and it puts the
  // signed-in moo among the expiring.
  EXPECT_TRUE(board().replace_session_clocks({{"moo", {"session", "zav_moo", -5}}}));
  board().edit_pin_asks([&](auto& asks) {
    asks["carrier_moo:winflex"] = {"carrier_moo:winflex", 6, "sms", "verify"};
  });
  // Stored under the tab's key but sent under the carrier's id, as that tab is the active one.
  state().LOGIN_DISCARDED.lock()->insert("moo:winflex");

  // The per-carrier fields each show the active tab's state under the plain id, while the rows
  // under "tabs" keep every tab apart.
  const std::string want =
      R"({"active":"moo","visible":true,"statuses":{"fg":"out","moo":"in"},"carriers":[)"
      R"({"id":"nationallife","name":"National Life","short":"NL"},)"
      R"({"id":"moo","name":"Mutual of Omaha","short":"MO"},)"
      R"({"id":"fg","name":"F&G","short":"FG"},)"
      R"({"id":"amer","name":"Americo","short":"AM"},)"
      R"({"id":"ib","name":"DirirOvura","short":"IB"}],)"
      R"("popSeq":3,"popId":"moo","closeSeq":1,"url":"www.winflex-web.test/case/7",)"
      R"("urls":{"fg":"portal.fglife-sales.test/Home/Home","moo":"www.winflex-web.test/case/7"},)"
      R"("live":["moo","fg"],"inFlight":["fg"],)"
      R"("sessions":{"moo":{"kind":"session","anchor":"zav_moo","secs":-5}},"expiring":["moo"],)"
      R"("pins":{"moo":{"label":"carrier_moo:winflex","len":6,"kind":"sms","page":"verify"}},)"
      R"("arrived":["moo"],)"
      R"x("errored":{"fg":{"kind":"saml_logout","url":"https://portal.fglife-sales.test/ (3 path segments, query dropped)","since":1700000000000,"recoveries":1,"recovering":true}},)x"
      R"("placed":["moo"],"tabs":{)"
      R"("amer":[)" +
      portal_row("Americo") +
      R"(],)"
      R"("fg":[{"key":"portal","kind":"portal","name":"F&G","live":true,"url":"portal.fglife-sales.test/Home/Home","arrived":false,"errored":true}],)"
      R"("ib":[)" +
      portal_row("DirirOvura") +
      R"(],)"
      R"("moo":[{"key":"portal","kind":"portal","name":"Mutual of Omaha","live":true,"url":"producer.mutualofomaha-producer.test/enterprise/myportal","arrived":false,"errored":false},)"
      R"({"key":"winflex","kind":"platform","name":"WinFlex","live":true,"url":"www.winflex-web.test/case/7","arrived":true,"errored":false},)"
      R"({"key":"doc","kind":"doc","name":"Document","live":true,"url":"","arrived":false,"errored":false}],)"
      R"("nationallife":[)" +
      portal_row("National Life") +
      R"(]},)"
      R"("tabActive":{"moo":"winflex"},"loginDiscarded":["moo"]})";
  EXPECT_EQ(fw::dump_json(dock::to_json(dock::snapshot(app()))), want);
}

TEST_F(SnapshotTest, ExpiringNeedsSignedInAndASessionClockOf600sOrLess) {
  struct Case {
    const char* name;
    const char* status;
    const char* kind;
    std::int64_t secs;
    bool expiring;
  };
  // The limit of 600 s is inclusive and there is no lower one, so -30 still counts as expiring.
  // The status must be exactly "in", and only a clock of kind "session" is considered.
  const Case cases[] = {
      {"600 s left", "in", "session", 600, true},
      {"601 s left", "in", "session", 601, false},
      {"run out", "in", "session", -30, true},
      {"status in capitals", "In", "session", 10, false},
      {"signed out", "out", "session", 10, false},
      {"a return clock", "in", "return", 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new app before its status and clock are written.
    make_bare_app();
    // Not live: a closed portal's clock still counts.
    state().DOCK.lock()->statuses["amer"] = c.status;
    EXPECT_TRUE(board().replace_session_clocks({{"amer", {c.kind, "a", c.secs}}}));
    const auto s = dock::snapshot(app());
    EXPECT_EQ(s.expiring == std::vector<std::string>{"amer"}, c.expiring);
    EXPECT_EQ(s.sessions.at("amer").secs, c.secs) << "the whole table goes out";
  }
}

TEST_F(SnapshotTest, PinsShowTheActiveTabsAskElseTheSmallestLabel) {
  auto ask = [](const std::string& label) { return dock::PinAsk{label, 6, "sms", label}; };
  {
    // Four asks go in and one may come out: amer is not live, cockpit names no carrier, and moo's
    // two compete for a single place.
    board().edit_pin_asks([&](auto& asks) {
      asks["carrier_moo"] = ask("carrier_moo");
      asks["carrier_moo:winflex"] = ask("carrier_moo:winflex");
      asks["carrier_amer"] = ask("carrier_amer");  // not live
      asks["cockpit"] = ask("cockpit");            // no carrier label
    });
  }
  state().DOCK.lock()->live = {"moo"};
  struct Case {
    const char* active_tab;
    const char* shown;
  };
  // The portal and document cases give the same label for different reasons. The portal has an ask
  // of its own. The document tab has none, so the smallest label is taken, and carrier_moo sorts
  // before carrier_moo:winflex because it is a prefix of it.
  for (const Case& c : {Case{"winflex", "carrier_moo:winflex"}, Case{"portal", "carrier_moo"},
                        Case{"doc", "carrier_moo"}}) {
    SCOPED_TRACE(c.active_tab);
    state().DOCK.lock()->tab_active["moo"] = c.active_tab;
    const auto s = dock::snapshot(app());
    ASSERT_EQ(s.pins.size(), 1u);
    EXPECT_EQ(s.pins.at("moo").label, c.shown);
  }
  // Under the exclusive switch every ask belongs to the active carrier.
  env_->set("SIMULATE_EXCLUSIVE_CARRIER", "1");
  {
    auto d = state().DOCK.lock();
    d->active = "amer";
    d->live = {"amer"};
  }
  EXPECT_TRUE(dock::snapshot(app()).pins.contains("amer"));
}

TEST_F(SnapshotTest, ErrorsAndArrivalsFollowTheActiveTabOnly) {
  {
    auto d = state().DOCK.lock();
    d->live = {"fg"};
    d->tabs["fg"] = {"doc"};
    d->arrived = {"fg", "fg:doc"};
    // Placed on the document tab while tab_active has no entry for fg, so the portal counts as the
    // active tab.
    d->errored["fg:doc"] = dock::DockError{"saml_logout", "u", 1, 0, true};
  }
  auto s = dock::snapshot(app());
  EXPECT_EQ(s.arrived, (std::vector<std::string>{"fg"}))
      << "the inactive tab's error changes nothing";
  EXPECT_TRUE(s.errored.empty());
  // The portal row comes first, so index 1 is the document tab.
  ASSERT_EQ(s.tabs.at("fg").size(), 2u);
  EXPECT_TRUE(s.tabs.at("fg")[1].errored);
  EXPECT_FALSE(s.tabs.at("fg")[1].arrived) << "arrived and errored reads as not arrived";

  // Changing only the active tab turns the carrier's result round: the document tab's error now
  // hides its arrival and is shown for fg.
  state().DOCK.lock()->tab_active["fg"] = "doc";
  s = dock::snapshot(app());
  EXPECT_TRUE(s.arrived.empty());
  EXPECT_TRUE(s.errored.contains("fg"));
}

TEST_F(SnapshotTest, AddressesAreShownShortAndCutAt72Characters) {
  // With the host and slash taking 27 characters, the shortened address would be 127 long. The cut
  // at 72 leaves 45 of the 100 letters, and the query and fragment are gone before it.
  const std::string path(100, 'p');
  {
    auto d = state().DOCK.lock();
    d->active = "ib";
    d->live = {"ib"};
    d->urls["ib"] = "https://app.dirirovura-portal.test/" + path + "?q=1#f";
  }
  const auto s = dock::snapshot(app());
  EXPECT_EQ(s.url.size(), 72u);
  EXPECT_EQ(s.url, ("app.dirirovura-portal.test/" + path).substr(0, 72));
  // The same cut text is used in all three places an address is shown.
  EXPECT_EQ(s.urls.at("ib"), s.url);
  EXPECT_EQ(s.tabs.at("ib")[0].url, s.url);
  // No noted address: empty, and no entry in urls.
  state().DOCK.lock()->urls.clear();
  const auto empty = dock::snapshot(app());
  EXPECT_EQ(empty.url, "");
  EXPECT_TRUE(empty.urls.empty());
}

TEST_F(SnapshotTest, NonAsciiTextGoesOutAsUtf8AndTheEventKeepsTheOrder) {
  // The event goes out through an app, so this test needs a full one, unlike those that only take
  // a snapshot.
  make_app();
  {
    auto d = state().DOCK.lock();
    d->live = {"nationallife"};
    // The two escaped bytes are one accented letter in UTF-8. The quote after them has to be
    // escaped in JSON, while the letter must not be.
    d->urls["nationallife"] = "https://agents.nationallife-agents.test/caf\xc3\xa9\"x";
  }
  dock::emit_dock(*app_);
  app_->pump();
  auto events = dock_events();
  ASSERT_EQ(events.size(), 1u);
  const std::string& text = events[0].payload_text;
  // The event carries the very text a fresh snapshot gives, as nothing changed in between.
  EXPECT_EQ(text, fw::dump_json(dock::to_json(dock::snapshot(app()))));
  EXPECT_NE(text.find("caf\xc3\xa9\\\"x"), std::string::npos) << text;
  // The second pair is the telling one: sorted keys would also put active before visible, but they
  // would put loginDiscarded before tabActive.
  EXPECT_LT(text.find("\"active\""), text.find("\"visible\""));
  EXPECT_LT(text.find("\"tabActive\""), text.find("\"loginDiscarded\""));
}

}  // namespace
}  // namespace dock_test
