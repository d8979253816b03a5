/*
 * Reads where a webview sits on the screen and maps page points through that reading. A CSS
 * coordinate times the zoom plus the view's offset is a window point; adding the window's origin
 * gives a screen point, and the scale turns that into device pixels. measure makes the reading on
 * the main thread, and the mapping functions are plain arithmetic on the result, so they are only
 * as fresh as the reading.
 */
#include "input/geometry.h"

#include "dock/services.h"
#include "framework/native_input.h"
#include "input/plan.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace input {

std::optional<TrustGeom> read_trust_geom(fw::App& app, const std::string& label, bool focus) {
  auto window = app.window("main");
  if (!window) return std::nullopt;
  auto scale_r = window->scale_factor();
  // The scale is a divisor below, so a missing, zero, negative or non-finite one becomes 1.
  const double scale = scale_r && std::isfinite(*scale_r) && *scale_r > 0 ? *scale_r : 1.0;
  auto origin = app.native_input().content_origin(*window);
  if (!origin) return std::nullopt;
  auto inner = window->inner_size();
  if (!inner) return std::nullopt;
  auto view = app.webview(label);
  if (!view || view->closed()) return std::nullopt;
  auto bounds = view->bounds();  // logical points inside the content area
  if (!bounds) return std::nullopt;
  // Asked for only after the required reads have succeeded, so a failed reading leaves the focus
  // alone.
  if (focus) (void)window->set_focus();
  TrustGeom g;
  g.origin_x = origin->x / scale;
  g.origin_y = origin->y / scale;
  g.view_x = bounds->x;
  g.view_y = bounds->y;
  g.zoom = dock::page_scale(app, view.get());
  g.scale = scale;
  // Cuts the view to the content area: a view at x = -20 and 300 wide in a content area 200 wide
  // keeps 0 to 200. Without overlap `visible` keeps its default.
  const double left = std::max(bounds->x, 0.0);
  const double top = std::max(bounds->y, 0.0);
  const double right = std::min(bounds->x + bounds->w, inner->w / scale);
  const double bottom = std::min(bounds->y + bounds->h, inner->h / scale);
  if (right > left && bottom > top) g.visible = fw::Rect{left, top, right - left, bottom - top};
  return g;
}

bool same_place(const TrustGeom& a, const TrustGeom& b) {
  // Exact comparison on purpose of use: the smallest shift counts as a move, and a NaN on either
  // side makes the readings differ.
  return a.origin_x == b.origin_x && a.origin_y == b.origin_y && a.view_x == b.view_x &&
         a.view_y == b.view_y && a.zoom == b.zoom && a.scale == b.scale && a.visible == b.visible;
}

bool point_in_view(const TrustGeom& g, double x, double y) {
  const double wx = g.view_x + x * g.zoom;
  const double wy = g.view_y + y * g.zoom;
  if (!std::isfinite(wx) || !std::isfinite(wy)) return false;
  const fw::Rect& v = g.visible;
  return wx >= v.x && wx < v.x + v.w && wy >= v.y && wy < v.y + v.h;
}

namespace {

// A scale that is no finite number above zero places nothing; 1 keeps the
// arithmetic finite (point_in_view refuses such a plan anyway).
double usable(double z) { return std::isfinite(z) && z > 0 ? z : 1.0; }

}  // namespace

PressPoint system_press(const TrustGeom& g, double x, double y) {
  // With origin 100, view offset 10, zoom 1.5 and scale 2, x = 20.3 gives (110 + 30.45) * 2 =
  // 280.9, pressed at 281.
  return {std::round((g.origin_x + g.view_x + x * g.zoom) * g.scale),
          std::round((g.origin_y + g.view_y + y * g.zoom) * g.scale)};
}

PressPoint window_press(const TrustGeom& g, double x, double y) {
  const double z = usable(g.zoom);
  return {std::round(x * z), std::round(y * z)};
}

PressPoint landing_point(const TrustGeom& g, double x, double y, bool system) {
  const double z = usable(g.zoom);
  if (!system) {
    const PressPoint p = window_press(g, x, y);
    return {p.x / z, p.y / z};
  }
  const double s = usable(g.scale);
  const PressPoint p = system_press(g, x, y);
  // Undoes system_press step by step: the 281 of that example gives 281 / 2 - 110 = 30.5, and 30.5
  // / 1.5 is page x 20.33, not the 20.3 asked for.
  return {(p.x / s - g.origin_x - g.view_x) / z, (p.y / s - g.origin_y - g.view_y) / z};
}

fw::Result<TrustGeom> measure(fw::App& app, const std::string& label, fw::Json& refusal_out) {
  if (app.loop_ended()) {
    refusal_out = refusal("unreachable", "could not reach the main thread to read geometry");
    return fw::err("unreachable");
  }
  // The read runs with its default `focus`, so measuring also asks for the keyboard focus.
  auto got = app.run_on_main<std::optional<TrustGeom>>(
      [&app, label] { return read_trust_geom(app, label); }, std::chrono::seconds(3));
  // The loop can end during the wait, so it is looked at again to tell that case from a timeout or
  // an empty reading.
  if (!got && app.loop_ended()) {
    refusal_out = refusal("unreachable", "could not reach the main thread to read geometry");
    return fw::err("unreachable");
  }
  if (!got || !*got) {
    refusal_out = refusal("unreachable", "the window geometry could not be read");
    return fw::err("unreachable");
  }
  return **got;
}

double round_half_away(double v) { return std::round(v); }

fw::Json plan_summary(const std::vector<StepRow>& rows, const TrustGeom& g) {
  fw::Json points = fw::Json::array();
  std::size_t clicks = 0;
  for (const auto& r : rows) {
    if (r.op != "click") continue;
    ++clicks;
    fw::Json p = fw::Json::object();
    p["css_x"] = r.x;
    p["css_y"] = r.y;
    // Screen points stay logical here: unlike system_press, the window's scale is not applied.
    p["screen_x"] = round_half_away((g.origin_x + g.view_x) + r.x * g.zoom);
    p["screen_y"] = round_half_away((g.origin_y + g.view_y) + r.y * g.zoom);
    points.push_back(std::move(p));
  }
  return {{"clicks", clicks},
          {"keys", key_names(rows)},
          {"points", std::move(points)},
          {"typed_chars", typed_char_count(rows)},
          {"zoom", g.zoom}};
}

}  // namespace input
