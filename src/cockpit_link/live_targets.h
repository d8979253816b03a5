#pragma once
// Which webviews the live socket's pushes reach: the cockpit, and the dock
// tabs whose page is on a carrier's or its vendors' hosts. Stand-in windows,
// the cockpit's stray pages and foreign pages in a dock tab get nothing.

#include "framework/platform.h"

#include <string_view>

namespace cockpit_link {

bool push_goes_to(std::string_view label, std::string_view page_address);

// The pages a push is for: the cockpit's own (dock::cockpit_page), and the
// dock's tabs whose page is on the hosts above.
bool push_audience(const fw::EventPage& page);

}  // namespace cockpit_link
