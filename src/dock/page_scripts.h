#pragma once
// The page scripts of the dock tabs, held in the executable (scripts/*.js),
// the wrapper that confines a script to pages of chosen hosts and paths, and
// the ordered list of initialization scripts one dock tab's webview gets.

#include "framework/platform.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dock {

// The bodies wrapped so that they run, in order and at once, only where the
// page's host name matches `host_pattern` (no flags) and, when given, its path
// matches `path_pattern` (letter case ignored). The patterns travel as JSON
// string literals, so the page's regular expressions see them exactly. Each
// body is closed with a line break and ";", so one that ends in a line
// comment or without a semicolon still runs.
std::string inject_wrap(std::span<const std::string_view> bodies, std::string_view host_pattern,
                        std::optional<std::string_view> path_pattern = std::nullopt);

// Reports the page to the shell through carrier_page and keeps the marker
// cookie zav_persist. Top frame; once per document (window.__zavReporter).
std::string reporter_script();
// Sets window.__ZAV_DOCK_TAB in the top frame: the variant for the "portal"
// tab or for the "doc" tab; none for any other tab.
std::optional<std::string> dock_tab_mark_script(std::string_view tab);
// Replaces alert, confirm and prompt with answers that never block, posting
// each dialog's text as a __zavDialog message. Once per window.
std::string dialog_neutralizer_script();
// Turns a refused window.open into a navigation of the same frame and
// silences the page's "could not create new window" alert.
std::string foresight_window_fix_script();

// What other subsystems bring to a dock tab's page scripts. An empty text is
// left out of the list.
struct TabScriptSlots {
  std::string pin_relay;      // the texted-code relay
  std::string clock_probe;    // added only while ZAV_THROTTLE_PROBE is set
  std::string chrome_bridge;  // the extension bridge's text
  // The fill-engine loaders, finished and in order, installed as they come.
  std::vector<fw::InitScript> engine;
};

// The initialization scripts of a dock tab's webview, in injection order: the
// reporter, the texted-code relay, the tab mark ("portal" and "doc" only)
// and the clock probe in the top frame; then the frame scripts of every frame
// and the fill-engine loaders.
// `tab` is normalised here.
std::vector<fw::InitScript> dock_tab_scripts(std::string_view id, std::string_view tab,
                                             const TabScriptSlots& slots);

}  // namespace dock
