#pragma once
// The geometry report of the window `main`: where each webview sits and how
// large it is, in physical pixels and in logical points, with an address per
// webview. Reading the getters and building the report are kept apart, so a
// test can play every failed read without a backend that fails.

#include "framework/json.h"
#include "framework/platform.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dock {

// Physical pixels as read, before any rounding.
struct PixelPoint {
  double x = 0, y = 0;
};
struct PixelSize {
  double w = 0, h = 0;
};

struct WebviewGeometry {
  std::string label;
  std::optional<PixelPoint> pos;  // none: the position could not be read
  std::optional<PixelSize> size;  // none: the size could not be read
  double css_scale = 1.0;         // window points per CSS pixel of its page (page_scale)
};

struct WindowGeometry {
  std::optional<double> scale;  // none: unreadable (the report then uses 1.0)
  std::optional<PixelSize> outer, inner;
  std::vector<WebviewGeometry> webviews;  // in the framework's order
};

// What the window's and its webviews' getters answer. Webview bounds are
// logical, so they are scaled by the window's scale factor (1.0 when that is
// unreadable). Takes no lock but the simulated zoom's; main thread.
WindowGeometry read_geometry(fw::App& app, const fw::Window& window);

// What the report needs besides the window: copies of Dock.urls and
// Dock.active, and the cockpit server's address.
struct GeometryAddresses {
  std::map<std::string, std::string> urls;
  std::string active;
  std::string cockpit;
};

// The report object. Every number but the physical position is a double, so
// whole values go out with their fraction ("1600.0").
fw::Json geometry_report(const WindowGeometry& geometry, const GeometryAddresses& addresses);

}  // namespace dock
