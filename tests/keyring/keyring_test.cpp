// The keychain against a real gnome-keyring on a private session bus (the
// runner gives each test its own bus): items stored, read, replaced and
// deleted through the Secret Service, the carrier and sign-in acts on it, and
// a locked keyring that refuses at once instead of prompting.

#include "input/keychain_carrier.h"
#include "input/keychain_items.h"
#include "input/keychain_signin.h"
#include "input/keychain_store.h"

#include "framework/clock.h"
#include "framework/env.h"
#include "framework/threads.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/keyring.h"
#include "support/private_env.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using input::kCarrierService;

constexpr const char* kPassword = "throwaway-keyring-password";

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    // The daemon reads these from the environment it is started with.
    test_support::apply_private_env(root_);
    ::unsetenv("DISPLAY");  // no unlock prompt can appear
    ASSERT_TRUE(start_daemon());
  }

  // gnome-keyring-daemon with a fresh login keyring, unlocked by the password;
  // true once the Secret Service answers.
  bool start_daemon() {
    if (!test_support::start_test_keyring(kPassword)) return false;
    return test_support::eventually(
        [] {
          return input::secret_store().find(kCarrierService, "probe").status == input::kKeyNotFound;
        },
        5s, 50ms);
  }

  static void lock_all() {
    GError* e = nullptr;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &e);
    ASSERT_NE(s, nullptr) << (e ? e->message : "");
    GList* collections = secret_service_get_collections(s);
    GList* locked = nullptr;
    int n = secret_service_lock_sync(s, collections, nullptr, &locked, &e);
    EXPECT_GT(n, 0) << (e ? e->message : "");
    g_list_free_full(locked, g_object_unref);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(s);
  }

  // The real keyring, and a server that names `agent`.
  input::KeychainDeps deps_for(const std::string& agent) {
    return {&input::secret_store(),
            [agent] {
              return fw::Result<input::ServerAnswer>(
                  input::ServerAnswer{200, fw::Json{{"agentId", agent}}.dump()});
            },
            &fw::real_clock(), &board_, &account_};
  }

  dock::Board board_;
  base::Guarded<input::AgentAccount> account_;

  test_support::TempDir tmp_{"zav-keyring"};
  const fs::path root_ = tmp_.path();
};

TEST_F(KeyringTest, ItemsAreStoredReadReplacedAndDeleted) {
  auto& store = input::secret_store();
  EXPECT_EQ(store.find(kCarrierService, "agent/fg").status, input::kKeyNotFound);
  EXPECT_EQ(store.put(kCarrierService, "agent/fg", R"({"p":"one","u":"me"})"), input::kKeyOk);
  EXPECT_EQ(store.put(kCarrierService, "agent/fg", R"({"p":"two","u":"me"})"), input::kKeyOk);
  auto found = store.find(kCarrierService, "agent/fg");
  EXPECT_EQ(found.status, input::kKeyOk);
  EXPECT_EQ(found.data, R"({"p":"two","u":"me"})");
  // Service and account both name the item.
  EXPECT_EQ(store.find(input::kSigninService, "agent/fg").status, input::kKeyNotFound);
  EXPECT_EQ(store.find(kCarrierService, "agent/moo").status, input::kKeyNotFound);

  // Replacing kept one item: one delete leaves none.
  EXPECT_EQ(store.erase(kCarrierService, "agent/fg"), input::kKeyOk);
  EXPECT_EQ(store.find(kCarrierService, "agent/fg").status, input::kKeyNotFound);
  EXPECT_EQ(store.erase(kCarrierService, "agent/fg"), input::kKeyNotFound);

  // Bytes that are no text survive the round trip.
  const std::string raw("\xff\x00\x01pair", 7);
  EXPECT_EQ(store.put(kCarrierService, "agent/raw", raw), input::kKeyOk);
  EXPECT_EQ(store.find(kCarrierService, "agent/raw").data, raw);
}

// The system will not start a call's deadline watch: each act is refused
// (-25293) without reaching the keyring, where the start's exception once
// left the store; every place at the keyring goes back, so more calls than
// it has places are each refused the same way, and the first call after the
// refusal works.
TEST_F(KeyringTest, ACallWhoseDeadlineCannotBeKeptIsRefusedAndGivesItsPlaceBack) {
  auto& store = input::secret_store();
  {
    fw::RefuseThreadStarts refused;
    for (int i = 0; i < input::kKeyringTurns + input::kKeyringWaiting + 1; ++i) {
      SCOPED_TRACE(i);
      std::int32_t put = input::kKeyOk;
      EXPECT_NO_THROW(put = store.put(kCarrierService, "agent/fg", "pw"));
      EXPECT_EQ(put, input::kKeyRefused);
      input::KeyFind found;
      EXPECT_NO_THROW(found = store.find(kCarrierService, "agent/fg"));
      EXPECT_EQ(found.status, input::kKeyRefused);
      std::int32_t erased = input::kKeyOk;
      EXPECT_NO_THROW(erased = store.erase(kCarrierService, "agent/fg"));
      EXPECT_EQ(erased, input::kKeyRefused);
    }
  }
  EXPECT_EQ(store.find(kCarrierService, "agent/fg").status, input::kKeyNotFound)
      << "a refused put wrote the item";
  EXPECT_EQ(store.put(kCarrierService, "agent/fg", "pw"), input::kKeyOk);
  EXPECT_EQ(store.find(kCarrierService, "agent/fg").data, "pw");
}

