#pragma once
// The desktop's Secret Service (libsecret) as the keychain's store.

#include "framework/clock.h"
#include "input/key_store.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace input {

// How long one call of the Secret Service store may wait on the keyring, its
// wait for a turn and all its acts together.
inline constexpr std::chrono::milliseconds kKeyringDeadline{10'000};
// How many calls may be at the keyring at once, and how many more may wait
// for a turn. A hung keyring holds only these threads of the blocking pool:
// any further call is answered at once as a keyring that did not answer.
inline constexpr int kKeyringTurns = 4;
inline constexpr int kKeyringWaiting = 4;

// The Secret Service on the session bus; every call answers within
// kKeyringDeadline. An act made on the store itself is a call of its own.
KeyStore& secret_store();
// The same store with a deadline and a clock of its own (a test's).
std::unique_ptr<KeyStore> make_secret_store(std::chrono::milliseconds deadline,
                                            const fw::Clock& clock = fw::real_clock());

}  // namespace input
