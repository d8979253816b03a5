// The keychain's pieces without state: pair text, slots and accounts, the
// agent digest, the sign-in walls, and how store statuses become answers.

#include "input_fixture.h"

#include "input/keychain_items.h"

namespace input_test {
namespace {

using namespace input;

TEST(KeychainItems, PairTextEscapesAndReadsBack) {
  const std::string pw = "a\"b\nc\\d\x01 é";
  const std::string blob = keychain_blob("agent ü", pw);
  EXPECT_EQ(blob, "{\"p\":\"a\\\"b\\nc\\\\d\\u0001 é\",\"u\":\"agent ü\"}");
  auto pair = keychain_unblob(blob);
  EXPECT_EQ(pair.password, pw);
  EXPECT_EQ(pair.user, "agent ü");
}

// The text has to parse as a whole, so a cut-off object, trailing words or the invalid UTF-8 byte
// 0xff lose both fields. Once it is an object, each field stands alone: a user of 3 reads as empty
// while the password x is kept.
TEST(KeychainItems, DataThatIsNoPairReadsAsEmpty) {
  struct Case {
    std::string data, user, password;
  } cases[] = {
      {"", "", ""},
      {"null", "", ""},
      {R"(["p","u"])", "", ""},
      {R"({"p":"x")", "", ""},
      {R"({"p":"x","u":3})", "", "x"},
      {" {\"u\":\"me\"} ", "me", ""},
      {"{\"p\":\"\xff\"}", "", ""},
      {R"({"p":"x"} trailing)", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    auto pair = keychain_unblob(c.data);
    EXPECT_EQ(pair.user, c.user);
    EXPECT_EQ(pair.password, c.password);
  }
}

// Only moo on the winflex host gets a slot of its own. The host is trimmed, lowercased and freed
// of trailing dots, then matched whole or at a dot, so a.b.winflex-web.test fits and
// evilwinflex-web.test does not. The id is compared exactly, and an unknown one such as MOO comes
// back unchanged.
TEST(KeychainItems, SlotOfAPage) {
  struct Case {
    const char* id;
    const char* host;
    const char* slot;
  } cases[] = {
      {"moo", "winflex-web.test", "moo-winflex"},
      {"moo", "  WWW.WINFLEX-WEB.TEST.. ", "moo-winflex"},
      {"moo", "a.b.winflex-web.test", "moo-winflex"},
      {"moo", "evilwinflex-web.test", "moo"},
      {"moo", "", "moo"},
      {"fg", "winflex-web.test", "fg"},
      {"MOO", "winflex-web.test", "MOO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.host);
    EXPECT_EQ(keychain_slot(c.id, c.host), c.slot);
  }
  // Which is why a slot is checked separately: case and blanks count here.
  EXPECT_FALSE(keychain_slot_known("MOO"));
  EXPECT_FALSE(keychain_slot_known(""));
  EXPECT_FALSE(keychain_slot_known("fg "));
  EXPECT_TRUE(keychain_slot_known("moo-winflex"));
  EXPECT_EQ(keychain_account("a b", "moo-winflex"), "a b/moo-winflex");
}

// Fixed values hold the digest to one result across changes. The input is not normalised, so case
// and a trailing blank give another digest.
TEST(KeychainItems, AgentDigest) {
  EXPECT_EQ(keychain_agent_digest(""), "cbf29ce4");
  EXPECT_EQ(keychain_agent_digest("abc"), "e71fa219");
  EXPECT_NE(keychain_agent_digest("Abc"), keychain_agent_digest("abc"));
  EXPECT_NE(keychain_agent_digest("abc "), keychain_agent_digest("abc"));
}

// An allowed host belongs to one carrier: the nationallife pages are refused for fg. Some entries
// take any subdomain, others a single host, as with login but not producer for moo. A host of
// blanks and dots is empty once cleaned and is refused.
TEST(KeychainItems, SignInWallsFollowTheDockHostTable) {
  struct Case {
    const char* id;
    const char* host;
    bool allowed;
  } cases[] = {
      {"nationallife", "nationallife.auth0-identity.test", true},
      {"nationallife", "other.auth0-identity.test", false},
      {"nationallife", "agents.nationallife-agents.test", true},
      {"fg", "agents.nationallife-agents.test", false},
      {"moo", " LOGIN.MutualOfOmaha-Producer.test. ", true},
      {"moo", "producer.mutualofomaha-producer.test", false},
      {"moo", "www.winflex-web.test", true},
      {"fg", "identity.fglife-sales.test", true},
      {"fg", "app.firelight-eapp.test", true},
      {"fg", "xfglife-sales.test", false},
      {"amer", "account.americo-agent.test", true},
      {"ib", "app.dirirovura-portal.test", false},
      {"FG", "identity.fglife-sales.test", false},
      {"fg", " ... ", false},
      {"fg", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.host);
    EXPECT_EQ(keychain_wall_host_allowed(c.id, c.host), c.allowed);
  }
}

class KeychainHostFileTest : public InputTest {};

TEST_F(KeychainHostFileTest, TheTestHostFileMovesTheWalls) {
  const auto file = root_ / "hosts.json";
  // The file replaces the built-in domain instead of adding to it, so the usual fg host is refused
  // afterwards.
  test_support::write_text(file, R"({"fg_domain": "localhost"})");
  env_->set("ZAV_DOCK_HOSTS_FILE", file.string());
  EXPECT_TRUE(keychain_wall_host_allowed("fg", "localhost"));
  EXPECT_FALSE(keychain_wall_host_allowed("fg", "identity.fglife-sales.test"));
}

TEST(KeychainItems, StoreStatusesBecomeRefusals) {
  FakeStore store;
  // The outer result says whether the store could be asked, the inner value what it held; a
  // missing item is a success holding nothing.
  EXPECT_EQ(*keychain_read(store, kCarrierService, "a/fg"), std::nullopt);
  EXPECT_EQ(*keychain_remove(store, kCarrierService, "a/fg"), false)
      << "nothing there is no refusal";

  // The empty account covers a/fg, and three different statuses show that each message carries the
  // status of its own act.
  store.refuse_read("", -25308);
  store.refuse_remove("", -25291);
  store.refuse_write(-25293);
  EXPECT_EQ(keychain_read(store, kCarrierService, "a/fg").error(),
            "the keychain refused the read: -25308");
  EXPECT_EQ(keychain_remove(store, kCarrierService, "a/fg").error(),
            "the keychain refused the removal: -25291");
  EXPECT_EQ(keychain_write(store, kCarrierService, "a/fg", "x").error(),
            "the keychain refused the write: -25293");
}

}  // namespace
}  // namespace input_test