TEST_F(KeyringTest, TheActsWorkOnTheRealKeyring) {
  auto deps = deps_for("a-9");
  input::KeychainAsk set;
  set.op = "set";
  set.cockpit = true;
  set.carrier_slot = "fg";
  set.username = "fg-user";
  set.password = "fg-pass";
  EXPECT_EQ(input::carrier_keychain_run(set, deps), (fw::Json{{"ok", true}, {"saved", true}}));

  input::KeychainAsk fill;
  fill.op = "fill";
  fill.carrier = true;
  fill.dock_id = "fg";
  fill.page_host = "identity.fglife-sales.test";
  fill.stage = "secret";
  auto filled = input::carrier_keychain_run(fill, deps);
  EXPECT_EQ(filled["username"], "fg-user");
  EXPECT_EQ(filled["password"], "fg-pass");

  input::KeychainAsk held;
  held.op = "held";
  held.cockpit = true;
  auto h = input::carrier_keychain_run(held, deps);
  EXPECT_EQ(h["held"]["fg"], true);
  EXPECT_EQ(h["held"]["moo"], false);
  EXPECT_EQ(h["unreadable"], fw::Json::object());

  input::KeychainAsk signout;
  signout.op = "signout";
  signout.cockpit = true;
  EXPECT_EQ(input::carrier_keychain_run(signout, deps), (fw::Json{{"cleared", 1}, {"ok", true}}));
  EXPECT_EQ(input::secret_store().find(kCarrierService, "a-9/fg").status, input::kKeyNotFound);

  auto& store = input::secret_store();
  EXPECT_EQ(input::zav_login_keychain_run(store, "zav", "save", "a@zav.test", "pw"),
            (fw::Json{{"ok", true}, {"saved", true}}));
  EXPECT_EQ(input::zav_login_keychain_run(store, "zav", "fill", "", ""),
            (fw::Json{{"email", "a@zav.test"}, {"held", true}, {"ok", true}, {"password", "pw"}}));
  EXPECT_EQ(input::zav_login_keychain_run(store, "zav", "forget", "", ""),
            (fw::Json{{"ok", true}, {"removed", true}}));
}

TEST_F(KeyringTest, ALockedKeyringRefusesAtOnce) {
  auto& store = input::secret_store();
  ASSERT_EQ(store.put(kCarrierService, "agent/fg", "pair"), input::kKeyOk);
  lock_all();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(store.find(kCarrierService, "agent/fg").status, input::kKeyLocked);
  EXPECT_EQ(store.put(kCarrierService, "agent/fg", "new"), input::kKeyLocked);
  EXPECT_EQ(store.put(kCarrierService, "agent/moo", "new"), input::kKeyLocked);
  EXPECT_EQ(store.erase(kCarrierService, "agent/fg"), input::kKeyLocked);
  EXPECT_EQ(input::zav_login_keychain_run(store, "zav", "save", "a@zav.test", "pw"),
            (fw::Json{{"ok", false}, {"why", "the keychain refused the write: -25308"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  auto deps = deps_for("agent");
  input::KeychainAsk held;
  held.op = "held";
  held.cockpit = true;
  auto h = input::carrier_keychain_run(held, deps);
  EXPECT_EQ(h["ok"], true);
  EXPECT_EQ(h["held"]["fg"], false);
  EXPECT_EQ(h["unreadable"]["fg"], "the keychain refused the read: -25308");
}

}  // namespace

namespace {

// A Secret Service that takes every call and never answers it, owned on a
// thread of its own; it stops and joins when the test ends.
class SilentService {
 public:
  SilentService() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 5s, [this] { return owned_ || failed_; });
  }
  ~SilentService() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() {
    std::lock_guard lk(mu_);
    return owned_;
  }

 private:
  void run() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    GError* e = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    static const char* kXml =
        "<node><interface name='org.freedesktop.Secret.Service'>"
        "<method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
        "<arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
        "<method name='SearchItems'><arg type='a{ss}' direction='in'/><arg type='ao' "
        "direction='out'/>"
        "<arg type='ao' direction='out'/></method></interface></node>";
    GDBusNodeInfo* info = bus ? g_dbus_node_info_new_for_xml(kXml, nullptr) : nullptr;
    static const GDBusInterfaceVTable vtable = {
        // Keeps the call unanswered until the service goes.
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* inv,
           gpointer self) { static_cast<SilentService*>(self)->held_.push_back(inv); },
        nullptr,
        nullptr,
        {}};
    guint reg = info ? g_dbus_connection_register_object(bus, "/org/freedesktop/secrets",
                                                         info->interfaces[0], &vtable, this,
                                                         nullptr, nullptr)
                     : 0;
    GVariant* r =
        bus ? g_dbus_connection_call_sync(
                  bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &e)
            : nullptr;
    guint32 code = 0;
    if (r) {
      g_variant_get(r, "(u)", &code);
      g_variant_unref(r);
    }
    {
      std::lock_guard lk(mu_);
      owned_ = code == 1;
      failed_ = !owned_;
    }
    cv_.notify_all();
    if (owned_) g_main_loop_run(loop_);
    for (auto* inv : held_)
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed", "gone");
    if (reg) g_dbus_connection_unregister_object(bus, reg);
    if (info) g_dbus_node_info_unref(info);
    if (bus) g_object_unref(bus);
    if (e) g_error_free(e);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool owned_ = false, failed_ = false;
  GMainLoop* loop_ = nullptr;
  std::vector<GDBusMethodInvocation*> held_;
};

// No daemon here: the silent service is the only Secret Service on the bus.
// The store's deadline is cut to 1 s so the test waits that long, not the
// real 10 s; the give-up is the same code.
TEST(SilentKeyring, AKeyringThatNeverAnswersIsGivenUpAtTheDeadline) {
  SilentService service;
  ASSERT_TRUE(service.owned());
  auto store = input::make_secret_store(1s);
  const auto start = std::chrono::steady_clock::now();
  auto found = store->find(kCarrierService, "agent/fg");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(found.status, input::kKeyLocked);
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 5s);
}

