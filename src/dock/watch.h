#pragma once
// The watch over the address each carrier tab shows: it records the
// address, finds the two known carrier error pages, rebuilds a tab stuck on
// one within a recovery budget, and derives the carriers' sign-in statuses.

#include "base/guarded.h"
#include "dock/services.h"
#include "framework/platform.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dock {

inline constexpr std::uint32_t kSightingsBeforeRecord = 3;
inline constexpr std::uint32_t kRecoveryBudget = 2;
inline constexpr std::uint64_t kBudgetRefillSecs = 600;
inline constexpr std::uint64_t kRecoverySpacingSecs = 44;
inline constexpr std::uint32_t kInConfirmations = 2;
inline constexpr std::uint32_t kOutSightings = 3;

// The key's recovery count, 0 without one.
std::uint32_t recovery_count(fw::App& app, std::string_view key);

// "fg_legacy_login_error", "saml_logout", or none, from the address alone.
std::optional<std::string> error_kind(std::string_view address);

// One sighting of a tab's address (registry key, the tab's carrier). Never
// fails; holds no lock across the calls it makes.
void note_url(fw::App& app, const std::string& key, const std::string& carrier,
              const std::string& address);

// Rebuilds a tab: at most once per 44 s per key; counts the attempt, closes
// the webview, forgets the tab's marks, builds it again and re-lays out.
void recover_dock_tab(fw::App& app, const std::string& carrier, const std::string& key,
                      std::string_view kind);

// One pass of the carrier address watcher over the window `main`.
void watch_pass(fw::App& app);

}  // namespace dock
