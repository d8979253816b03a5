// The keychain commands' doors on a headless application: who may call, and
// which pages a carrier tab may be handed a sign-in on.

#include "input_fixture.h"

#include "input/keychain_items.h"
#include "input/services.h"

namespace input_test {
namespace {

using namespace std::chrono_literals;

// Runs the keychain commands against a fake store and a fake identity server wired into one
// headless application. call() and signin() load a page into a view, build the Caller by hand and
// run the command function directly, so they test the command's own checks; only app_->invoke
// takes a request through the grants as well.
class KeychainDoorTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    // The account has to start with the id FakeServer answers by default, agent-7, followed by a
    // slash and the carrier's slot. With another id the fills below would find nothing.
    store_.set(input::kCarrierService, "agent-7/fg", input::keychain_blob("fg-user", "fg-pass"));
    make_app();
    input::use_key_store(*app_, &store_);
    ASSERT_TRUE(input::install_neighbours(*app_, {server_.request()}));
  }
  // A call from the top frame of the view showing `url`.
  fw::Json call(const std::string& label, const std::string& url, const fw::Json& req,
                const std::string& frame_url = "") {
    // Views are made on first use and reused after that. The cockpit is never added here; if it
    // has no view, the load below is skipped and only the caller's origin counts.
    if (label != "cockpit" && !app_->webview(label)) add_view(label, url);
    if (auto v = app_->webview(label)) {
      EXPECT_TRUE(v->load(url));
      app_->pump();
    }
    fw::Caller c;
    c.window = "main";
    c.webview = label;
    // The origin follows the calling frame when one is given, so a test can have the view show one
    // page while the call comes from a frame of another.
    c.origin = fw::CallerOrigin::from_url(frame_url.empty() ? url : frame_url, fw::kLocalScheme);
    auto out = input::command::carrier_keychain(*app_, c, req);
    // A refusal is still a successful result, with ok false inside. An error result fails the test
    // here and hands back a null value.
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out ? *out : fw::Json();
  }
  fw::Json signin(const std::string& label, const std::string& url, const fw::Json& req) {
    if (label != "cockpit" && !app_->webview(label)) add_view(label, url);
    // Needs the label's view to exist by now; the line above makes one for any label but the
    // cockpit.
    EXPECT_TRUE(app_->webview(label)->load(url));
    app_->pump();
    fw::Caller c;
    c.window = "main";
    c.webview = label;
    c.origin = fw::CallerOrigin::from_url(url, fw::kLocalScheme);
    auto out = input::command::zav_login_keychain(*app_, c, req);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out ? *out : fw::Json();
  }
  // Builds the whole answer, so comparing with it also fails if a refusal carries an extra field
  // such as a password.
  static fw::Json refused(const char* why) { return fw::Json{{"ok", false}, {"why", why}}; }

  // The application is given this object's address, and server_.request() captures the server's,
  // so both have to stay in place while calls are served.
  FakeStore store_;
  FakeServer server_;
};

const fw::Json kFill{{"op", "fill"}, {"stage", "secret"}};
constexpr const char* kWall = "not a known sign in wall for this carrier";

