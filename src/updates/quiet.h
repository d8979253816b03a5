#pragma once
// Internal to the updates: the quiet road's shared slots and steps (each
// called on the quiet update thread only), its reading of the seat and its
// restore file.

#include "updates/roads.h"
#include "updates/services.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace updates {

// One downloaded release waiting for a quiet moment: the descriptor, the
// verified archive, and the service that fetched it and will install it.
struct QuietPending {
  Release update;
  std::string bytes;
  std::shared_ptr<UpdateService> service;
};

namespace quietupdate1 {
// The last seat report of the cockpit.
struct Report {
  std::uint64_t at_ms = 0;  // when the shell took it
  bool ok = false;          // both reads of the probe answered
  bool call_live = false;
  bool runs_live = false;
  std::uint64_t input_idle_ms = 0;
};

}  // namespace quietupdate1

// What the quiet road makes of an offered version: taken only when it is
// newer than the running version and than the pending one, so it never
// installs a downgrade. `Current`: not newer than the running version.
// `Held`: not newer than the pending update, which stays.
enum class Offer { Take, Current, Held };
Offer judge_offer(fw::App& app, const std::string& offered);

// Downloads the release quietly and, verified, makes it the
// pending update ("downloaded"), or records "download-failed".
void keep_pending(fw::App& app, const std::shared_ptr<UpdateService>& service, Release release);

// One quiet check: may leave an update in QUIET_PENDING.
void quiet_check(fw::App& app, const RoadDeps& deps);
// Takes the pending update, saves the place and installs; returns only when
// nothing was pending or the install failed.
void quiet_install(fw::App& app, const RoadDeps& deps);

namespace quietupdate1 {
// ZAV_QUIETUPDATE1_EVERY_S trimmed: an optional "+" and decimal digits that
// fit 64 bits; none for anything else.
std::optional<std::uint64_t> pinned_interval_s();
// The restore file's reader: none for anything it does not accept.
std::optional<Restore> parse_restore(const std::string& text);
// The restore file's text: compact, keys in declared order, `window` always.
std::string restore_text(const Restore& restore);
// The reasons to wait, in their fixed order; empty means the seat is quiet.
// `flags` is (dock busy, code asked).
std::vector<std::string> wait_reasons(const std::optional<Report>& report,
                                      std::pair<bool, bool> flags, std::uint64_t now);
// Whether a docked tab's address is on an e-application or e-signature site.
bool dock_url_busy(const std::string& address);

// The interval after k checks without a pinned one: 1,800,000 to 3,600,000 ms.
std::uint64_t jitter_ms(std::uint64_t seed, std::uint64_t k);

// Input this recent means the agent is typing.
inline constexpr std::uint64_t kTypingWithinMs = 120'000;

// The quiet road's waits. The defaults are its real pace; only
// ZAV_QUIETUPDATE1_TEST_MS, a setting for end-to-end tests, changes them: a
// positive whole number of milliseconds that then stands for every one.
struct Pace {
  std::optional<std::uint64_t> check_every_ms;  // none: pinned or jittered
  std::uint64_t pending_sleep_ms = 60'000;
  std::uint64_t probe_wait_ms = 5'000;
  std::uint64_t typing_within_ms = kTypingWithinMs;
};
Pace pace();

// wait_reasons with another typing window.
std::vector<std::string> wait_reasons_within(const std::optional<Report>& report,
                                             std::pair<bool, bool> flags, std::uint64_t now,
                                             std::uint64_t typing_within_ms);
}  // namespace quietupdate1

// The loop on the clock of `deps`; it ends once the application is gone.
void quiet_update_loop(std::shared_ptr<fw::App> app, const RoadDeps& deps);

}  // namespace updates
