#pragma once
// Internal to the cockpit link: what it keeps for one application,
// owned by it and made on first use.

#include "base/guarded.h"
#include "cockpit_link/services.h"
#include "framework/json.h"
#include "framework/platform.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace cockpit_link {

// The sending end of one engine bridge request (engine_bridge.cpp).
class EngineSender;

// The illustration job the server last named, and when, in milliseconds of
// the application's clock.
struct CachedJob {
  fw::Json job;
  std::int64_t at_ms = 0;
};

struct State {
  State();
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The cockpit's session cookie as last read from the cookie store; "" while
  // none is known. Written only by the mirror thread; a leaf lock.
  base::Guarded<std::string> SESSION_COOKIE;
  // True while a return watch runs; at most one runs.
  std::atomic<bool> ADOPTION_IN_FLIGHT{false};
  // When each chain flag was set, in milliseconds of the application's clock.
  base::Guarded<std::map<std::string, std::int64_t>> CHAIN_FLAGS;
  base::Guarded<std::optional<CachedJob>> ILL_JOB_CACHE;
  // True exactly while the live socket is open.
  std::atomic<bool> WS_CONNECTED{false};
  // Engine bridge request ids: the first is 1, none is used twice.
  std::atomic<std::uint64_t> ENGINE_BRIDGE_SEQ{1};
  // A leaf lock: held only to insert or take out an entry.
  base::Guarded<std::map<std::uint64_t, std::unique_ptr<EngineSender>>> ENGINE_BRIDGE_WAITERS;
  // The background messages' table (bg_messages); replaced whole, never
  // changed in place, so a reader keeps the table it took. A leaf lock.
  base::Guarded<std::shared_ptr<const BgTable>> BG_MESSAGES{
      std::make_shared<const BgTable>(own_bg_table())};
};

inline State& state(fw::App& app) { return app.part<State>(); }

}  // namespace cockpit_link
