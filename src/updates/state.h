#pragma once
// Internal to the updates: what the updates keep for one application, owned
// by it and made on first use.

#include "base/guarded.h"
#include "framework/platform.h"
#include "updates/quiet.h"
#include "updates/services.h"

#include <atomic>
#include <optional>

namespace updates {

struct State {
  // Leaf locks: held only to copy, fill or empty the slot.
  base::Guarded<std::optional<QuietPending>> QUIET_PENDING;
  base::Guarded<std::optional<quietupdate1::Report>> QUIET_REPORT;
  // See kUpdatePending.
  std::atomic<int> UPDATE_STATE{kUpdatePending};
};

inline State& state(fw::App& app) { return app.part<State>(); }

}  // namespace updates
