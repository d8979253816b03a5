#pragma once
// Internal to the updates: the quiet road's shared slots and steps, each
// called on the quiet update thread only.

#include "base/guarded.h"
#include "updates/roads.h"
#include "updates/services.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace updates {

// One downloaded release waiting for a quiet moment: the descriptor, the
// verified archive, and the service that fetched it and will install it.
struct QuietPending {
  Release update;
  std::string bytes;
  std::shared_ptr<UpdateService> service;
};

// Leaf locks: held only to copy, fill or empty the slot.
extern base::Guarded<std::optional<QuietPending>> QUIET_PENDING;
extern base::Guarded<std::optional<quietupdate1::Report>> QUIET_REPORT;

// Downloads the release quietly and, verified, makes it the
// pending update ("downloaded"), or records "download-failed".
void keep_pending(const std::shared_ptr<UpdateService>& service, Release release);

// One quiet check: may leave an update in QUIET_PENDING.
void quiet_check(const RoadDeps& deps);
// Takes the pending update, saves the place and installs; returns only when
// nothing was pending or the install failed.
void quiet_install(fw::App& app, const RoadDeps& deps);

namespace quietupdate1 {
// The interval after k checks without a pinned one: 1,800,000 to 3,600,000 ms.
std::uint64_t jitter_ms(std::uint64_t seed, std::uint64_t k);
}  // namespace quietupdate1

// The loop on the clock of `deps`; it ends once the application is gone.
void quiet_update_loop(std::shared_ptr<fw::App> app, const RoadDeps& deps);

}  // namespace updates
