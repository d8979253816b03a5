/*
 * Drives the dock and reports window layout from background threads. Each thread body trades its
 * shared application handle for a weak one, waits on the given clock, and locks the handle again
 * only for the moment it needs it, so a sleeping thread does not hold the application. Work that
 * reads the window is posted to the main thread and locks the weak handle once more there. A sleep
 * that answers false ends the thread.
 */
#include "shell/diagnostics.h"

#include "base/evlog.h"
#include "base/numbers.h"
#include "base/scrub.h"
#include "dock/services.h"
#include "framework/env.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

namespace shell {

namespace {

using std::chrono::milliseconds;

std::string phase_mode() {
  return fw::env_is("ZAV_CARRIER_HIDE", "legacy") ? "legacy-hide" : "parked";
}

void phase(fw::App& app, bool visible) {
  // Each shown phase lays the dock out in its default rectangle.
  dock::set_dock_visible(app, visible, visible);
  base::evlog("clock-phase", fw::Json{{"mode", phase_mode()}, {"visible", visible}});
  dock::retile(app);
}

std::string size_text(const fw::Result<fw::PhysicalSize>& s) {
  if (!s) return "missing";
  return std::to_string(s->w) + "x" + std::to_string(s->h);
}

// Fills a label up to 8 columns: "cockpit" gains one blank, while a label of 8 or more characters
// is left whole.
std::string padded(const std::string& label) {
  return label.size() >= 8 ? label : label + std::string(8 - label.size(), ' ');
}

}  // namespace

void run_throttle_probe(std::shared_ptr<fw::App> app, const fw::Clock& clock) {
  std::weak_ptr<fw::App> weak = app;
  app.reset();
  if (!clock.sleep_for(milliseconds(6000))) return;
  for (bool visible = true;; visible = !visible) {
    auto a = weak.lock();
    if (!a || a->loop_ended()) return;
    phase(*a, visible);
    // The strong handle must go before the 12-second sleep, or this loop would keep the
    // application alive through it.
    a.reset();
    if (!clock.sleep_for(milliseconds(12000))) return;
  }
}

void dump_geometry(fw::App& app, std::ostream& out) {
  auto window = app.window("main");
  if (!window) return;
  double scale = window->scale_factor().value_or(1.0);
  // Written as !(scale > 0) so that NaN is caught along with zero and negative values.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  out << "[geo] window outer=" << size_text(window->outer_size())
      << " inner=" << size_text(window->inner_size()) << "\n";
  for (const auto& view : window->webviews()) {
    auto b = view->bounds();
    std::string pos = "missing", size = "missing";
    // Bounds are logical and the output is in physical pixels: x = 100 at scale 1.5 prints as 150.
    // A view whose bounds cannot be read prints "missing".
    if (b) {
      pos = std::to_string(std::lround(b->x * scale)) + "," +
            std::to_string(std::lround(b->y * scale));
      size = std::to_string(std::lround(b->w * scale)) + "x" +
             std::to_string(std::lround(b->h * scale));
    }
    out << "[geo] " << padded(view->label()) << " pos=" << pos << " size=" << size << "\n";
    const std::string url = view->url();
    if (!url.empty())
      out << "[url] " << padded(view->label()) << " " << base::scrub_text(url) << "\n";
  }
  out.flush();
}

void run_geometry_dump(std::shared_ptr<fw::App> app, const fw::Clock& clock) {
  std::weak_ptr<fw::App> weak = app;
  app.reset();
  for (;;) {
    if (!clock.sleep_for(milliseconds(3000))) return;
    auto a = weak.lock();
    if (!a || a->loop_ended()) return;
    a->post_to_main([weak] {
      if (auto app = weak.lock()) dump_geometry(*app, std::cout);
    });
  }
}

fw::Rect simulated_placement(double width, double height, double z, bool overshoot) {
  // For a 1000 x 800 window at z = 1 this gives x 360, y 150, width 1000 - 360 - 24 = 616 and
  // height 800 - 178 - 24 = 598; at z = 2 all four are halved. Overshoot moves only x, to 1100,
  // past the right edge. The 200 floor applies before the division by z.
  const double d = std::round(width * 0.36);
  const double x = overshoot ? width * 1.1 : d;
  return fw::Rect{x / z, 150 / z, std::max(width - d - 24, 200.0) / z,
                  std::max(height - 178 - 24, 200.0) / z};
}

void simulate_carrier_open(fw::App& app, double z, bool overshoot) {
  dock::set_sim_zoom(app, z);
  auto window = app.window("main");
  if (!window) return;
  for (const auto& view : window->webviews())
    if (view->label() == "cockpit" || view->label().starts_with("carrier_"))
      (void)view->set_zoom(z);
  auto inner = window->inner_size();
  auto scale = window->scale_factor();
  if (!inner || !scale || !(*scale > 0)) return;
  // The rectangle is in the cockpit's CSS pixels, which the desktop's text
  // scale enlarges too.
  const double css = dock::page_scale(app, app.webview("cockpit").get());
  const fw::Rect r = simulated_placement(inner->w / *scale, inner->h / *scale, css, overshoot);
  dock::carrier_place(app, r.x, r.y, r.w, r.h);
}

void run_carrier_open_simulation(std::shared_ptr<fw::App> app, double z, bool overshoot,
                                 const fw::Clock& clock) {
  std::weak_ptr<fw::App> weak = app;
  app.reset();
  if (!clock.sleep_for(milliseconds(2100))) return;
  if (auto a = weak.lock())
    a->post_to_main([weak, z, overshoot] {
      if (auto app = weak.lock()) simulate_carrier_open(*app, z, overshoot);
    });
}

double simulation_zoom() {
  auto raw = fw::env_get("ZAV_SIM_ZOOM");
  if (!raw) return 1.0;
  // Both bounds are exclusive, so "5.0" falls back to 1.0, and so does NaN, since its comparisons
  // are false.
  auto z = base::parse_decimal(fw::trim_ws(*raw));
  // A zoom outside the range the dock itself accepts would make the
  // rectangle meaningless.
  if (!z || !(*z > 0.2 && *z < 5.0)) return 1.0;
  return *z;
}

}  // namespace shell
