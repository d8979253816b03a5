#pragma once
// Internal to input: what trusted input and the keychain keep for one
// application, owned by it and made on first use.

#include "base/guarded.h"
#include "framework/platform.h"
#include "input/keychain_carrier.h"

#include <cstdint>
#include <map>
#include <string>

namespace input {

struct State {
  // See AgentAccount. Leaf lock; never held across the request.
  base::Guarded<AgentAccount> AGENT_ACCOUNT;
  // Tab label -> the pages its main frame has committed. Its own lock, never
  // held with PIN_ASKS.
  base::Guarded<std::map<std::string, std::uint64_t>> PAGE_LOADS;
};

inline State& state(fw::App& app) { return app.part<State>(); }

}  // namespace input
