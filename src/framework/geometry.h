#pragma once
// Sizes and places of windows, views and monitors.

#include <cmath>
#include <cstdint>
#include <string>

namespace fw {

// Logical points unless a name says physical.
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};
struct PhysicalSize {
  uint32_t w = 0, h = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  int32_t x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct Monitor {
  std::string name;
  double scale = 1.0;
  PhysicalPosition position;  // physical pixels
  PhysicalSize size;          // physical pixels
};

// Whether a size, or a rectangle, is made of finite numbers and is not
// negative: what windows and views take.
inline bool finite_size(double w, double h) {
  return std::isfinite(w) && std::isfinite(h) && w >= 0 && h >= 0;
}
inline bool finite_rect(const Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && finite_size(r.w, r.h);
}

}  // namespace fw
