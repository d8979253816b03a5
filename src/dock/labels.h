#pragma once
// The dock's own side of its labels (the face holds the rest): tab names
// inside the dock, and where each carrier tab starts (its home address with
// the environment's overrides).
//
// Nothing here takes the DOCK lock; the environment is read anew at every
// call, so a switch changed while the process runs counts at the next call.

#include <string>
#include <string_view>

namespace dock {

// ---------------------------------------------------------------- labels

// The normalised tab name: "doc", "winflex" for moo only, else "portal"
// (any other word, another letter case of "doc", the empty text).
std::string tab_or_main(std::string_view id, std::string_view tab);
// The tab name inside a registry key, not normalised: "portal" for a key
// without ":", else the piece between the first and the second ":".
std::string tab_for_key(std::string_view key);

// ---------------------------------------------------------------- addresses

// The carrier's home address, parsed: ZAV_FILL_TEST_URL when not blank, else
// ZAV_CARRIER_HOME_<ID> when not blank, else the table's; a candidate that
// does not parse falls back to the table's. An id the table does not know
// takes the first carrier's home. Never fails ("about:blank" at worst).
std::string carrier_home_url(std::string_view id);
// A tab's home address: the fixed WinFlex home for moo's "winflex" tab,
// else the carrier's home (the "doc" tab has none of its own).
std::string tab_home_url(std::string_view id, std::string_view tab);

}  // namespace dock
