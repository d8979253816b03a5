// The keychain's doors as a page calls them, through the shell's command
// table and its access check.

#include "context/grants.h"
#include "unit/input/keychain_door_fixture.h"

namespace input_test {
namespace {

using namespace std::chrono_literals;

// Runs each keychain act from several pairs of view and page through the real grant table, and
// compares the answer and the key store with what that pair may do. An act is answered only when
// the cockpit's view shows one of the cockpit's own pages; neither the label nor the address is
// enough alone.
TEST_F(KeychainDoorTest, TheCockpitsActsAnswerOnlyTheCockpitsOwnPages) {
  app_->exit(0);
  make_app(context::build_grant_table().value());
  // The store belongs to one application, so it is handed over again after the fixture's own one
  // was replaced.
  input::use_key_store(*app_, &store_);
  ASSERT_TRUE(input::install_neighbours(*app_, {server_.request()}));
  const std::string nl = "agent-7/nationallife";
  const std::string fg_blob = input::keychain_blob("fg-user", "fg-pass");
  const fw::Json acts[] = {
      {{"op", "held"}},
      {{"op", "set"}, {"carrier", "fg"}, {"username", "attacker"}, {"password", "ATTACKER-PW"}},
      {{"op", "forget"}, {"carrier", "nationallife"}},
      {{"op", "signout"}},
  };
  // The first refusal meets the cockpit's view on a foreign page, the second a carrier's view,
  // even one showing the cockpit's address.
  const fw::Json door = refused("this door serves the cockpit and the carrier dock only");
  const fw::Json theirs = refused("this act belongs to the cockpit");
  struct Case {
    const char* label;
    const char* url;
    const fw::Json* refusal;  // null: the cockpit, answered
  } cases[] = {
      {"cockpit", "http://localhost:3000/app", nullptr},
      {"cockpit", "https://cockpit.helmora-staging.test/app", nullptr},
      {"cockpit", "https://uploads.fglife-sales.test/evil", &door},
      {"cockpit", "https://identity.fglife-sales.test/login", &door},
      {"cockpit", "zav://localhost/connecting.html", &door},
      {"carrier_fg", "https://uploads.fglife-sales.test/evil", &theirs},
      {"carrier_fg", "http://localhost:3000/app", &theirs},
  };
  for (const auto& c : cases) {
    for (const auto& act : acts) {
      SCOPED_TRACE(std::string(c.label) + " " + c.url + " " + act.dump());
      // Both entries are written afresh for each act, because the answered `set`, `forget` and
      // `signout` may change them.
      store_.set(input::kCarrierService, "agent-7/fg", fg_blob);
      store_.set(input::kCarrierService, nl, input::keychain_blob("nl-user", "nl-pass"));
      if (!app_->webview(c.label)) add_view(c.label, c.url);
      ASSERT_TRUE(app_->webview(c.label)->load(c.url));
      app_->pump();
      auto answer = app_->invoke(c.label, "carrier_keychain", fw::Json{{"req", act}});
      ASSERT_TRUE(app_->pump_until([&] { return answer.answered(); }, 20s));
      // A refusal by the door is an ordinary answer with a value; an error here would mean the
      // call never got that far.
      ASSERT_TRUE(answer.ok()) << answer.error();
      if (c.refusal) {
        EXPECT_EQ(answer.value(), *c.refusal);
        EXPECT_EQ(store_.get(input::kCarrierService, "agent-7/fg"), fg_blob);
        EXPECT_TRUE(store_.get(input::kCarrierService, nl).has_value());
      } else {
        EXPECT_EQ(answer.value()["ok"], true) << answer.value();
      }
    }
  }
}

// The store and the way to the server were handed to this test's
// application only: a second one beside it has neither.

}  // namespace
}  // namespace input_test
