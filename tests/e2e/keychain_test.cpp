// The carrier keychain on the real binary: the cockpit's acts ask the
// devserver's /api/whoami through the cockpit link's client, with the session cookie
// the cockpit page signed in with, and answer from a real gnome-keyring (on
// the test's own session bus) for the agent the server names; a server that
// names nobody gets the refusal, whatever the keyring holds.
#include "dock_e2e.h"
#include "support/eventually.h"
#include "support/keyring.h"

#include <libsecret/secret.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kService = "Zav Helmora Staging carrier password";
constexpr const char* kKeyringPassword = "throwaway-e2e-keyring";

const SecretSchema* item_schema() {
  static const SecretSchema s = {"zav.e2e.Keychain",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

class KeychainE2ETest : public DockE2ETest {
 protected:
  void SetUp() override {
    DockE2ETest::SetUp();
    ASSERT_TRUE(start_keyring()) << "gnome-keyring-daemon did not come up on the session bus";
  }

  // A fresh login keyring under the test's HOME, unlocked with a throwaway
  // password given on the daemon's standard input.
  bool start_keyring() {
    if (!test_support::start_test_keyring(
            kKeyringPassword, {"HOME=" + private_env().at("HOME"),
                               "XDG_DATA_HOME=" + private_env().at("XDG_DATA_HOME"),
                               "XDG_RUNTIME_DIR=" + private_env().at("XDG_RUNTIME_DIR")}))
      return false;
    return test_support::eventually(
        [] {
          GError* e = nullptr;
          gchar* found = secret_password_lookup_sync(item_schema(), nullptr, &e, "service",
                                                     kService, "account", "probe", nullptr);
          secret_password_free(found);
          if (!e) return true;
          g_error_free(e);
          return false;
        },
        5s, 50ms);
  }

  // Stores a carrier sign-in straight into the keyring, as an earlier run
  // would have left it.
  static void put_item(const std::string& account, const std::string& data) {
    GError* e = nullptr;
    bool ok = secret_password_store_sync(item_schema(), SECRET_COLLECTION_DEFAULT, "zav e2e item",
                                         data.c_str(), nullptr, &e, "service", kService, "account",
                                         account.c_str(), nullptr);
    ASSERT_TRUE(ok) << (e ? e->message : "no error text");
  }
  static bool has_item(const std::string& account) {
    GError* e = nullptr;
    gchar* found = secret_password_lookup_sync(item_schema(), nullptr, &e, "service", kService,
                                               "account", account.c_str(), nullptr);
    const bool there = found != nullptr;
    secret_password_free(found);
    if (e) g_error_free(e);
    return there;
  }

  void set_switch(const std::string& name, const std::string& value) {
    server_.state().set_switch(name, value);
  }

  // The cockpit signs in: the devserver sets the session cookie on the
  // cockpit's origin, and the cockpit link's mirror picks it up.
  void sign_in_cockpit(const std::string& value) {
    ASSERT_TRUE(drop("zav-cockpit-eval", "fetch('/__test/session?value=" + value + "');"));
    ASSERT_TRUE(wait_for(
        [&] {
          for (auto& r : records("host-session-cookie"))
            if (r.value("present", false)) return true;
          return false;
        },
        20s))
        << "the session cookie never reached the link";
  }

  // The shell's own identity requests (curl), not the cockpit page's sign-in
  // cover asking the same path from WebKit.
  std::vector<fw::Json> whoami_requests() {
    std::vector<fw::Json> out;
    for (auto& r : server_.state().product().requests())
      if (r.value("path", "") == "/api/whoami" &&
          r["headers"].value("user-agent", "").starts_with("curl/"))
        out.push_back(r);
    return out;
  }

  fw::Json keychain(const fw::Json& req) { return answer("carrier_keychain", {{"req", req}}); }

  // Asks `n` held acts at once from the cockpit; each reports
  // {kind: "held-call", n, ok, text or error}.
  void ask_held_at_once(int n) {
    ASSERT_TRUE(drop("zav-cockpit-eval",
                     "(function(){var s=window.__SHELL__;function rep(r){r.kind='held-call';"
                     "return fetch('/__test/report',{method:'POST',headers:{'Content-Type':"
                     "'application/json'},body:JSON.stringify(r)});}for(var i=0;i<" +
                         std::to_string(n) +
                         ";i++)(function(k){Promise.resolve(s.core.invoke('carrier_keychain',"
                         "{req:{op:'held'}})).then(function(v){rep({n:k,ok:true,text:JSON."
                         "stringify(v)});},function(e){rep({n:k,ok:false,error:String(e)});});})"
                         "(i);})();"));
  }
};

TEST_F(KeychainE2ETest, CockpitActsAnswerFromTheKeyringForTheAgentTheServerNames) {
  set_switch("whoami_body", R"({"profile":{"id":"  agent-e2e-7 "}})");
  put_item("agent-e2e-7/fg", R"({"p":"fg-pass","u":"fg-user"})");
  put_item("someone-else/moo", R"({"p":"x","u":"y"})");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(sign_in_cockpit("sess-e2e-1"));

  fw::Json held = keychain({{"op", "held"}});
  EXPECT_EQ(held["ok"], true) << held.dump();
  EXPECT_EQ(held["held"], (fw::Json{{"amer", false},
                                    {"fg", true},
                                    {"ib", false},
                                    {"moo", false},
                                    {"moo-winflex", false},
                                    {"nationallife", false}}))
      << held.dump();
  EXPECT_EQ(held["unreadable"], fw::Json::object());

  // A sign-in the agent types goes under the same agent; forgetting it
  // leaves the other agent's item alone.
  EXPECT_EQ(
      keychain(
          {{"op", "set"}, {"carrier", "amer"}, {"username", "am-user"}, {"password", "am-pass"}}),
      (fw::Json{{"ok", true}, {"saved", true}}));
  EXPECT_TRUE(has_item("agent-e2e-7/amer"));
  EXPECT_EQ(keychain({{"op", "forget"}, {"carrier", "fg"}}),
            (fw::Json{{"ok", true}, {"removed", true}}));
  EXPECT_FALSE(has_item("agent-e2e-7/fg"));
  EXPECT_TRUE(has_item("someone-else/moo"));

  // One identity request for the three acts (held for 60 s), carrying the
  // session cookie over loopback; no password in the event log.
  auto asked = whoami_requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked.front()["headers"].value("cookie", ""), "zav_stg_session=sess-e2e-1");
  const std::string log = read_file(log_file());
  EXPECT_EQ(log.find("am-pass"), std::string::npos);
  EXPECT_EQ(log.find("agent-e2e-7"), std::string::npos);
  EXPECT_NE(log.find("\"carrier-keychain\""), std::string::npos);
}

TEST_F(KeychainE2ETest, AServerThatNamesNoAgentIsRefusedBeforeTheKeyring) {
  set_switch("whoami_status", "401");
  put_item("agent-dev-1/fg", R"({"p":"fg-pass","u":"fg-user"})");
  ASSERT_NO_FATAL_FAILURE(start());

  // No session cookie yet: the request goes without one.
  EXPECT_EQ(keychain({{"op", "held"}}),
            (fw::Json{{"ok", false}, {"why", "no signed in agent on this machine"}}));
  EXPECT_EQ(keychain({{"op", "signout"}}),
            (fw::Json{{"ok", false}, {"why", "no signed in agent on this machine"}}));
  EXPECT_TRUE(has_item("agent-dev-1/fg"));
  auto asked = whoami_requests();
  ASSERT_EQ(asked.size(), 2u) << "a refusal is not cached";
  EXPECT_FALSE(asked.front()["headers"].contains("cookie"));

  // Once the server names the agent again, the same act answers.
  set_switch("whoami_status", "");
  fw::Json held = keychain({{"op", "held"}});
  EXPECT_EQ(held["ok"], true) << held.dump();
  EXPECT_EQ(held["held"]["fg"], true) << held.dump();
}

// The keyring stops answering (its daemon stopped) while the cockpit asks
// forty held acts at once: a few of them wait on it, the rest answer at once
// that the keyring did not answer, and the pool for blocking work stays free
// for other commands. Closing the window then ends the shell in order: the
// calls still waiting end at the stop, no thread is ended by force.
TEST_F(KeychainE2ETest, AHungKeyringHoldsAFewThreadsAndTheCloseStillEndsInOrder) {
  ASSERT_NO_FATAL_FAILURE(start());
  fw::Json warm = keychain({{"op", "held"}});
  ASSERT_EQ(warm["ok"], true) << warm.dump();
  const pid_t daemon = test_support::secret_service_pid();
  ASSERT_GT(daemon, 0) << "no process owns the Secret Service";
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  std::shared_ptr<void> resume(nullptr, [daemon](void*) { ::kill(daemon, SIGCONT); });

  constexpr int kCalls = 40;
  constexpr int kAtTheKeyring = 8;  // the keychain's turns and its waiting room
  ask_held_at_once(kCalls);
  ASSERT_TRUE(
      wait_for([&] { return reports_of("held-call").size() >= kCalls - kAtTheKeyring; }, 20s))
      << "held calls beyond the keychain's few waited on the hung keyring; answered: "
      << reports_of("held-call").size();
  for (const auto& r : reports_of("held-call")) {
    ASSERT_EQ(r.value("ok", false), true) << r.dump();
    const auto held = fw::parse_json(text(r, "text")).value_or(fw::Json());
    EXPECT_EQ(held["ok"], true) << held.dump();
    EXPECT_EQ(held["unreadable"]["fg"], "the keychain refused the read: -25308") << held.dump();
  }
  // Other work on the pool still answers.
  fw::Json read = invoke("server_get", {{"path", "/api/whoami"}});
  EXPECT_EQ(read.value("ok", false), true) << read.dump();

  ASSERT_TRUE(close_window(window_id(kWindowTitle)));
  ASSERT_TRUE(shell()->wait_exit(60s)) << "the shell did not end after its window closed";
  EXPECT_EQ(shell()->exit_code(), std::optional<int>(0)) << shell()->describe();
  const std::string said = read_file(dir() / "shell.stderr");
  EXPECT_EQ(said.find("did not end in time"), std::string::npos) << said;
}

// The session bus ends under a running shell (its daemon killed) after the
// keychain has been used, so every library of the shell that holds the bus
// (libsecret's service among them) sees it go; with the accessibility bridge
// on, its bus (started from the session bus) goes with it. The shell goes on:
// its window stays, a page's calls answer, the event log names the bus's end,
// and the keychain answers as with no Secret Service. A SIGTERM from anyone
// else still ends it in order.
class SessionBusEndTest : public KeychainE2ETest {
 protected:
  void end_bus_under_running_shell(const std::map<std::string, std::string>& extra) {
    ASSERT_NO_FATAL_FAILURE(start(extra));
    fw::Json warm = keychain({{"op", "held"}});
    ASSERT_EQ(warm["ok"], true) << warm.dump();
    ASSERT_EQ(warm["unreadable"], fw::Json::object()) << warm.dump();

    ASSERT_TRUE(test_support::end_session_bus()) << "the session bus did not end";
    ASSERT_TRUE(wait_for(
        [&] {
          for (const auto& r : records("bus-closed"))
            if (text(r, "bus") == "session") return true;
          return false;
        },
        20s))
        << "the event log never named the session bus's end";
    EXPECT_TRUE(shell()->running()) << shell()->describe();
    EXPECT_TRUE(has_window(kWindowTitle));

    fw::Json read = invoke("server_get", {{"path", "/api/whoami"}});
    EXPECT_EQ(read.value("ok", false), true) << read.dump();
    fw::Json held = keychain({{"op", "held"}});
    EXPECT_EQ(held["ok"], true) << held.dump();
    ASSERT_TRUE(held["held"].is_object()) << held.dump();
    for (const auto& [slot, there] : held["held"].items()) {
      EXPECT_EQ(there, false) << slot;
      EXPECT_EQ(held["unreadable"].value(slot, ""), "the keychain refused the read: -25291")
          << slot << ": " << held.dump();
    }

    ASSERT_EQ(::kill(shell()->pid(), SIGTERM), 0);
    ASSERT_TRUE(shell()->wait_exit(60s)) << "a SIGTERM did not end the shell";
    EXPECT_EQ(shell()->exit_code(), std::optional<int>(0)) << shell()->describe();
  }
};

TEST_F(SessionBusEndTest, TheShellGoesOnWithoutAKeychain) { end_bus_under_running_shell({}); }

TEST_F(SessionBusEndTest, TheShellGoesOnWithoutAKeychainWithTheAccessibilityBridgeOn) {
  end_bus_under_running_shell({{"NO_AT_BRIDGE", "0"}});
}

}  // namespace
}  // namespace e2e
