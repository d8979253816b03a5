#pragma once
// The frame scripts of the dock's own that every dock webview gets in all of
// its frames: the extension bridge, the dialog neutralizer and the Foresight
// window fix, each in its host and path guard. The fill-engine loaders that
// follow them are the cockpit link's, handed over finished.

#include <string>
#include <string_view>
#include <vector>

namespace dock {

// The three wrapped scripts in order. An empty bridge text is left out.
std::vector<std::string> dock_frame_scripts(bool fill_test, std::string_view chrome_bridge);

}  // namespace dock
