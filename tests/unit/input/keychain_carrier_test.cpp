// The carrier keychain's acts on a fake store and server: the agent cache,
// the act dispatch, the cockpit's acts, the carrier window's acts with their
// press counter, and the records they leave.

#include "input_fixture.h"

#include "input/keychain_carrier.h"
#include "input/keychain_items.h"

namespace input_test {
namespace {

using input::kCarrierService;
using input::KeychainAsk;

// Runs the keychain acts against a fake store and server. The tests here create no application, so
// board() and account() give the fixture's own objects, and what one run leaves in the store, the
// agent cache or the press counter is there for the next run of the same test.
class CarrierKeychainTest : public InputTest {
 protected:
  // The dependencies are built anew for each call but point at the fixture's members, so a change
  // to the clock or the fakes between two runs shows in the second.
  fw::Json run(const KeychainAsk& ask) {
    input::KeychainDeps deps{&store_, server_.request(), &clock_, &board(), &account()};
    return input::carrier_keychain_run(ask, deps);
  }
  // An ask from the cockpit names its slot itself, in carrier_slot; the window fields stay at
  // their defaults.
  static KeychainAsk cockpit(std::string op, std::string slot = "", std::string user = "",
                             std::string pw = "") {
    KeychainAsk a;
    a.op = std::move(op);
    a.cockpit = true;
    a.carrier_slot = std::move(slot);
    a.username = std::move(user);
    a.password = std::move(pw);
    return a;
  }
  // An ask from a carrier window names no slot: the slot has to follow from dock_id and page_host,
  // which is why carrier_slot is left unset here.
  static KeychainAsk tab(std::string op, std::string id, std::string host, std::string stage = "") {
    KeychainAsk a;
    a.op = std::move(op);
    a.carrier = true;
    a.dock_id = std::move(id);
    a.page_host = std::move(host);
    a.stage = std::move(stage);
    return a;
  }
  // Writes straight to the store, past the `set` act, so it adds no record and touches no counter.
  // The item name is the agent id, a slash and the slot, as in "agent-7/fg"; the item is found
  // only while the server's answer names agent-7.
  void hold(const std::string& slot, const std::string& user, const std::string& pw) {
    store_.set(kCarrierService, "agent-7/" + slot, input::keychain_blob(user, pw));
  }
  // A slot without an entry reads as 0, so a test that must tell "no entry" from "zero" looks at
  // the whole map instead.
  std::uint32_t presses(const std::string& slot) { return board().keychain_presses()[slot]; }

