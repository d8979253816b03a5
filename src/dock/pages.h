#pragma once
// The page-report side of the dock: what the portal pages' reports leave in
// the dock's tables, and the carriers' sign-in statuses.

#include "base/guarded.h"
#include "dock/services.h"
#include "framework/platform.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dock {

// A tab's last page report: the address key of its href and whether it
// showed a password box.
struct PageReport {
  std::string url_key;
  bool has_password = false;
  bool operator==(const PageReport&) const = default;
};

// The PDF address a page of the tab reported, and when (ms since the epoch).
struct PdfReport {
  std::string url;
  std::uint64_t at_ms = 0;
};

// A copy of the key's last page report, or none.
std::optional<PageReport> last_report_for(fw::App& app, std::string_view key);

// Records a carrier's sign-in status; when it changed, resets the carrier's
// keychain presses on "in" and emits `dock`.
void set_status(fw::App& app, std::string_view id, std::string_view status);

// Takes one page report from the calling webview (registry key and carrier
// from its label): logs a new page, keeps its PDF address, marks the tab
// arrived, keeps the report, keeps the sign-in walls and hands the address
// to the address watch, or, for a sign-in form of a carrier, marks the
// carrier signed out. Answers nothing.
void carrier_page_impl(fw::App& app, const std::string& webview_label, const PageInfo& info);

}  // namespace dock
