#pragma once
// Internal to the updates: what the updates keep for one application, owned
// by it and made on first use.

#include "base/guarded.h"
#include "framework/platform.h"
#include "updates/quiet.h"
#include "updates/services.h"

#include <atomic>
#include <functional>
#include <optional>

namespace updates {

struct State {
  // Leaf locks: held only to copy, fill or empty the slot.
  base::Guarded<std::optional<QuietPending>> QUIET_PENDING;
  base::Guarded<std::optional<quietupdate1::Report>> QUIET_REPORT;
  // See kUpdatePending.
  std::atomic<int> UPDATE_STATE{kUpdatePending};
  // Tests only, set before the gate waits: runs in the gate between its
  // finding the ceiling passed and its settling, where a check's move to
  // installing may fall.
  std::function<void()> gate_before_ceiling_for_tests;
};

inline State& state(fw::App& app) { return app.part<State>(); }

}  // namespace updates
