#pragma once
// Texted-code asks and their entry: the reader of an ask, the stored form,
// which tabs of a carrier ask, and the script that hands a code to a tab.

#include "input/services.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace input {

// The ask as the table keeps it: label cut to 160 characters, len at most
// 24, kind "human" or "send" or empty, page cut to 120 characters.
PinAsk stored_ask(const PinAsk& ask);
// Records or clears the tab's ask in the dock board's asks; true when the
// table changed. `origin` and `load` say which page told it (PinAsk); a
// repeated report from a newer page of the tab takes them over without being
// a change.
bool note_pin_ask(dock::Board& board, const std::string& tab, const std::optional<PinAsk>& ask,
                  const std::string& origin = {}, std::uint64_t load = 0);
// How many pages the tab's main frame has committed so far.
std::uint64_t pin_page_load(fw::App& app, const std::string& tab);
// Whether a code may go to a page at this address: a carrier scheme (https,
// loopback http under a fill test) on one of the carriers' hosts.
bool carrier_pin_page(std::string_view address);
// The asking labels whose carrier is `carrier`, in the table's order, of
// the board's asks as the caller took them.
std::vector<std::string> asking_tabs_of(const std::map<std::string, PinAsk>& asks,
                                        std::string_view carrier, std::string_view active);
// Whether a code is 3 to 12 ASCII letters or digits.
bool pin_code_ok(std::string_view code);
// The call evaluated in the asking tab; it does nothing in a document of
// another origin than `origin`, the asking page's.
std::string pin_enter_script(std::string_view code, std::string_view origin);

}  // namespace input
