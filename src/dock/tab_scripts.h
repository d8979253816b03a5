#pragma once
// The page scripts a dock tab is built with, in injection order.

#include "framework/platform.h"

#include <string>
#include <vector>

namespace dock {

std::vector<fw::InitScript> tab_page_scripts(const std::string& id, const std::string& tab);

}  // namespace dock
