#pragma once
// Where keychain items live: a small store of byte strings found by service
// and account. The real one is the desktop's Secret Service (the keychain's
// own); unit tests use an in-memory one. Status codes are the macOS
// keychain's numbers for the same cases, so the refusal texts read the same
// everywhere.

#include <cstdint>
#include <string>

namespace context {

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
};

}  // namespace context
