#pragma once
// The page scripts a dock tab is built with, in injection order.

#include "framework/platform.h"

#include <string>
#include <vector>

namespace dock {

// With what the application's neighbours handed its dock.
std::vector<fw::InitScript> tab_page_scripts(fw::App& app, const std::string& id,
                                             const std::string& tab);

}  // namespace dock
