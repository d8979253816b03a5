#pragma once
// Where keychain items live: a small store of byte strings found by service
// and account. The real one is the desktop's Secret Service (the keychain's
// own); unit tests use an in-memory one. Status codes are the macOS
// keychain's numbers for the same cases, so the refusal texts read the same
// everywhere.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

namespace input {

inline constexpr std::int32_t kKeyOk = 0;
inline constexpr std::int32_t kKeyNotFound = -25300;
// No Secret Service answers on the session bus.
inline constexpr std::int32_t kKeyNotAvailable = -25291;
// The keyring is locked, or did not answer within the time limit.
inline constexpr std::int32_t kKeyLocked = -25308;
// Any other refusal of the keyring.
inline constexpr std::int32_t kKeyRefused = -25293;

struct KeyFind {
  std::int32_t status = kKeyOk;  // kKeyOk: `data` holds the item's bytes
  std::string data;
};

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  virtual KeyFind find(const std::string& service, const std::string& account) = 0;
  // Adds the item or replaces the data of the one there; never a second item.
  virtual std::int32_t put(const std::string& service, const std::string& account,
                           const std::string& data) = 0;
  // kKeyOk when an item was deleted, kKeyNotFound when there was none.
  virtual std::int32_t erase(const std::string& service, const std::string& account) = 0;

  // The store for one call, whose acts all run under the call's one bound
  // and end at once when `stop` is requested. A store that never waits
  // serves a call itself.
  virtual std::unique_ptr<KeyStore> for_call(std::stop_token stop);
};

// The acts of one call, handed to a store that needs nothing per call.
class SameStore final : public KeyStore {
 public:
  explicit SameStore(KeyStore& store) : store_(store) {}
  KeyFind find(const std::string& service, const std::string& account) override {
    return store_.find(service, account);
  }
  std::int32_t put(const std::string& service, const std::string& account,
                   const std::string& data) override {
    return store_.put(service, account, data);
  }
  std::int32_t erase(const std::string& service, const std::string& account) override {
    return store_.erase(service, account);
  }

 private:
  KeyStore& store_;
};

// By value: an override keeps the token, and moves it.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
inline std::unique_ptr<KeyStore> KeyStore::for_call(std::stop_token) {
  return std::make_unique<SameStore>(*this);
}

}  // namespace input
