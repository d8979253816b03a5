#pragma once
// The fixed rules of trusted input: which hosts a plan may run on, which
// presses a click may make, which names and texts the machine never presses
// or types, the agent's own signature pages, whether the caller is the
// carrier on screen, the click roads and the keys the channel sends.
//
// Pure apart from reading the environment at every call; safe on any thread.

#include "framework/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace input {

// The sentence of the first refused word the text holds (ASCII capitals
// lowered, not trimmed), or none.
std::optional<std::string> trusted_input_name_refused(std::string_view text);

// True while ZAV_ESIGNNATIVE1_OFF is exactly "1".
bool esign_open_off();
// Whether a click of `kind` named `name` may press a control on `host`.
bool identity_press_allowed(std::string_view host, std::string_view kind, std::string_view name);
// An allowed press of a kind whose names need not pass the refused words.
bool esign_verify_cleared(std::string_view host, std::string_view kind, std::string_view name);
// Every step an allowed identity press (false for an empty list).
bool plan_is_identity_press(std::string_view host, const fw::Json& steps);
// The hosts on which any plan may run; in the local fill-test mode also
// localhost and 127.0.0.1.
bool trusted_input_host_allowed(std::string_view host);
// Whether the address is one of the agent's own signature pages.
bool agent_sign_page_allowed(std::string_view address);
// The dock is shown and the caller is the tab on screen, by its label: a
// carrier's other tabs lie parked beside the window, where a real click
// would reach whatever window is there. `tab` is the active carrier's active
// tab; the caller copies the three from the dock under one lock.
bool trusted_click_on_screen(std::string_view label, std::string_view active, std::string_view tab,
                             bool visible);

// Trimmed (Unicode white space) and ASCII-lowered.
std::string trim_lower(std::string_view text);

// How a click reaches the portal.
enum class MacClickRoad { NsEvent, CgWin, Pid };
std::optional<MacClickRoad> parse_road(std::string_view text);
const char* road_name(MacClickRoad road);

// The X keysym of a special key name (trimmed, ASCII case ignored), or none.
std::optional<std::uint32_t> special_keycode(std::string_view name);

// One accepted step of a plan, in plan order.
struct StepRow {
  std::string op;  // "click", "type" or "key"
  double x = 0, y = 0;
  std::string text;    // the typed text, or the key name as written
  bool field = false;  // a click that only focuses a form field
};
// Unicode scalar values typed by the type rows.
std::size_t typed_char_count(const std::vector<StepRow>& rows);
// The key rows' names, as written.
std::vector<std::string> key_names(const std::vector<StepRow>& rows);
// The scalar values of UTF-8 text (invalid bytes count one each, as U+FFFD).
std::u32string utf8_scalars(std::string_view text);

}  // namespace input
