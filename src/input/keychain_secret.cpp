// The Secret Service store. Items carry two attributes, service and account,
// under one schema. A locked keyring is never unlocked from here: the agent
// unlocks it with the desktop, and until then every act answers the locked
// status at once instead of stacking unlock prompts. Every call runs under
// one deadline (10 s) over its wait for a turn and all its acts, which cancels
// whatever libsecret is waiting on (bus activation, a daemon that hangs), and
// the stop of its thread cancels it the same way. Only a few calls are at the
// keyring at a time, so a hung one holds a few blocking threads, never the
// pool.

#include "input/keychain_store.h"

#include "framework/descriptors.h"
#include "framework/glib_ptr.h"
#include "framework/threads.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace input {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"com.orvanel.helmora.desktop.staging.Keychain",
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

using fw::gtk::GUniquePtr;
template <typename T>
using Owned = fw::gtk::GObjectPtr<T>;
// A list of items, each holding a reference.
struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const {
    if (v) secret_value_unref(v);
  }
};

std::int32_t status_of(const GError* e) {
  if (!e) return kKeyRefused;
  if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(e, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
      g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
    return kKeyLocked;
  return kKeyRefused;
}

GUniquePtr<GHashTable> attributes(const std::string& service, const std::string& account) {
  GUniquePtr<GHashTable> t(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(t.get(), g_strdup("service"), g_strdup(service.c_str()));
  g_hash_table_insert(t.get(), g_strdup("account"), g_strdup(account.c_str()));
  return t;
}

struct Session {
  Owned<SecretService> service;
  std::int32_t status = kKeyOk;
};

Session open_service(GCancellable* cancel) {
  GError* raw = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, &raw);
  GUniquePtr<GError> e(raw);
  if (!s) return {nullptr, g_cancellable_is_cancelled(cancel) ? kKeyLocked : kKeyNotAvailable};
  return {Owned<SecretService>::adopt(s), kKeyOk};
}

struct Found {
  std::unique_ptr<GList, ListFree> items;
  std::int32_t status = kKeyOk;
};

// Every item of the service and account, locked ones included.
Found search(SecretService* svc, const std::string& service, const std::string& account,
             GCancellable* cancel) {
  auto attrs = attributes(service, account);
  GError* raw = nullptr;
  GList* items =
      secret_service_search_sync(svc, schema(), attrs.get(), SECRET_SEARCH_ALL, cancel, &raw);
  GUniquePtr<GError> e(raw);
  if (e) return {nullptr, status_of(e.get())};
  return {std::unique_ptr<GList, ListFree>(items), kKeyOk};
}

bool any_locked(GList* items) {
  for (GList* l = items; l; l = l->next)
    if (secret_item_get_locked(SECRET_ITEM(l->data))) return true;
  return false;
}

// Storing into a locked default collection would raise an unlock prompt.
bool default_locked(SecretService* svc, GCancellable* cancel) {
  GError* raw = nullptr;
  SecretCollection* c = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT,
                                                         SECRET_COLLECTION_NONE, cancel, &raw);
  GUniquePtr<GError> e(raw);
  auto owned = Owned<SecretCollection>::adopt(c);
  return c && secret_collection_get_locked(c);
}

KeyFind find_item(const std::string& service, const std::string& account, GCancellable* cancel) {
  auto session = open_service(cancel);
  if (!session.service) return {session.status, {}};
  auto found = search(session.service.get(), service, account, cancel);
  if (found.status != kKeyOk) return {found.status, {}};
  if (!found.items) return {kKeyNotFound, {}};
  auto* item = SECRET_ITEM(found.items->data);
  if (secret_item_get_locked(item)) return {kKeyLocked, {}};
  GError* raw = nullptr;
  secret_item_load_secret_sync(item, cancel, &raw);
  GUniquePtr<GError> e(raw);
  if (e) return {status_of(e.get()), {}};
  std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
  if (!value) return {kKeyRefused, {}};
  gsize n = 0;
  const gchar* bytes = secret_value_get(value.get(), &n);
  return {kKeyOk, std::string(bytes ? bytes : "", bytes ? n : 0)};
}

