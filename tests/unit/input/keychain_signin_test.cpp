// The agent's own sign-in item: fill, save and forget on a fake store, the
// shape of a sign-in, and the records, which never hold the pair.

#include "input_fixture.h"

#include "input/keychain_items.h"
#include "input/keychain_signin.h"

namespace input_test {
namespace {

using input::kSigninService;

// Calls the act runner directly on the fake store, so the page and view checks of the command play
// no part here. All tests use the one account zav.
class SigninKeychainTest : public InputTest {
 protected:
  fw::Json run(const std::string& op, const std::string& email = "", const std::string& pw = "") {
    return input::zav_login_keychain_run(store_, "zav", op, email, pw);
  }
  FakeStore store_;
};

TEST_F(SigninKeychainTest, SaveFillForget) {
  EXPECT_EQ(run("fill"), (fw::Json{{"held", false}, {"ok", true}}));
  // The email loses its outer blanks, the wide space U+3000 included, while a password of two
  // blanks is kept as typed.
  EXPECT_EQ(run("save", "  agent@zav.test\u3000", "  "), (fw::Json{{"ok", true}, {"saved", true}}));
  EXPECT_EQ(store_.get(kSigninService, "zav"), R"({"p":"  ","u":"agent@zav.test"})");
  // There is one item per account, so the second save replaces the first and the fill returns only
  // the newer pair.
  EXPECT_EQ(run("save", "second@zav.test", "pw2"), (fw::Json{{"ok", true}, {"saved", true}}));
  EXPECT_EQ(
      run("fill"),
      (fw::Json{{"email", "second@zav.test"}, {"held", true}, {"ok", true}, {"password", "pw2"}}));
  EXPECT_EQ(run("forget"), (fw::Json{{"ok", true}, {"removed", true}}));
  EXPECT_EQ(run("forget"), (fw::Json{{"ok", true}, {"removed", false}}));

  auto records = logged("zav-login-keychain");
  // Six acts ran but five records are expected. The last three are the fill that found a pair and
  // the two forgets, so the three acts before them leave two.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[2], (fw::Json{{"held", true}, {"op", "fill"}}));
  EXPECT_EQ(records[4], (fw::Json{{"op", "forget"}, {"removed", false}}));
  for (const auto& r : records) {
    // Both emails contain zav.test, so one search covers either of them leaking into a record.
    EXPECT_EQ(r.dump().find("zav.test"), std::string::npos);
    EXPECT_EQ(r.dump().find("pw2"), std::string::npos);
  }
}

// Limits are in bytes: 247 letters plus the 9 of @zav.test make 256 and pass, while an é, two
// bytes long, brings 256 characters to 257 bytes. A password may have 1 to 512 bytes. The email
// needs an @ and no blank inside, so a lone @ passes.
TEST_F(SigninKeychainTest, ShapeOfASignIn) {
  struct Case {
    std::string email, password;
    bool saved;
  } cases[] = {
      {std::string(247, 'a') + "@zav.test", "p", true},  // 256 bytes
      {std::string(248, 'a') + "@zav.test", "p", false},
      {"\u00e9" + std::string(246, 'a') + "@zav.test", "p", false},  // 257 bytes, 256 characters
      {"a@zav.test", std::string(512, 'p'), true},
      {"a@zav.test", std::string(513, 'p'), false},
      {"a@zav.test", "", false},
      {"@", "p", true},
      {"a b@zav.test", "p", false},
      {"a\tb@zav.test", "p", false},
      {"a\u00a0b@zav.test", "p", false},
      {"agent.zav.test", "p", false},
      {"", "p", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    fw::Json want = c.saved
                        ? fw::Json{{"ok", true}, {"saved", true}}
                        : fw::Json{{"ok", false}, {"why", "this is not the shape of a sign in"}};
    EXPECT_EQ(run("save", c.email, c.password), want);
  }
}

TEST_F(SigninKeychainTest, OnlyTheThreeActsInTheirOwnCase) {
  // Names are matched exactly, and held, an act of the carrier command, is unknown here. An
  // unknown act leaves no record.
  for (const char* op : {"Fill", "fill ", "", "held"}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(run(op), (fw::Json{{"ok", false}, {"why", "no such keychain act"}}));
  }
  EXPECT_TRUE(logged("zav-login-keychain").empty());
}

TEST_F(SigninKeychainTest, UnreadablePairsAndRefusals) {
  // Data that cannot be read as a pair answers like no item at all, yet stays in the store
  // untouched.
  store_.set(kSigninService, "zav", "garbage");
  EXPECT_EQ(run("fill"), (fw::Json{{"held", false}, {"ok", true}}));
  EXPECT_EQ(store_.get(kSigninService, "zav"), "garbage");
  // A password without a user still counts as held, with an empty email.
  store_.set(kSigninService, "zav", R"({"p":"pw"})");
  EXPECT_EQ(run("fill"),
            (fw::Json{{"email", ""}, {"held", true}, {"ok", true}, {"password", "pw"}}));

  // The item is still there, so these answers show that a refused read is reported as a failure
  // and not as held false.
  store_.refuse_read("zav", -25308);
  store_.refuse_remove("zav", -25308);
  store_.refuse_write(-25308);
  EXPECT_EQ(run("fill"),
            (fw::Json{{"ok", false}, {"why", "the keychain refused the read: -25308"}}));
  EXPECT_EQ(run("save", "a@b", "p"),
            (fw::Json{{"ok", false}, {"why", "the keychain refused the write: -25308"}}));
  EXPECT_EQ(run("forget"),
            (fw::Json{{"ok", false}, {"why", "the keychain refused the removal: -25308"}}));
}

}  // namespace
}  // namespace input_test
