/*
 * Lays out the webviews of the main window and then checks where they really ended up. A retile
 * hops to the main thread, turns the window's pixel size into points and hands it to tile, which
 * copies the dock state under one lock and only then moves views: the shown carrier tab to its
 * rectangle, the other carrier tabs past the right edge. Each shown size is remembered so that
 * parking can reuse it. The audit afterwards reads the bounds back and logs an escape only when
 * the set of offending views changes.
 */
#include "dock/layout.h"

#include "base/evlog.h"
#include "dock/main_job.h"
#include "dock/registry.h"
#include "dock/services/neighbours.h"
#include "dock/state.h"
#include "dock/zoom.h"
#include "framework/env.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace dock {

namespace {

// The lower bound is tested first, so it wins for a value below both bounds.
double clamp_to(double v, double lo, double hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

fw::Json four(double a, double b, double c, double d) { return fw::Json::array({a, b, c, d}); }

// Limits and default rectangle for one window size, all in window points; the `_d` values serve
// when the cockpit sent no placement.
struct Frame {
  double w, h;
  double x_d, width_d, height_d;
  double left_max, top_max;
};

// For a 1200 by 800 window the default is x 480, width 696 and height 678, with left at most 1000
// and top at most 640. The floors keep each limit usable in a tiny window, where the subtractions
// would go negative.
Frame frame_for(double w, double h) {
  Frame f{w, h, 0, 0, 0, 0, 0};
  f.x_d = std::max(0.4 * w, 320.0);
  f.width_d = std::max(w - f.x_d - 24, 320.0);
  f.height_d = std::max(h - 96 - 26, 240.0);
  f.left_max = std::max(w - 200, 0.0);
  f.top_max = std::max(h - 160, kTitleStrip);
  return f;
}

// `zoom`: window points per CSS pixel of the cockpit, whose page the
// rectangle is measured in.
void place(fw::App& app, fw::Webview& view, const Frame& f,
           const std::optional<fw::Rect>& placement, const std::string& carrier, double zoom) {
  double X, Y, W, H;
  if (placement) {
    X = placement->x * zoom;
    // The cockpit's page begins below the title strip, so the strip is added after scaling: y 100
    // at zoom 1.25 becomes 125 + 28 = 153.
    Y = placement->y * zoom + kTitleStrip;
    W = placement->w * zoom;
    H = placement->h * zoom;
  } else {
    X = f.x_d;
    Y = 124;
    W = f.width_d;
    H = f.height_d;
  }
  const double left = clamp_to(X, 0, f.left_max);
  const double top = clamp_to(Y, kTitleStrip, f.top_max);
  // Size is limited by the room left after the corner is settled, so left and top must be clamped
  // first. With left at 1000 in a 1200-point window, a width of 696 shrinks to 200.
  const double width = clamp_to(W, 200, std::max(f.w - left, 200.0));
  const double height = clamp_to(H, 160, std::max(f.h - top, 160.0));
  // Half a point of tolerance keeps rounding noise from counting as a clamp.
  const bool clamped = std::abs(left - X) > 0.5 || std::abs(top - Y) > 0.5 ||
                       std::abs(width - W) > 0.5 || std::abs(height - H) > 0.5;
  // The exchange logs only the step from unclamped to clamped; repeated tilings of a clamped
  // rectangle stay quiet until one fits again.
  const bool was = state(app).LAST_PLACE_CLAMPED.exchange(clamped);
  if (clamped && !was)
    base::evlog("placement-clamped", fw::Json{{"asked", four(X, Y, W, H)},
                                              {"carrier", carrier},
                                              {"gave", four(left, top, width, height)},
                                              {"placement_zoom", zoom},
                                              {"window", fw::Json::array({f.w, f.h})}});
  (void)view.set_bounds(fw::Rect{left, top, width, height});
  (void)view.show();
  (*state(app).LAST_SHOWN_SIZE.lock())[view.label()] = {width, height};
}

// Parks the view at its last shown size, so leaving the screen does not by itself resize its page.
void put_away(fw::App& app, fw::Webview& view, const Frame& f) {
  if (fw::env_is("ZAV_CARRIER_HIDE", "legacy")) {
    (void)view.hide();
    return;
  }
  // A view that was never shown has no remembered size and takes the default one.
  std::pair<double, double> size{f.width_d, f.height_d};
  {
    auto sizes = state(app).LAST_SHOWN_SIZE.lock();
    if (auto it = sizes->find(view.label()); it != sizes->end()) size = it->second;
  }
  // Parked, not hidden: the page stays visible to itself and keeps running.
  (void)view.set_bounds(fw::Rect{f.w + 32, kTitleStrip, size.first, size.second});
  (void)view.show();
}

}  // namespace

// Takes the window's inner size in points, not pixels. Works on webviews directly, so it belongs
// on the main thread.
void tile(fw::App& app, fw::Window& window, double width, double height) {
  std::string active, tab;
  bool visible = false;
  std::optional<fw::Rect> placement;
  {
    // All four values come from one hold, so the tab matches its placement; the lock is released
    // before any webview call.
    auto d = state(app).DOCK.lock();
    active = d->active;
    tab = active_tab(*d, active);
    visible = d->visible;
    placement = d->placement;
  }
  const std::string shown = dock_tab_label(active, tab);
  const Frame f = frame_for(width, height);
  std::shared_ptr<fw::Webview> cockpit;
  // A separate first pass, because the cockpit's scale is needed for a carrier view that may come
  // earlier in the list.
  for (const auto& view : window.webviews())
    if (view->label() == "cockpit") cockpit = view;
  const double zoom = page_scale(app, cockpit.get());
  for (const auto& view : window.webviews()) {
    const std::string& label = view->label();
    if (label == "cockpit") {
      const double cw =
          fw::env_is("SIMULATE_COCKPIT_FIXED_BOX", "1") ? std::max(width - 240, 200.0) : width;
      (void)view->set_bounds(fw::Rect{0, kTitleStrip, cw, std::max(height - kTitleStrip, 0.0)});
      continue;
    }
    // Views with other labels are left where they are; the audit lists them as strangers.
    if (!label.starts_with("carrier_")) continue;
    if (visible && label == shown)
      place(app, *view, f, placement, active, zoom);
    else
      put_away(app, *view, f);
  }
}

// An unchanged sequence number means no answer came: hidden with 4 then and 4 now gives true,
// hidden with 4 then and 5 now gives false.
bool pop_net_should_place(bool visible, std::uint64_t then, std::uint64_t now) {
  if (fw::env_is("SIMULATE_POP_NET_IGNORES_ANSWER", "1")) return !visible;
  return !visible && now == then;
}

fw::Json dock_audit_value(fw::App& app, fw::Window& window) {
  bool visible = false;
  std::string active, active_label;
  {
    // One hold: the shown tab and its visibility come from one state.
    auto d = state(app).DOCK.lock();
    visible = d->visible;
    active = d->active;
    active_label = dock_tab_label(d->active, active_tab(*d, d->active));
  }
  double scale = window.scale_factor().value_or(1.0);
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  double inner_w = 0;
  // Bounds are compared in points, so the pixel width is divided by the scale: 2400 pixels at
  // scale 2 give 1200.
  if (auto inner = window.inner_size()) inner_w = inner->w / scale;
  fw::Json views = fw::Json::array(), strangers = fw::Json::array(), unknown = fw::Json::array(),
           unparked = fw::Json::array();
  for (const auto& view : window.webviews()) {
    const std::string& label = view->label();
    // Stays empty when the bounds cannot be read; such a view is reported with a null x and does
    // not count as parked.
    std::optional<double> x;
    if (auto b = view->bounds()) x = b->x;
    if (label == "cockpit") {
      views.push_back(fw::Json{{"kind", "cockpit"}, {"label", label}});
      continue;
    }
    const fw::Json xj = x ? fw::Json(*x) : fw::Json(nullptr);
    if (!label.starts_with("carrier_")) {
      views.push_back(fw::Json{{"kind", "stranger"}, {"label", label}, {"x", xj}});
      strangers.push_back(label);
      continue;
    }
    const std::string id = dock_id_for_label(label, active);
    const bool known = carrier(id) != nullptr;
    if (!known) unknown.push_back(label);
    const bool should_park = !(visible && label == active_label);
    // Parking puts x at the window width plus 32, so a view parked in a 1200-point window sits at
    // 1232 and passes.
    const bool parked = x && *x >= inner_w;
    if (should_park && !parked) unparked.push_back(label);
    views.push_back(fw::Json{{"kind", "dock"},
                             {"label", label},
                             {"carrier", id},
                             {"known", known},
                             {"x", xj},
                             {"parked", parked},
                             {"should_park", should_park}});
  }
  fw::Json registry = fw::Json::array();
  for (const auto& row : CARRIERS) registry.push_back(std::string(row.id));
  const bool ok = strangers.empty() && unknown.empty() && unparked.empty();
  return fw::Json{{"ok", ok},
                  {"portal_visible", visible},
                  {"active", active},
                  {"active_label", active_label},
                  {"inner_w", inner_w},
                  {"registry", registry},
                  {"views", views},
                  {"strangers", strangers},
                  {"unknown_carriers", unknown},
                  {"unparked", unparked}};
}

namespace {

// Gives up without moving anything when the window, its size or a usable scale is lacking, since a
// guessed scale would lay every view out wrongly.
void retile_here(fw::App& app) {
  auto window = app.window("main");
  if (!window) return;
  auto inner = window->inner_size();
  auto scale = window->scale_factor();
  if (!inner || !scale || !(*scale > 0) || !std::isfinite(*scale)) return;
  tile(app, *window, inner->w / *scale, inner->h / *scale);
  neighbours(app)->geometry_log(app, *window, "retile");
  fw::Json audit = dock_audit_value(app, *window);
  // Forgetting the last escape on a good audit lets the same one be logged again if it returns.
  if (audit.value("ok", fw::Json()) == fw::Json(true)) {
    *state(app).LAST_DOCK_AUDIT.lock() = std::nullopt;
    return;
  }
  auto part = [&](const char* name) {
    auto it = audit.find(name);
    return it == audit.end() ? std::string() : fw::dump_json(*it);
  };
  // Only the three offender lists form the comparison key, so a mere change of window width does
  // not log the same escape twice.
  const std::string escape =
      part("strangers") + "|" + part("unknown_carriers") + "|" + part("unparked");
  {
    auto last = state(app).LAST_DOCK_AUDIT.lock();
    if (*last == escape) return;
    *last = escape;
  }
  base::evlog("dock-registry-escape", audit);
}

}  // namespace

bool last_place_clamped(fw::App& app) { return state(app).LAST_PLACE_CLAMPED.load(); }

// The job holds the app weakly: one that runs after the app is gone does nothing.
void retile(fw::App& app) {
  on_main(app, [weak = app.weak_from_this()] {
    if (auto a = weak.lock()) retile_here(*a);
  });
}

}  // namespace dock
