#pragma once
// What the rest of the shell uses of the updates: the update state and its
// gate, the start-up check and the quiet loop, the restore after a quiet
// install, the seat probe and the body of `quiet_update_report`.

#include "framework/clock.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace updates {

// 0 pending (at start), 1 settled, 2 installing. Stored with release
// ordering, read with acquire ordering.
inline constexpr int kUpdatePending = 0;
inline constexpr int kUpdateSettled = 1;
inline constexpr int kUpdateInstalling = 2;
// The application's UPDATE_STATE (any thread).
std::atomic<int>& update_state(fw::App& app);

// Returns once the start-up check counts as settled: polls every 120 ms;
// without limit while installing; while pending for at most 12,000 ms, after
// which it marks the state settled (unless an install began first, which it
// then waits for) and logs the ceiling.
void update_gate_wait(fw::App& app, const fw::Clock& clock = fw::real_clock());

// The start-up update check, run as a task; sets UPDATE_STATE when it settles.
void run_update_check(std::shared_ptr<fw::App> app);
// The quiet update loop; the quiet update thread only runs it.
void quiet_update_loop(std::shared_ptr<fw::App> app);

namespace quietupdate1 {

struct Restore {
  std::string url;
  std::uint64_t at_ms = 0;
  std::string from;
  std::string to;
  std::optional<std::array<double, 4>> window;  // x, y, width, height (logical)
};

// True when ZAV_QUIETUPDATE1_OFF, trimmed, is "1".
bool off();
// The page to reopen: `url` as saved, when at most 15 minutes old (or at most
// one minute ahead of `now_ms`) and of `origin`; else none.
std::optional<std::string> restore_url(const Restore& restore, const std::string& origin,
                                       std::uint64_t now_ms);
// The seat probe, a top-frame initialisation script of the cockpit, built for
// the cockpit's origin ("" installs it nowhere).
std::string probe_script(const std::string& cockpit_origin);

}  // namespace quietupdate1

// The largest restore file read: a saved place with a long page address and
// room to spare. A larger file is corrupt.
inline constexpr std::size_t kRestoreFileLimit = 1 << 20;

// Takes back the place saved before a quiet install: reads
// `quietupdate1-restore.json`, deletes it, parses it. A link or anything but
// a regular file is not read and stays; one over kRestoreFileLimit is
// deleted unread.
std::optional<quietupdate1::Restore> quiet_take_place();

namespace command {
fw::Result<fw::Json> quiet_update_report(fw::App& app, const fw::Caller& caller, bool ok,
                                         bool call_live, bool runs_live,
                                         std::uint64_t input_idle_ms);
}  // namespace command

}  // namespace updates
