// The Secret Service store. Items carry two attributes, service and account,
// under one schema. A locked keyring is never unlocked from here: the agent
// unlocks it with the desktop, and until then every act answers the locked
// status at once instead of stacking unlock prompts. Every call runs under a
// deadline (10 s) that cancels whatever libsecret is waiting on (bus
// activation, a daemon that hangs), so no act waits longer.

#include "input/keychain_store.h"

#include "framework/glib_ptr.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

// Cancels its GCancellable when the deadline passes; a call that finishes
// first stops the watch, and the destructor joins it.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : cancel_(Owned<GCancellable>::adopt(g_cancellable_new())) {
    watch_ = std::jthread([c = cancel_.get(), limit, this](std::stop_token stop) {
      std::unique_lock lk(mu_);
      if (!cv_.wait_for(lk, stop, limit, [] { return false; }) && !stop.stop_requested())
        g_cancellable_cancel(c);
    });
  }
  ~Deadline() {
    watch_.request_stop();
    watch_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  GCancellable* get() const { return cancel_.get(); }

 private:
  Owned<GCancellable> cancel_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread watch_;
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

class SecretStore final : public KeyStore {
 public:
  explicit SecretStore(std::chrono::milliseconds deadline) : deadline_(deadline) {}

  KeyFind find(const std::string& service, const std::string& account) override {
    Deadline deadline(deadline_);
    auto session = open_service(deadline.get());
    if (!session.service) return {session.status, {}};
    auto found = search(session.service.get(), service, account, deadline.get());
    if (found.status != kKeyOk) return {found.status, {}};
    if (!found.items) return {kKeyNotFound, {}};
    auto* item = SECRET_ITEM(found.items->data);
    if (secret_item_get_locked(item)) return {kKeyLocked, {}};
    GError* raw = nullptr;
    secret_item_load_secret_sync(item, deadline.get(), &raw);
    GUniquePtr<GError> e(raw);
    if (e) return {status_of(e.get()), {}};
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value) return {kKeyRefused, {}};
    gsize n = 0;
    const gchar* bytes = secret_value_get(value.get(), &n);
    return {kKeyOk, std::string(bytes ? bytes : "", bytes ? n : 0)};
  }

  std::int32_t put(const std::string& service, const std::string& account,
                   const std::string& data) override {
    Deadline deadline(deadline_);
    auto session = open_service(deadline.get());
    if (!session.service) return session.status;
    auto found = search(session.service.get(), service, account, deadline.get());
    if (found.status != kKeyOk) return found.status;
    if (any_locked(found.items.get())) return kKeyLocked;
    std::unique_ptr<SecretValue, ValueUnref> value(secret_value_new(
        data.data(), static_cast<gssize>(data.size()), "application/octet-stream"));
    GError* raw = nullptr;
    if (found.items) {
      // Replace the data in place, so one service and account never holds two items.
      secret_item_set_secret_sync(SECRET_ITEM(found.items->data), value.get(), deadline.get(),
                                  &raw);
    } else {
      if (default_locked(session.service.get(), deadline.get())) return kKeyLocked;
      auto attrs = attributes(service, account);
      secret_service_store_sync(session.service.get(), schema(), attrs.get(),
                                SECRET_COLLECTION_DEFAULT, service.c_str(), value.get(),
                                deadline.get(), &raw);
    }
    GUniquePtr<GError> e(raw);
    return e ? status_of(e.get()) : kKeyOk;
  }

  std::int32_t erase(const std::string& service, const std::string& account) override {
    Deadline deadline(deadline_);
    auto session = open_service(deadline.get());
    if (!session.service) return session.status;
    auto found = search(session.service.get(), service, account, deadline.get());
    if (found.status != kKeyOk) return found.status;
    if (!found.items) return kKeyNotFound;
    if (any_locked(found.items.get())) return kKeyLocked;
    for (GList* l = found.items.get(); l; l = l->next) {
      GError* raw = nullptr;
      secret_item_delete_sync(SECRET_ITEM(l->data), deadline.get(), &raw);
      GUniquePtr<GError> e(raw);
      if (e) return status_of(e.get());
    }
    return kKeyOk;
  }

 private:
  std::chrono::milliseconds deadline_;

  // Storing into a locked default collection would raise an unlock prompt.
  static bool default_locked(SecretService* svc, GCancellable* cancel) {
    GError* raw = nullptr;
    SecretCollection* c = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT,
                                                           SECRET_COLLECTION_NONE, cancel, &raw);
    GUniquePtr<GError> e(raw);
    auto owned = Owned<SecretCollection>::adopt(c);
    return c && secret_collection_get_locked(c);
  }
};

}  // namespace

KeyStore& secret_store() {
  static SecretStore store(kKeyringDeadline);
  return store;
}

std::unique_ptr<KeyStore> make_secret_store(std::chrono::milliseconds deadline) {
  return std::make_unique<SecretStore>(deadline);
}

}  // namespace input
