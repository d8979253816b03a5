#pragma once
// Which webviews the live socket's pushes reach: the cockpit, and the dock
// tabs whose page is on a carrier's or its vendors' hosts. Stand-in windows,
// the cockpit's stray pages and foreign pages in a dock tab get nothing.

#include <string_view>

namespace cockpit {

bool push_goes_to(std::string_view label, std::string_view page_address);

}  // namespace cockpit
