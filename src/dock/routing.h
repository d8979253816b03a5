#pragma once
// Where the navigations and new windows that portal pages start go: into the
// carrier's portal, document or companion tab, into the requesting tab, or
// nowhere; and the hidden stand-in windows handed to F&G pages so that their
// window.open gets a live window while the dock shows the address.
// Every handler here runs on the main thread, inside the webview's callback.

#include "framework/platform.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dock {

// ---------------------------------------------------------------- navigation

// Arms the F&G sign-in recovery (State::FG_SIGNIN_RECOVERY_UNTIL) for 120 s;
// done each time the dock sends the F&G portal to its sign-in address.
void arm_fg_signin_recovery(fw::App& app);

struct NavigationContext {
  std::weak_ptr<fw::App> app;
  std::string carrier;
  bool is_doc_tab = false;
  bool is_portal_tab = false;
};
// True lets the navigation go on.
bool dock_on_navigation(const NavigationContext& ctx, std::string_view address);

// ---------------------------------------------------------------- new windows

struct NewWindowContext {
  std::weak_ptr<fw::App> app;
  std::string carrier;
  std::string label;  // the requesting webview's own label
  bool is_doc_tab = false;
};
fw::NewWindowDecision dock_on_new_window(const NewWindowContext& ctx,
                                         const fw::NewWindowRequest& request);

// "winflex" for a moo address on the WinFlex site; none otherwise.
std::optional<std::string> companion_tab_for(std::string_view carrier, std::string_view address);
// Whether an F&G address is an e-signature step of the FireLight site that
// belongs in the portal tab (off with ZAV_DOCTAB4_OFF "1").
bool doc_tab_hands_back(std::string_view carrier, std::string_view address);
// Opens the companion tab at the address and makes it active.
void open_companion_tab(fw::App& app, const std::string& carrier, const std::string& tab,
                        const std::string& address);

// ---------------------------------------------------------------- stand-ins

inline constexpr std::uint64_t kStandInLimit = 40;

// The answer on the routes that show the address in a dock tab: a hidden
// 1×1 stand-in window for F&G, built through the request; deny for everyone
// else, and when the framework cannot build it ("stand-in-failed").
fw::NewWindowDecision routed_new_window_answer(fw::App& app, std::string_view carrier,
                                               std::string_view dock_label,
                                               const fw::NewWindowRequest& request);

// The stand-in's navigation rule: in the default mode only "about:blank"
// passes; a stand-in of the earlier mode goes anywhere.
bool stand_in_navigation(const std::string& label, bool earlier_mode, std::string_view address);

// Whether a new tab of `carrier` is built letting its pages open windows
// from script without a user gesture: F&G's, unless ZAV_POPUPMAC2_OFF is "1".
bool wants_script_windows(std::string_view carrier);
// Logs "popup-auto" with what the engine made of that switch. Posts the
// reading to the main thread and returns at once.
void log_script_windows(fw::App& app, const std::string& label, const std::string& carrier,
                        const std::string& tab);

}  // namespace dock
