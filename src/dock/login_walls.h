#pragma once
// Sign-in walls: a tab that stands on its sign-in form. A wall that stands
// untouched for the stale period is re-minted (the tab is sent home for a
// fresh form); one that still shows the same form 25 s after a re-mint is
// stuck and the tab is rebuilt within its recovery budget. A fresh form soon
// after a sign-in submit marks the sign-in discarded.

#include "dock/services.h"
#include "dock/state.h"
#include "framework/platform.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace dock {

inline constexpr std::uint64_t kStuckAfterSecs = 25;
inline constexpr std::uint64_t kRemintSpacingSecs = 120;
inline constexpr std::uint32_t kMaxRemints = 240;
inline constexpr std::uint64_t kDiscardWindowSecs = 90;

// The `state` query value of a sign-in page's address, byte for byte: the
// first "&" piece of the query (between the first and any second "?", before
// any "#") that begins with "state=".
std::string form_state(std::string_view href);

// ZAV_LOGIN_STALE_S as whole seconds (trimmed, digits with one optional
// "+"); 600 when unset, malformed, too large or 0.
std::uint64_t login_stale_secs();

// The wall rules for one page report of the key: a ready report without a
// password box forgets the key's wall, submit and discarded mark; one with
// a password box keeps or replaces the wall and may mark a discard.
void login_wall_upkeep(fw::App& app, const std::string& key, const PageInfo& info);

// Notes a sign-in submit when the address key passes a sign-in callback.
void note_login_submit(fw::App& app, const std::string& key, std::string_view url);

// What one watcher pass does with a wall, decided from the wall alone at
// monotonic `now_ms`: nothing, the stuck rebuild, or a re-mint.
struct RemintDecision {
  enum class Act { None, Stuck, Remint } act = Act::None;
  std::uint64_t waited_s = 0;        // since the form first reported
  std::uint64_t since_remint_s = 0;  // Stuck: since the last re-mint
  std::uint32_t attempt = 0;         // Remint: its number
};
RemintDecision decide_remint(const LoginWall& wall, std::int64_t now_ms, std::uint64_t stale_secs);

// One watcher pass over the key's wall (any thread; the tab's webview is
// named by label): decided and noted under one hold of LOGIN_WALLS, acted on
// after it.
void maybe_remint_login(fw::App& app, const std::string& label, const std::string& carrier,
                        const std::string& key);

}  // namespace dock
