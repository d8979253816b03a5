#pragma once
// Internal to input: what trusted input and the keychain keep for one
// application, owned by it and made on first use.

#include "base/guarded.h"
#include "framework/platform.h"
#include "input/keychain_carrier.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace input {

struct State {
  // See AgentAccount. Leaf lock; never held across the request.
  base::Guarded<AgentAccount> AGENT_ACCOUNT;
  // Tab label -> the pages its main frame has committed. Its own lock, never
  // held with the dock board's asks.
  base::Guarded<std::map<std::string, std::uint64_t>> PAGE_LOADS;

  // How the carrier keychain learns the signed-in agent. Until setup hands
  // one over, every act answers that the server could not be asked.
  base::Guarded<IdentityRequest> IDENTITY_REQUEST;
  // The keychain's store; none means the desktop's Secret Service. A test
  // hands its own, which it keeps alive while the application runs.
  std::atomic<KeyStore*> KEY_STORE{nullptr};
};

inline State& state(fw::App& app) { return app.part<State>(); }

}  // namespace input
