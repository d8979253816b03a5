#pragma once
// Where the calling carrier webview lies on the screen, read once per
// command on the main thread, and the plan's summary built from it.

#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"
#include "input/trust_rules.h"

#include <optional>
#include <string>
#include <vector>

namespace input {

// Logical points: the window's content area on the screen, the webview
// inside it, the page's scale (window points per CSS pixel: the placement
// zoom times the engine's scale for the desktop's text size) and the
// window's scale (device pixels per point).
struct TrustGeom {
  double origin_x = 0, origin_y = 0;
  double view_x = 0, view_y = 0;
  double zoom = 1.0;
  double scale = 1.0;
  // The part of the webview that lies inside the window's content area, in
  // the window's logical points; empty for a view parked beside the window.
  fw::Rect visible;
};

// Whether the page point (CSS pixels) lands inside the visible part of the
// calling webview after zoom. A point on the far edge is outside.
bool point_in_view(const TrustGeom& geom, double x, double y);

// Where a click at the page point (CSS pixels) is pressed: on the system
// road the whole device pixel of the screen, on the window road the whole
// point of the view (its own coordinates). Each press lands on a whole
// pixel, so the page point it really reaches is worked back from there.
struct PressPoint {
  double x = 0, y = 0;
};
PressPoint system_press(const TrustGeom& geom, double x, double y);
PressPoint window_press(const TrustGeom& geom, double x, double y);
// The page point (CSS pixels) that the press for (x, y) lands on.
PressPoint landing_point(const TrustGeom& geom, double x, double y, bool system);

// The main-thread read: the window `main`, its scale (1.0 when unreadable),
// its content origin and size, the webview `label` and its place in the
// window; then it asks `main` to take the keyboard focus and reads the
// page's scale. None when the window, its origin or size, the webview or
// its place is missing.
// Without `focus` the window is only measured.
std::optional<TrustGeom> read_trust_geom(fw::App& app, const std::string& label, bool focus = true);

// Whether two readings put every page point at the same screen point.
bool same_place(const TrustGeom& a, const TrustGeom& b);

// Runs read_trust_geom on the main thread and waits at most 3 s. The
// failures are the refusal answers of reason "unreachable".
fw::Result<TrustGeom> measure(fw::App& app, const std::string& label, fw::Json& refusal_out);

// Half away from zero, kept a floating-point value.
double round_half_away(double v);

// `clicks`, `keys`, `points` (css and screen point of each click), `typed_chars`, `zoom`.
fw::Json plan_summary(const std::vector<StepRow>& rows, const TrustGeom& geom);

}  // namespace input