TEST_F(KeychainDoorTest, OnlyTheCockpitAndTheDockAreServed) {
  // The page is one that fg may be filled on, so the label alone can cause the refusal. The near
  // misses cover another case, an added character and a carrier ending without the carrier_
  // prefix.
  for (const char* label : {"main", "standin-fg-1", "Cockpit", "cockpit2", "rogue_fg"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(call(label, "https://identity.fglife-sales.test/", kFill),
              refused("this door serves the cockpit and the carrier dock only"));
  }
  // The door refuses before asking who is signed in. The call after this one shows that a label
  // with a part behind the colon, carrier_fg:docroad, still counts as carrier fg.
  EXPECT_EQ(server_.requests, 0);
  EXPECT_EQ(call("carrier_fg:docroad", "https://identity.fglife-sales.test/", kFill)["password"],
            "fg-pass");
}

// The whole road, grants included. The carriers' grant admits the command to
// a carrier page in any view of the window `main`, the cockpit's included, so
// a link the agent follows in the cockpit must not carry the cockpit's acts
// with it: those are for the cockpit's own origins alone.
TEST_F(KeychainDoorTest, TheCockpitsActsAnswerOnlyTheCockpitsOwnPages) {
  // The application from SetUp was made without this grant table, so it is closed and replaced.
  // The store and the server request belong to an application, so both must be handed over again.
  app_->exit(0);
  make_app(context::build_grant_table().value());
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
  // Two different refusals: door is for the cockpit's view showing a page that is not the
  // cockpit's, theirs for a carrier tab asking for a cockpit act, even when that tab shows a
  // cockpit address.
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
      // Both items are written anew for each pair of page and act, because an accepted set
      // replaces the fg pair and an accepted forget removes the nationallife one. Otherwise a
      // later row would fail over what an earlier one did.
      store_.set(input::kCarrierService, "agent-7/fg", fg_blob);
      store_.set(input::kCarrierService, nl, input::keychain_blob("nl-user", "nl-pass"));
      if (!app_->webview(c.label)) add_view(c.label, c.url);
      ASSERT_TRUE(app_->webview(c.label)->load(c.url));
      app_->pump();
      auto answer = app_->invoke(c.label, "carrier_keychain", fw::Json{{"req", act}});
      // The answer comes while the application is pumped; 20 seconds is the upper limit, not a
      // fixed wait.
      ASSERT_TRUE(app_->pump_until([&] { return answer.answered(); }, 20s));
      ASSERT_TRUE(answer.ok()) << answer.error();
      if (c.refusal) {
        EXPECT_EQ(answer.value(), *c.refusal);
        // A refusal must also leave the store alone: an unchanged fg pair rules out the set, and a
        // nationallife item still present rules out the forget.
        EXPECT_EQ(store_.get(input::kCarrierService, "agent-7/fg"), fg_blob);
        EXPECT_TRUE(store_.get(input::kCarrierService, nl).has_value());
      } else {
        // Each act answers in a shape of its own, so only ok is compared here.
        EXPECT_EQ(answer.value()["ok"], true) << answer.value();
      }
    }
  }
}

// The store and the way to the server were handed to this test's
// application only: a second one beside it has neither.
TEST_F(KeychainDoorTest, ASecondApplicationHasAKeychainOfItsOwn) {
  fw::AppSpec s;
  s.info = {"Zav Helmora Staging", "0.1.89", "com.orvanel.helmora.desktop.staging"};
  // Neither use_key_store nor install_neighbours is called for this one, which is what the checks
  // below rely on.
  auto other = fw::HeadlessApp::create(s);
  fw::Caller c;
  c.window = "main";
  c.webview = "cockpit";
  c.origin = fw::CallerOrigin::from_url("http://localhost:3000/", fw::kLocalScheme);
  auto out = input::command::carrier_keychain(*other, c, fw::Json{{"op", "held"}});
  ASSERT_TRUE(out) << out.error();
  // Even held has to know the agent first, so without a server request it stops with this reason.
  // The zero count shows that the first application's server was not asked in its place.
  EXPECT_EQ((*out)["why"], "could not ask the Zav server who is signed in on this machine") << *out;
  EXPECT_EQ(server_.requests, 0);
  // Compares addresses only: an application given no store resolves to secret_store(), while the
  // first keeps the fake.
  EXPECT_EQ(&input::key_store(*other), &input::secret_store());
  EXPECT_EQ(&input::key_store(*app_), &store_);
  other->exit(0);
}