std::int32_t put_item(const std::string& service, const std::string& account,
                      const std::string& data, GCancellable* cancel) {
  auto session = open_service(cancel);
  if (!session.service) return session.status;
  auto found = search(session.service.get(), service, account, cancel);
  if (found.status != kKeyOk) return found.status;
  if (any_locked(found.items.get())) return kKeyLocked;
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream"));
  GError* raw = nullptr;
  if (found.items) {
    // Replace the data in place, so one service and account never holds two items.
    secret_item_set_secret_sync(SECRET_ITEM(found.items->data), value.get(), cancel, &raw);
  } else {
    if (default_locked(session.service.get(), cancel)) return kKeyLocked;
    auto attrs = attributes(service, account);
    secret_service_store_sync(session.service.get(), schema(), attrs.get(),
                              SECRET_COLLECTION_DEFAULT, service.c_str(), value.get(), cancel,
                              &raw);
  }
  GUniquePtr<GError> e(raw);
  return e ? status_of(e.get()) : kKeyOk;
}

std::int32_t erase_item(const std::string& service, const std::string& account,
                        GCancellable* cancel) {
  auto session = open_service(cancel);
  if (!session.service) return session.status;
  auto found = search(session.service.get(), service, account, cancel);
  if (found.status != kKeyOk) return found.status;
  if (!found.items) return kKeyNotFound;
  if (any_locked(found.items.get())) return kKeyLocked;
  for (GList* l = found.items.get(); l; l = l->next) {
    GError* raw = nullptr;
    secret_item_delete_sync(SECRET_ITEM(l->data), cancel, &raw);
    GUniquePtr<GError> e(raw);
    if (e) return status_of(e.get());
  }
  return kKeyOk;
}

// Who is at the keyring and who waits for a turn.
struct Turns {
  std::mutex mu;
  std::condition_variable_any cv;
  int at = 0;
  int waiting = 0;
};

// Each of libsecret's blocking acts makes a main context of its own, and
// GLib ends the process when it cannot make that context's wakeup: with too
// few descriptors free the keyring is out of reach, as with no keyring.
bool within_reach() {
  auto room = fw::descriptors_for("reach the keyring", fw::kGlibCallDescriptors);
  if (!room) std::fprintf(stderr, "zav-desktop: %s\n", room.error().c_str());
  return room.ok();
}