// A held call reads six items; its one deadline, counted from its first
// read, gives up all of them: one pass of the deadline on the store's clock
// answers the whole call.
TEST(SilentKeyring, OneDeadlineCoversEveryReadOfACall) {
  SilentService service;
  ASSERT_TRUE(service.owned());
  fw::ManualClock clock;
  auto store = input::make_secret_store(input::kKeyringDeadline, clock);
  dock::Board board;
  base::Guarded<input::AgentAccount> account;
  input::KeychainDeps deps{store.get(),
                           [] {
                             return fw::Result<input::ServerAnswer>(
                                 input::ServerAnswer{200, R"({"agentId":"agent-9"})"});
                           },
                           &fw::real_clock(), &board, &account};
  input::KeychainAsk held;
  held.op = "held";
  held.cockpit = true;
  auto answer =
      std::async(std::launch::async, [&] { return input::carrier_keychain_run(held, deps); });
  // However the test ends, the call is let go before it is waited for.
  std::shared_ptr<void> release(nullptr, [&](void*) {
    for (int i = 0; i < 10 && answer.valid() && answer.wait_for(100ms) != std::future_status::ready;
         ++i)
      clock.advance(input::kKeyringDeadline);
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1, 10s));
  clock.advance(input::kKeyringDeadline);
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready)
      << "a read after the first waits on a deadline of its own";
  const fw::Json h = answer.get();
  EXPECT_EQ(h["ok"], true);
  ASSERT_EQ(h["unreadable"].size(), 6u) << h.dump();
  for (const auto& [slot, why] : h["unreadable"].items())
    EXPECT_EQ(why, "the keychain refused the read: -25308") << slot;
}

// Forty calls at a keyring that never answers: only a few are let at it or
// wait for a turn; the rest are answered at once, without the keyring. The
// stop of the calls' threads then ends the waiting ones at once, before any
// deadline passed.
TEST(SilentKeyring, AHungKeyringHoldsAFewCallsAndTheStopEndsThem) {
  SilentService service;
  ASSERT_TRUE(service.owned());
  fw::ManualClock clock;
  auto store = input::make_secret_store(input::kKeyringDeadline, clock);
  constexpr int kCalls = 40;
  constexpr int kHeld = input::kKeyringTurns + input::kKeyringWaiting;
  std::stop_source stop;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::int32_t> answers;
  std::vector<std::jthread> callers;
  callers.reserve(kCalls);
  for (int i = 0; i < kCalls; ++i)
    callers.emplace_back([&, i] {
      auto call = store->for_call(stop.get_token());
      auto found = call->find(kCarrierService, "agent/" + std::to_string(i));
      std::lock_guard lk(mu);
      answers.push_back(found.status);
      cv.notify_all();
    });
  // However the test ends, the calls are stopped before they are joined.
  std::shared_ptr<void> stop_all(nullptr, [&](void*) { stop.request_stop(); });
  auto answered = [&](std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 30s, [&] { return answers.size() >= n; });
  };
  ASSERT_TRUE(answered(kCalls - kHeld)) << "calls beyond the turns waited on the keyring";
  // Each call still held keeps its deadline's watch asleep on the clock.
  ASSERT_TRUE(clock.wait_for_sleepers(kHeld, 10s));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(answers.size(), static_cast<std::size_t>(kCalls - kHeld));
    for (auto status : answers) EXPECT_EQ(status, input::kKeyLocked);
  }
  EXPECT_EQ(clock.sleepers(), kHeld);

  stop.request_stop();
  ASSERT_TRUE(answered(kCalls)) << "the stop left calls waiting on the keyring";
  std::lock_guard lk(mu);
  for (auto status : answers) EXPECT_EQ(status, input::kKeyLocked);
}

}  // namespace
