#pragma once
// Internal to the dock: every table the dock keeps for one application,
// owned by it and made on first use. A second application in the same
// process has tables of its own.
//
// Locking: DOCK is the outer lock (see dock/registry.h). Every other table
// has its own lock, a leaf: never held while DOCK or another table is taken,
// except that the snapshot copies LOGIN_DISCARDED and the board's session
// clocks and texted-code asks under DOCK.

#include "base/guarded.h"
#include "dock/pages.h"
#include "dock/registry.h"
#include "dock/services/board.h"
#include "dock/services/neighbours.h"
#include "dock/zoom.h"
#include "framework/platform.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace dock {

// A tab that stands on its sign-in form (dock/login_walls.h).
struct LoginWall {
  std::string state;                        // the form's `state` query value, or ""
  std::optional<std::string> remint_state;  // the state showing at the last re-mint
  std::int64_t first_seen = 0;              // monotonic ms: this form first reported
  std::optional<std::int64_t> reminted_at;  // monotonic ms of the last re-mint
  std::uint32_t remints = 0;                // re-mints for this tab's walls
  std::optional<bool> touched;              // whether a hand has been on the form
};

struct State {
  DockRegistry DOCK;

  // Registry key -> last page report.
  base::Guarded<std::map<std::string, PageReport>> PAGE_REPORTS;
  // Registry key -> last reported PDF address.
  base::Guarded<std::map<std::string, PdfReport>> PAGE_PDF_URLS;
  // Registry key -> href, U+0001 and title of the page last logged. Never
  // pruned: a carrier reopened on the same page logs no new record.
  base::Guarded<std::map<std::string, std::string>> PAGE_LOGGED;

  // Whether the last placement of the shown tab had to be moved or resized
  // to fit the window. Written only by tile.
  std::atomic<bool> LAST_PLACE_CLAMPED{false};
  // Label -> the size the webview last had in place (logical points).
  base::Guarded<std::map<std::string, std::pair<double, double>>> LAST_SHOWN_SIZE;
  // The key of the last dock audit logged as an escape.
  base::Guarded<std::optional<std::string>> LAST_DOCK_AUDIT;
  // Carrier id -> the rounded box ("x,y,w,h") last logged as "dock-placed"
  // for it. The record is written while the lock is held, so two placements
  // never log out of order. Never pruned, not even by a hide.
  base::Guarded<std::map<std::string, std::string>> LAST_PLACE;

  // Registry key -> its sign-in wall.
  base::Guarded<std::map<std::string, LoginWall>> LOGIN_WALLS;
  // Registry key -> monotonic ms of the last sign-in submit seen.
  base::Guarded<std::map<std::string, std::int64_t>> LOGIN_SUBMITS;
  // Registry keys whose last sign-in was discarded.
  base::Guarded<std::set<std::string>> LOGIN_DISCARDED;

  // The next stand-in's sequence number; starts at 1.
  std::atomic<std::uint64_t> STAND_IN_SEQ{1};
  // Stand-ins built in this run; never lowered.
  std::atomic<std::uint64_t> STAND_IN_ALIVE{0};

  // Registry key -> recoveries made in its current budget.
  base::Guarded<std::map<std::string, std::uint32_t>> RECOVERY_COUNTS;
  // Registry key -> monotonic ms of its last recovery.
  base::Guarded<std::map<std::string, std::int64_t>> RECOVERY_TIMES;

  // The F&G sign-in recovery deadline (ms since the epoch); 0 is disarmed.
  std::atomic<std::uint64_t> FG_SIGNIN_RECOVERY_UNTIL{0};

  SimZoom SIM_ZOOM;

  // What the subsystems above the dock write for it to read
  // (dock/services/board.h).
  Board board;
  // What the shell's setup hands the dock of the subsystems above it, every
  // member filled (dock/services/neighbours.h); none until it is installed.
  // Replaced whole, never changed in place, so a reader keeps
  // what it took. A leaf lock.
  base::Guarded<std::shared_ptr<const Neighbours>> DOCK_NEIGHBOURS;
};

inline State& state(fw::App& app) { return app.part<State>(); }

}  // namespace dock