// One call: a turn at the keyring (taken at once, waited for, or refused) at
// its first act, and one cancellable for all its acts that the deadline,
// counted from that first act, and the stop cancel. A call without a turn
// answers every act as a keyring that did not answer, without asking it.
class Call final : public KeyStore {
 public:
  Call(Turns& turns, const fw::Clock& clock, std::chrono::milliseconds limit, std::stop_token stop)
      : turns_(turns),
        clock_(clock),
        limit_(limit),
        stop_(std::move(stop)),
        cancel_(Owned<GCancellable>::adopt(g_cancellable_new())) {}
  ~Call() override {
    on_stop_.reset();
    if (watch_.joinable()) {
      watch_.request_stop();
      watch_.join();
    }
    if (turn_) {
      std::lock_guard lk(turns_.mu);
      --turns_.at;
    }
    turns_.cv.notify_all();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  KeyFind find(const std::string& service, const std::string& account) override {
    if (!within_reach()) return {kKeyNotAvailable, {}};
    if (!begin()) return {refusal_, {}};
    return find_item(service, account, cancel_.get());
  }
  std::int32_t put(const std::string& service, const std::string& account,
                   const std::string& data) override {
    if (!within_reach()) return kKeyNotAvailable;
    if (!begin()) return refusal_;
    return put_item(service, account, data, cancel_.get());
  }
  std::int32_t erase(const std::string& service, const std::string& account) override {
    if (!within_reach()) return kKeyNotAvailable;
    if (!begin()) return refusal_;
    return erase_item(service, account, cancel_.get());
  }

 private:
  struct GiveUp {
    Call* call;
    void operator()() const { call->give_up(); }
  };

  // Whether this call holds a turn; the first act takes it or is refused.
  bool begin() {
    if (begun_) return turn_;
    begun_ = true;
    bool wait = false;
    {
      std::lock_guard lk(turns_.mu);
      if (turns_.at < kKeyringTurns) {
        ++turns_.at;
        turn_ = true;
      } else if (turns_.waiting < kKeyringWaiting) {
        ++turns_.waiting;
        wait = true;
      }
    }
    if (!turn_ && !wait) return false;
    auto watch = fw::start_jthread([this](std::stop_token done) {
      if (clock_.sleep_for(limit_, std::move(done))) give_up();
    });
    if (!watch) {
      // Without the deadline's watch a call could hang on the keyring for
      // ever: it is refused, and its place goes back.
      std::fprintf(stderr, "zav-desktop: keychain call refused: %s\n", watch.error().c_str());
      {
        std::lock_guard lk(turns_.mu);
        if (turn_) --turns_.at;
        if (wait) --turns_.waiting;
      }
      turns_.cv.notify_all();
      turn_ = false;
      refusal_ = kKeyRefused;
      return false;
    }
    watch_ = std::move(*watch);
    // Runs at once when the stop was asked already.
    on_stop_.emplace(stop_, GiveUp{this});
    if (wait) {
      std::unique_lock lk(turns_.mu);
      turns_.cv.wait(lk, [&] { return turns_.at < kKeyringTurns || given_up(); });
      --turns_.waiting;
      if (!given_up()) {
        ++turns_.at;
        turn_ = true;
      }
    }
    return turn_;
  }
  bool given_up() const { return g_cancellable_is_cancelled(cancel_.get()); }
  // From the watch or the stopping thread: every wait of libsecret ends, and
  // a call waiting for its turn stops waiting.
  void give_up() {
    g_cancellable_cancel(cancel_.get());
    { std::lock_guard lk(turns_.mu); }
    turns_.cv.notify_all();
  }

  Turns& turns_;
  const fw::Clock& clock_;
  const std::chrono::milliseconds limit_;
  const std::stop_token stop_;
  Owned<GCancellable> cancel_;
  bool begun_ = false;
  bool turn_ = false;
  // What an act answers without a turn: a keyring that did not answer, or a
  // refusal when the call's deadline could not be kept.
  std::int32_t refusal_ = kKeyLocked;
  std::jthread watch_;
  std::optional<std::stop_callback<GiveUp>> on_stop_;
};

class SecretStore final : public KeyStore {
 public:
  SecretStore(std::chrono::milliseconds deadline, const fw::Clock& clock)
      : deadline_(deadline), clock_(clock) {}

  KeyFind find(const std::string& service, const std::string& account) override {
    return Call(turns_, clock_, deadline_, fw::current_stop_token()).find(service, account);
  }
  std::int32_t put(const std::string& service, const std::string& account,
                   const std::string& data) override {
    return Call(turns_, clock_, deadline_, fw::current_stop_token()).put(service, account, data);
  }
  std::int32_t erase(const std::string& service, const std::string& account) override {
    return Call(turns_, clock_, deadline_, fw::current_stop_token()).erase(service, account);
  }
  std::unique_ptr<KeyStore> for_call(std::stop_token stop) override {
    return std::make_unique<Call>(turns_, clock_, deadline_, std::move(stop));
  }

 private:
  std::chrono::milliseconds deadline_;
  const fw::Clock& clock_;
  Turns turns_;
};

}  // namespace

KeyStore& secret_store() {
  static SecretStore store(kKeyringDeadline, fw::real_clock());
  return store;
}

std::unique_ptr<KeyStore> make_secret_store(std::chrono::milliseconds deadline,
                                            const fw::Clock& clock) {
  return std::make_unique<SecretStore>(deadline, clock);
}

}  // namespace input