  FakeStore store_;
  FakeServer server_;
};

TEST_F(CarrierKeychainTest, AgentIsAskedOncePerMinuteAndAfterEveryFailure) {
  run(cockpit("held"));
  // At 59,999 ms the cached agent still serves; the one millisecond added below makes 60,000, and
  // at exactly a minute the record is already too old.
  clock_.advance(std::chrono::milliseconds(59'999));
  run(cockpit("held"));
  EXPECT_EQ(server_.requests, 1);
  clock_.advance(std::chrono::milliseconds(1));
  run(cockpit("held"));
  EXPECT_EQ(server_.requests, 2);

  // A failed request leaves the old record alone, so the act after it asks again.
  clock_.advance(std::chrono::seconds(61));
  // The 61 seconds make the cached agent stale, so this run must ask (request 3) and is refused.
  // The clock then stands still, so request 4 shows that a failure is not cached for a minute.
  server_.answer_with(401, "{}");
  EXPECT_EQ(run(cockpit("held")),
            (fw::Json{{"ok", false}, {"why", "no signed in agent on this machine"}}));
  server_.answer_with(200, R"({"agentId":"agent-7"})");
  EXPECT_EQ(run(cockpit("held"))["ok"], true);
  EXPECT_EQ(server_.requests, 4);

  // A sign-out forgets the agent, so whoever signs in next is asked for.
  run(cockpit("signout"));
  server_.answer_with(200, R"({"agentId":"agent-8"})");
  hold("fg", "u", "p");
  // The item was stored under agent-7, so agent-8 sees the slot as not held. The sign-out itself
  // used the cached agent: the count goes from 4 to 5 with this run alone.
  EXPECT_EQ(run(cockpit("held"))["held"]["fg"], false);
  EXPECT_EQ(server_.requests, 5);
}

TEST_F(CarrierKeychainTest, AgentIdComesFromAgentIdOrTheProfile) {
  // The profile is consulted when agentId is missing or not a string, as with the number 5. An
  // agentId that is a blank string is refused even beside a usable profile id. Ids are trimmed: "
  // a-1 " finds the item under "a-1/fg". The body counts only with a good status, so the 500 is
  // refused despite its id.
  struct Case {
    int status;
    const char* body;
    const char* agent;  // "" : refused
  } cases[] = {
      {200, R"({"agentId":"  a-1 "})", "a-1"},
      {200, R"({"agentId":"","profile":{"id":"p-2"}})", ""},
      {200, R"({"agentId":5,"profile":{"id":"p-2"}})", "p-2"},
      {200, R"({"profile":{"id":" "}})", ""},
      {200, "not json", ""},
      {500, R"({"agentId":"a-1"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    *account().lock() = {};
    // The cache was emptied just before; otherwise, with the clock standing still, the agent of an
    // earlier case would answer and this body would not be read.
    server_.answer_with(c.status, c.body);
    store_.set(kCarrierService, std::string(c.agent) + "/fg", input::keychain_blob("u", "p"));
    auto answer = run(cockpit("held"));
    if (*c.agent) {
      EXPECT_EQ(answer["held"]["fg"], true);
    } else {
      EXPECT_EQ(answer, (fw::Json{{"ok", false}, {"why", "no signed in agent on this machine"}}));
    }
  }
}

TEST_F(CarrierKeychainTest, UnreachableServerCarriesTheClientText) {
  // The transport's own text travels in `wire`, apart from the fixed sentence in `why`, so a
  // caller can show the one and keep the other for diagnosis.
  server_.fail_with("cockpit server unreachable (curl exit 7)");
  EXPECT_EQ(run(tab("fill", "fg", "portal.fglife-sales.test")),
            (fw::Json{{"ok", false},
                      {"why", "could not ask the Zav server who is signed in on this machine"},
                      {"wire", "cockpit server unreachable (curl exit 7)"}}));
}

TEST_F(CarrierKeychainTest, EachActBelongsToOneKindOfCaller) {
  // The kind of caller is judged before the slot: cockpit("fill") names no slot, yet is told whose
  // act it is. Acts and slots match exactly, so "Held", "MOO" and "moo " are unknown. A known host
  // is good for its own carrier only: the Winflex host is refused for fg.
  struct Case {
    KeychainAsk ask;
    const char* why;
  } cases[] = {
      {tab("held", "fg", "portal.fglife-sales.test"), "this act belongs to the cockpit"},
      {tab("signout", "fg", "portal.fglife-sales.test"), "this act belongs to the cockpit"},
      {cockpit("fill"), "this act belongs to the carrier's own window"},
      {cockpit("success"), "this act belongs to the carrier's own window"},
      {cockpit("Held"), "no such keychain act"},
      {cockpit(""), "no such keychain act"},
      {tab("fill", "MOO", "login.mutualofomaha-producer.test"),
       "this window names no carrier this shell holds a row for"},
      {tab("fill", "ib", "app.dirirovura-portal.test"),
       "this address is not a known sign in wall for this carrier"},
      {tab("fill", "fg", "winflex-web.test"),
       "this address is not a known sign in wall for this carrier"},
      {tab("save", "amer", ""), "this address is not a known sign in wall for this carrier"},
      {cockpit("set", "moo "), "this names no carrier this shell holds a row for"},
      {cockpit("forget", "FG"), "this names no carrier this shell holds a row for"},
  };
  // With a sign-in held for fg, none of the refusals can come from an empty store.
  hold("fg", "u", "p");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ask.op + " " + c.ask.dock_id + " " + c.ask.page_host);
    EXPECT_EQ(run(c.ask), (fw::Json{{"ok", false}, {"why", c.why}}));
  }
  // A refused act leaves no trace, neither a record nor a counter entry.
  EXPECT_TRUE(logged("carrier-keychain").empty());
  EXPECT_TRUE(board().keychain_presses().empty());
}

TEST_F(CarrierKeychainTest, HeldNamesEverySlotAndTheUnreadableOnes) {
  hold("moo-winflex", "u", "p");
  // Held means that an item is there, not that it parses: this text is no username and password
  // pair, and amer is still reported true.
  store_.set(kCarrierService, "agent-7/amer", "not a pair");
  // One refused read does not fail the act. The slot counts as not held and its reason goes under
  // `unreadable`, while the other slots are answered as usual.
  store_.refuse_read("agent-7/fg", -25308);
  auto answer = run(cockpit("held"));
  EXPECT_EQ(answer, (fw::Json{{"held",
                               {{"amer", true},
                                {"fg", false},
                                {"ib", false},
                                {"moo", false},
                                {"moo-winflex", true},
                                {"nationallife", false}}},
                              {"ok", true},
                              {"unreadable", {{"fg", "the keychain refused the read: -25308"}}}}));
  auto records = logged("carrier-keychain");
  ASSERT_EQ(records.size(), 1u);
  // The record carries a digest of the agent id; the search below makes sure that the plain id
  // appears nowhere else in it.
  EXPECT_EQ(records[0]["agent"], input::keychain_agent_digest("agent-7"));
  EXPECT_EQ(records[0].dump().find("agent-7"), std::string::npos);
}

TEST_F(CarrierKeychainTest, SetForgetAndSignoutKeepOneItemPerSlot) {
  EXPECT_EQ(run(cockpit("set", "moo-winflex", "", "pw")),
            (fw::Json{{"ok", true}, {"saved", true}}));
  // A second `set` replaces the item under the same name, so the store still holds one. The first
  // had an empty username, which is allowed.
  EXPECT_EQ(run(cockpit("set", "moo-winflex", "me", "pw2")),
            (fw::Json{{"ok", true}, {"saved", true}}));
  EXPECT_EQ(store_.get(kCarrierService, "agent-7/moo-winflex"), R"({"p":"pw2","u":"me"})");
  EXPECT_EQ(store_.size(), 1u);

  EXPECT_EQ(run(cockpit("forget", "moo-winflex")), (fw::Json{{"ok", true}, {"removed", true}}));
  // Forgetting what is already gone is a success with removed false, and it is still recorded, as
  // records[3] below shows.
  EXPECT_EQ(run(cockpit("forget", "moo-winflex")), (fw::Json{{"ok", true}, {"removed", false}}));

  hold("fg", "u", "p");
  hold("ib", "u", "p");
  store_.refuse_remove("agent-7/ib", -25293);
  // Of the two items held, ib refuses removal, so cleared counts fg alone and the act still
  // answers ok.
  EXPECT_EQ(run(cockpit("signout")), (fw::Json{{"cleared", 1}, {"ok", true}}));
  // The sign-out leaves a counter entry for every slot, also for those that held nothing and for
  // ib, whose item stayed.
  EXPECT_EQ(board().keychain_presses().size(), 6u);

  auto records = logged("carrier-keychain");
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0], (fw::Json{{"carrier", "moo-winflex"}, {"from", "cockpit"}, {"op", "set"}}));
  EXPECT_EQ(records[3],
            (fw::Json{{"carrier", "moo-winflex"}, {"op", "forget"}, {"removed", false}}));
  EXPECT_EQ(records[4], (fw::Json{{"cleared", 1}, {"op", "signout"}}));
}

TEST_F(CarrierKeychainTest, SignInLengthsAreCheckedBeforeTheWrite) {
  struct Case {
    std::size_t user, password;
    const char* why;  // nullptr: saved
  } cases[] = {
      {300, 0, "nothing to save"},
      {256, 512, nullptr},
      {0, 1, nullptr},
      {257, 1, "this is not the shape of a sign in"},
      {1, 513, "this is not the shape of a sign in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.user) + "/" + std::to_string(c.password));
    auto set = run(cockpit("set", "fg", std::string(c.user, 'u'), std::string(c.password, 'p')));
    // The window's `save` gets the same pair as the cockpit's `set`, since both must apply the
    // same limits and give the same answers.
    auto save_ask = tab("save", "fg", "portal.fglife-sales.test");
    save_ask.username = std::string(c.user, 'u');
    save_ask.password = std::string(c.password, 'p');
    auto save = run(save_ask);
    fw::Json want =
        c.why ? fw::Json{{"ok", false}, {"why", c.why}} : fw::Json{{"ok", true}, {"saved", true}};
    EXPECT_EQ(set, want);
    EXPECT_EQ(save, want);
  }
}

TEST_F(CarrierKeychainTest, FailedWriteChangesNothing) {
  // The counter starts at 2 so that a reset made in spite of the failed write would show.
  board().edit_keychain_presses([&](auto& presses) { presses["fg"] = 2; });
  store_.refuse_write(-25308);
  auto ask = tab("save", "fg", "portal.fglife-sales.test");
  ask.password = "pw";
  EXPECT_EQ(run(ask), (fw::Json{{"ok", false}, {"why", "the keychain refused the write: -25308"}}));
  EXPECT_EQ(run(cockpit("set", "fg", "u", "pw")),
            (fw::Json{{"ok", false}, {"why", "the keychain refused the write: -25308"}}));
  EXPECT_EQ(presses("fg"), 2u);
  EXPECT_TRUE(logged("carrier-keychain").empty());
}

TEST_F(CarrierKeychainTest, FillPressesTwiceAtTheSecretStageUntilAReset) {
  // The quote and the newline in the password must come back unchanged from the stored pair, as
  // the full answer further down checks.
  hold("fg", "agent@fg", "s3cret\"\n");
  const std::string host = "portal.fglife-sales.test";
  auto fill = [&](const char* stage) { return run(tab("fill", "fg", host, stage))["press"]; };
  EXPECT_EQ(fill("user"), true);
  EXPECT_EQ(presses("fg"), 0u);
  EXPECT_EQ(fill("secret"), true);
  // Only the exact word "secret" counts as a press. Had "Secret" or " secret" counted, the exact
  // one after them would be the third and be denied; instead it is the second and still allowed.
  EXPECT_EQ(fill("Secret"), true);
  EXPECT_EQ(fill(" secret"), true);
  EXPECT_EQ(fill("secret"), true);
  EXPECT_EQ(fill("secret"), false);
  // Once two presses are used up, the user stage is denied too, although it adds nothing to the
  // count itself.
  EXPECT_EQ(fill("user"), false);

  // A success report resets the page's slot.
  EXPECT_EQ(run(tab("success", "fg", host)), (fw::Json{{"ok", true}}));
  auto answer = run(tab("fill", "fg", host, "secret"));
  EXPECT_EQ(answer, (fw::Json{{"held", true},
                              {"ok", true},
                              {"password", "s3cret\"\n"},
                              {"press", true},
                              {"username", "agent@fg"}}));

  for (const auto& r : logged("carrier-keychain")) {
    // The search uses the part of the password before the quote, because dump() escapes the quote
    // and the newline and the whole text would not be found.
    EXPECT_EQ(r.dump().find("s3cret"), std::string::npos);
    EXPECT_EQ(r.dump().find("agent@fg"), std::string::npos);
  }
}

TEST_F(CarrierKeychainTest, WinflexPagesOfMutualOfOmahaUseTheirOwnSlot) {
  hold("moo-winflex", "wf", "pw-wf");
  hold("moo", "mo", "pw-mo");
  // Capitals and a trailing dot in the host do not keep it from matching, and the host moves the
  // moo window to the moo-winflex slot.
  auto winflex = run(tab("fill", "moo", "WWW.Winflex-Web.test.", "secret"));
  EXPECT_EQ(winflex["username"], "wf");
  auto portal = run(tab("fill", "moo", "login.mutualofomaha-producer.test", "secret"));
  EXPECT_EQ(portal["username"], "mo");
  // The request's `carrier` never picks another slot.
  auto named = tab("fill", "moo", "login.mutualofomaha-producer.test");
  named.carrier_slot = "moo-winflex";
  EXPECT_EQ(run(named)["username"], "mo");
  // Presses are counted by slot, not by window: one secret fill on each host gives 1 and 1. The
  // fill with `named` had no stage and added nothing.
  EXPECT_EQ(presses("moo-winflex"), 1u);
  EXPECT_EQ(presses("moo"), 1u);
}

TEST_F(CarrierKeychainTest, NothingHeldLeavesTheCounterAlone) {
  // A pair with an empty password is as good as nothing to `fill`, so it answers like the amer
  // slot, which has no item at all.
  store_.set(kCarrierService, "agent-7/fg", input::keychain_blob("user", ""));
  const std::string host = "identity.fglife-sales.test";
  EXPECT_EQ(run(tab("fill", "fg", host, "secret")), (fw::Json{{"held", false}, {"ok", true}}));
  EXPECT_EQ(run(tab("fill", "amer", "account.americo-agent.test", "secret")),
            (fw::Json{{"held", false}, {"ok", true}}));
  EXPECT_TRUE(board().keychain_presses().empty());
  EXPECT_TRUE(logged("carrier-keychain").empty());
  store_.refuse_read("", -25291);
  // A refused read fails `fill`, unlike `held`, which reports it beside the other slots; it must
  // not pass for "nothing held".
  EXPECT_EQ(run(tab("fill", "fg", host)),
            (fw::Json{{"ok", false}, {"why", "the keychain refused the read: -25291"}}));
}

}  // namespace
}  // namespace input_test
