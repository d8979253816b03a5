#pragma once
// What the rest of the shell uses of the updates: the update state and its
// gate, the start-up check and the quiet loop, the update events and the
// relaunch, the restore after a quiet install, the seat probe and the body of
// `quiet_update_report`.

#include "framework/clock.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace updates {

// 0 pending (at start), 1 settled, 2 installing. Stored with release
// ordering, read with acquire ordering.
inline constexpr int kUpdatePending = 0;
inline constexpr int kUpdateSettled = 1;
inline constexpr int kUpdateInstalling = 2;
extern std::atomic<int> UPDATE_STATE;

// Returns once the start-up check counts as settled: polls every 120 ms;
// without limit while installing; while pending for at most 12,000 ms, after
// which it marks the state settled (unless an install began first, which it
// then waits for) and logs the ceiling.
void update_gate_wait(const fw::Clock& clock = fw::real_clock());

// The start-up update check, run as a task; sets UPDATE_STATE when it settles.
void run_update_check(std::shared_ptr<fw::App> app);
// The quiet update loop; the quiet update thread only runs it.
void quiet_update_loop(std::shared_ptr<fw::App> app);

// The event `zav-update` to every page: {pct, stage, version}, absent
// options as null; the failure form {pct null, reason, stage "failed",
// version the running version}.
void update_say(fw::App& app, const std::string& stage, const std::optional<std::string>& version,
                std::optional<std::uint64_t> pct);
void update_say_failed(fw::App& app, const std::string& reason);

// Releases the single-instance guard and re-executes the running executable
// in this process; the new program writes the "relaunch" record once it runs,
// a failed exec writes it here. A watchdog ends the process 1.2 s after the
// call whatever happens. Returns only when the watchdog cannot be started
// (the error), having done nothing.
fw::Status relaunch_and_exit();

namespace quietupdate1 {

struct Restore {
  std::string url;
  std::uint64_t at_ms = 0;
  std::string from;
  std::string to;
  std::optional<std::array<double, 4>> window;  // x, y, width, height (logical)
};

// The last seat report of the cockpit.
struct Report {
  std::uint64_t at_ms = 0;  // when the shell took it
  bool ok = false;          // both reads of the probe answered
  bool call_live = false;
  bool runs_live = false;
  std::uint64_t input_idle_ms = 0;
};

// True when ZAV_QUIETUPDATE1_OFF, trimmed, is "1".
bool off();
// ZAV_QUIETUPDATE1_EVERY_S trimmed: an optional "+" and decimal digits that
// fit 64 bits; none for anything else.
std::optional<std::uint64_t> pinned_interval_s();
// The page to reopen: `url` as saved, when at most 15 minutes old (or at most
// one minute ahead of `now_ms`) and of `origin`; else none.
std::optional<std::string> restore_url(const Restore& restore, const std::string& origin,
                                       std::uint64_t now_ms);
// The restore file's reader: none for anything it does not accept.
std::optional<Restore> parse_restore(const std::string& text);
// The restore file's text: compact, keys in declared order, `window` always.
std::string restore_text(const Restore& restore);
// The seat probe, a top-frame initialisation script of the cockpit, built for
// the cockpit's origin ("" installs it nowhere).
std::string probe_script(const std::string& cockpit_origin);
// The reasons to wait, in their fixed order; empty means the seat is quiet.
// `flags` is (dock busy, code asked).
std::vector<std::string> wait_reasons(const std::optional<Report>& report, std::pair<bool, bool> flags,
                                      std::uint64_t now);
// Whether a docked tab's address is on an e-application or e-signature site.
bool dock_url_busy(const std::string& address);

}  // namespace quietupdate1

// Takes back the place saved before a quiet install: reads
// `quietupdate1-restore.json`, deletes it, parses it.
std::optional<quietupdate1::Restore> quiet_take_place();

namespace command {
fw::Result<fw::Json> quiet_update_report(const fw::Caller& caller, bool ok, bool call_live, bool runs_live,
                                         std::uint64_t input_idle_ms);
}  // namespace command

}  // namespace updates
