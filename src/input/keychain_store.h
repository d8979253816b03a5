#pragma once
// The desktop's Secret Service (libsecret) as the keychain's store.

#include "context/key_store.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace input {

using context::KeyFind;
using context::KeyStore;
using context::kKeyLocked;
using context::kKeyNotAvailable;
using context::kKeyNotFound;
using context::kKeyOk;
using context::kKeyRefused;

// How long one act of the Secret Service store may wait on the keyring.
inline constexpr std::chrono::milliseconds kKeyringDeadline{10'000};

// The Secret Service on the session bus; every call answers within
// kKeyringDeadline.
KeyStore& secret_store();
// The same store with a deadline of its own (a test waits less).
std::unique_ptr<KeyStore> make_secret_store(std::chrono::milliseconds deadline);

}  // namespace input
