#pragma once
// The dock registry DOCK, one per application (dock/state.h): the one record
// of which carrier is active, whether the dock is shown and where, which
// carriers and tabs are live and what the watchers and page reports learned
// about each tab.
//
// Locking: DOCK is the outer lock of the system. Hold it only for table
// work; never across a webview call, an event emission, a wait, a file write
// or a child process. Only the snapshot takes other locks under it.
//
// Keys: a tab's registry key is the carrier id for the portal tab, else the
// id, ":" and the tab name. Per-tab tables are keyed by registry key, per
// carrier tables by carrier id.

#include "base/guarded.h"
#include "dock/labels.h"
#include "dock/services.h"
#include "framework/platform.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dock {

// The error page a tab shows; its serialised form is part of DockState.
struct DockError {
  std::string kind;         // "fg_legacy_login_error", "saml_logout" or kGaveUpKind
  std::string url;          // the address in its log form (redact_url)
  std::uint64_t since = 0;  // ms since the epoch, when it was recorded
  std::uint32_t recoveries = 0;
  bool recovering = false;
  bool operator==(const DockError&) const = default;
};

// The error kind of a tab whose web process the shell stopped bringing
// back: blank until the cockpit opens, focuses or navigates it again.
inline constexpr std::string_view kGaveUpKind = "web_process_gave_up";

struct Dock {
  std::optional<fw::Rect> placement;  // cockpit page pixels; none: the default rectangle
  std::string active;                 // always an id of CARRIERS
  std::string pop_id;                 // the carrier of the last pop
  std::vector<std::string> live;      // carriers with a registered tab, first registration first
  std::map<std::string, std::string> statuses;           // id -> "in" / "out" / "unknown"
  std::map<std::string, std::uint32_t> in_streak;        // id -> confirmed signed-in sightings
  std::map<std::string, std::uint32_t> out_streak;       // id -> signed-out sightings
  std::map<std::string, std::string> urls;               // key -> last noted address
  std::set<std::string> building;                        // keys being built now
  std::set<std::string> arrived;                         // keys whose page reported ready
  std::set<std::string> placed;                          // keys the cockpit placed
  std::map<std::string, DockError> errored;              // key -> error page shown
  std::map<std::string, std::uint32_t> error_streak;     // key -> error-page sightings in a row
  std::map<std::string, std::string> given_up;           // key -> what a given-up tab showed
  std::map<std::string, std::string> tab_active;         // id -> active tab name
  std::map<std::string, std::vector<std::string>> tabs;  // id -> tabs other than "portal"
  std::uint64_t place_seq = 0;                           // the cockpit's placement answers
  std::uint64_t pop_seq = 0;                             // opens that asked for a pop
  std::uint64_t close_seq = 0;                           // dock closes
  bool visible = false;
};

// The locked registry; the lock is released when the guard goes. A guard
// left by an exception marks the registry unusable (see base/guarded.h).
using DockGuard = base::GuardedLock<Dock>;

class DockRegistry {
 public:
  // Created at the first lock: `active` is the id in the file `dock-active`
  // of the application data folder when the carrier table knows it (after
  // trimming white space), else "nationallife".
  DockGuard lock();

 private:
  std::once_flag once_;
  base::Guarded<Dock> dock_;
};

// The largest `dock-active` read: the longest id with room for white space
// around it. A larger file is no id of ours.
inline constexpr std::size_t kDockActiveLimit = 4096;

// The id the registry starts from: `dock-active`, or "nationallife" (also
// when the file is a link, not a regular file or over kDockActiveLimit).
std::string remembered_active();

// ---------------------------------------------------------------- keys

// The carrier's active tab: its entry in Dock.tab_active, or "portal". The
// caller holds the lock and passes the record.
std::string active_tab(const Dock& dock, std::string_view id);

// The registry key a webview label names: dock_key of the label's carrier and
// the tab name between the label's first and second ":" ("portal" without a
// colon). Empty for labels outside the grammar.
std::string dock_key_for_label(std::string_view label, std::string_view fallback);
// The fixed tabs of a carrier: "portal", then "winflex" for moo. Never "doc".
std::vector<std::string> tab_keys(std::string_view id);

// ---------------------------------------------------------------- purges

// Forgets a closed carrier: its keys in the registry and the page-report
// tables, its streaks, tabs and active tab; its status becomes "unknown".
// When it was active, the last live carrier takes over, or, with none left,
// the dock is hidden and unplaced and close_seq grows. Answers whether the
// carrier was active. Call after its webviews are closed.
bool purge_carrier(fw::App& app, std::string_view id);
// Forgets one rebuilt tab's marks; its address stays and its error record is
// marked recovering with the attempt number.
void purge_key(fw::App& app, std::string_view id, std::string_view tab, std::string_view key,
               std::uint32_t attempt);

// ---------------------------------------------------------------- the active tab

// The webview of the active carrier's active tab, or null.
std::shared_ptr<fw::Webview> active_dock_webview(fw::App& app);

}  // namespace dock
