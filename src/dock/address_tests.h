#pragma once
// The address tests that new-window routing and the in-flight mark ask.
//
// The tests keep no state, take no lock and never fail: an address that
// cannot be read as expected answers none or no. Whether an address belongs
// to a carrier or vendor is decided on the host of the parsed address, with
// a dot before a domain (a look-alike host that only ends in the same
// letters belongs to nobody).

#include "dock/registry.h"
#include "framework/platform.h"

#include <optional>
#include <string>
#include <string_view>

namespace dock {

// "doc" when the address is an https document that belongs in the carrier's
// document tab (its path ends in ".pdf" or "/streampdf.aspx", any letter
// case, query and fragment aside); none otherwise, and none when not enabled.
std::optional<std::string> doc_tab_for(std::string_view address, bool enabled = true);

// Whether the dock takes a new window's address at all: any address that
// belongs to a carrier (`carrier_address`, what classify tells of it), else a
// WinFlex address over http or https when the opening tab's carrier is moo,
// unless SIMULATE_NO_COMPANION is "1".
bool dock_takes(std::string_view address, std::string_view opener, bool carrier_address);

// Whether the address is on the iPipeline e-application platform: its host is
// the platform's domain or a name under it.
bool is_platform_url(std::string_view address);

// Whether some tab of the carrier (key `id` or `id:...` in Dock.urls) shows
// a platform address. The caller holds DOCK.
bool dock_in_flight(const Dock& dock, std::string_view id);

}  // namespace dock