// Every refused row changes one thing about the filled one: plain http, a loopback host, another
// carrier's tab, a calling frame of another host or port, or a misleading address. In the last,
// URL parsing for https treats the backslash as a slash, so the host is evil.test and the rest is
// path.
TEST_F(KeychainDoorTest, APasswordGoesOnlyToTheCarriersOwnSecurePageInTheTopFrame) {
  struct Case {
    const char* label;
    const char* url;
    const char* frame;  // the calling frame's address; "" : the page itself
    bool filled;
  } cases[] = {
      {"carrier_fg", "https://identity.fglife-sales.test/login", "", true},
      {"carrier_fg", "http://identity.fglife-sales.test/login", "", false},
      {"carrier_fg", "http://127.0.0.1:3000/login", "", false},
      {"carrier_amer", "https://identity.fglife-sales.test/login", "", false},
      {"carrier_fg", "https://identity.fglife-sales.test/login", "https://ads.example.test/",
       false},
      {"carrier_fg", "https://identity.fglife-sales.test/login",
       "https://identity.fglife-sales.test:8443/", false},
      {"carrier_fg", "https://evil.test\\@identity.fglife-sales.test/", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.url + " " + c.frame);
    auto answer = call(c.label, c.url, kFill, c.frame);
    if (c.filled) {
      EXPECT_EQ(answer["password"], "fg-pass");
    } else {
      EXPECT_EQ(answer["ok"], false);
      // Searched for as a part of the reason, since the text may say more than kWall.
      EXPECT_NE(answer.value("why", "").find(kWall), std::string::npos) << answer.dump();
    }
  }
  // The cockpit is never handed a carrier password.
  EXPECT_EQ(call("cockpit", "http://localhost:3000/app", kFill),
            refused("this act belongs to the carrier's own window"));
}

TEST_F(KeychainDoorTest, LoopbackHttpIsASignInPageOnlyUnderAFillTest) {
  const auto file = root_ / "hosts.json";
  test_support::write_text(file, R"({"fg_domain": "127.0.0.1"})");
  env_->set("ZAV_DOCK_HOSTS_FILE", file.string());
  EXPECT_EQ(call("carrier_fg", "http://127.0.0.1:3000/login", kFill)["ok"], false);
  env_->set("ZAV_FILL_TEST_URL", "  ");
  EXPECT_EQ(call("carrier_fg", "http://127.0.0.1:3000/login", kFill)["ok"], false);
  env_->set("ZAV_FILL_TEST_URL", "http://127.0.0.1:3000/");
  EXPECT_EQ(call("carrier_fg", "http://127.0.0.1:3000/login", kFill)["password"], "fg-pass");
}

TEST_F(KeychainDoorTest, TheSignInItemServesOnlyTheOnboardingPageInTheCockpit) {
  // The blanks around the address are deliberate: the setting must still match the page.
  env_->set("ZAV_ONBOARDING_URL", " https://onboarding.zav.test/ ");
  const fw::Json save{{"op", "save"}, {"email", "a@zav.test"}, {"password", "pw"}};
  const fw::Json door = refused("this door serves Zav's own sign in page only");
  // First the right view on the wrong page, then the right page in the wrong view. Both meet the
  // door, and nothing may have been written.
  EXPECT_EQ(signin("cockpit", "https://cockpit.zav.test/app", save), door);
  EXPECT_EQ(signin("carrier_fg", "https://onboarding.zav.test/login", save), door);
  EXPECT_EQ(store_.get(input::kSigninService, "zav"), std::nullopt);

  // Port 443 is the https default, so this is the same origin as the setting, and path and query
  // play no part.
  EXPECT_EQ(signin("cockpit", "https://onboarding.zav.test:443/login?next=1", save),
            (fw::Json{{"ok", true}, {"saved", true}}));
  // A bare string passes the door but names no act, so the reason differs from the door's.
  EXPECT_EQ(signin("cockpit", "https://onboarding.zav.test/", fw::Json("fill")),
            refused("no such keychain act"));
  // A setting that is no address closes the door to everyone, including the page served a moment
  // ago.
  env_->set("ZAV_ONBOARDING_URL", "not an address");
  EXPECT_EQ(signin("cockpit", "https://onboarding.zav.test/", fw::Json{{"op", "fill"}}), door);
}

}  // namespace
}  // namespace input_test
