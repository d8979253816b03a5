#pragma once
// What the agent would see: window titles and screenshots of the X screen.

#include "framework/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct XWindow {
  std::string id;  // as xwininfo prints it: "0x1a00007"
  std::string title;
};

// Every named window on the screen (`xwininfo -root -tree`), of the test's
// display or the one named.
fw::Result<std::vector<XWindow>> windows(const std::string& display = "");

// The named windows found in one `xwininfo -tree` listing.
std::vector<XWindow> parse_windows(std::string_view listing);

// Where a window is on the screen and its size, as `xwininfo -id` tells
// them.
struct XGeometry {
  int x = 0;  // absolute upper-left corner
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const XGeometry&) const = default;
};
fw::Result<XGeometry> window_geometry(const std::string& id);

// Asks the window to close as a window manager's close button does (a
// WM_DELETE_WINDOW message); false when the message could not be sent.
bool close_window(const std::string& id, const std::string& display = "");

// A screenshot below this standard deviation (0..1) is one flat colour.
inline constexpr double kBlankBelow = 0.02;

// Writes a PNG of `window` ("root": the whole screen) with `import -window`
// and answers the standard deviation of its pixels (ImageMagick's fx).
fw::Result<double> screenshot(const std::filesystem::path& png, const std::string& window = "root");

}  // namespace e2e
