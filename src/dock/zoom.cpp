/*
 * Keeps one zoom factor for the cockpit and the docked pages. A step reads the saved factor, moves
 * along the stops, saves the result and then applies it on the main thread to the webviews, the
 * cockpit script and the layout. The save comes first because the layout takes its zoom from
 * placement_zoom, which reads the file. A simulated zoom overrides the file in placement_zoom but
 * not in step_zoom.
 */
#include "dock/zoom.h"

#include "base/evlog.h"
#include "base/folders.h"
#include "base/numbers.h"
#include "base/private_files.h"
#include "dock/layout.h"
#include "dock/main_job.h"
#include "dock/state.h"
#include "framework/env.h"
#include "zav_dock_scripts.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace dock {

namespace fs = std::filesystem;

void SimZoom::init_locked() {
  if (loaded_) return;
  // Marked before the variable is read, so a missing or rejected value is final too. Both bounds
  // below are exclusive: 0.2 and 5.0 are refused.
  loaded_ = true;
  auto raw = fw::env_get("ZAV_SIM_ZOOM");
  if (!raw) return;
  auto z = base::parse_decimal(fw::trim_ws(*raw));
  if (z && *z > 0.2 && *z < 5.0) value_ = *z;
}

std::optional<double> SimZoom::get() {
  std::lock_guard lk(mu_);
  init_locked();
  return value_;
}

void SimZoom::set(std::optional<double> z) {
  std::lock_guard lk(mu_);
  loaded_ = true;
  value_ = z;
}

std::optional<double> sim_zoom(fw::App& app) { return state(app).SIM_ZOOM.get(); }

void set_sim_zoom(fw::App& app, std::optional<double> z) { state(app).SIM_ZOOM.set(z); }

namespace {

std::optional<fs::path> zoom_file() {
  auto dir = base::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "zoom-level";
}

// The first stop within 0.005 of `z`, else the nearest (a tie goes low).
size_t stop_index(double z) {
  for (size_t i = 0; i < kZoomStops.size(); ++i)
    if (std::abs(kZoomStops[i] - z) < 0.005) return i;
  size_t best = 0;
  for (size_t i = 1; i < kZoomStops.size(); ++i)
    if (std::abs(kZoomStops[i] - z) < std::abs(kZoomStops[best] - z)) best = i;
  return best;
}

}  // namespace

double load_saved_zoom() {
  auto path = zoom_file();
  if (!path) return 1.0;
  auto file = base::read_private(*path, kZoomFileLimit);
  if (file.status != base::PrivateRead::Status::Read) return 1.0;
  auto z = base::parse_decimal(fw::trim_ws(file.bytes));
  // Clamping would let NaN through, hence the test before it. A saved 3 comes back as 1.5; a value
  // between stops, such as 1.23, is kept.
  if (!z || !std::isfinite(*z)) return 1.0;
  return std::clamp(*z, 0.8, 1.5);
}

void save_zoom(double factor) {
  if (!std::isfinite(factor)) return;
  auto path = zoom_file();
  if (!path) return;
  base::make_private_dirs(path->parent_path());
  // Written aside and renamed, so a reader never sees half a number.
  (void)base::replace_private(*path, zoom_text(factor));
}

double placement_zoom(fw::App& app) {
  // The file is read while the simulated zoom's lock is held, so a test
  // thread that sets it meanwhile is seen whole.
  return state(app).SIM_ZOOM.with(
      [](const std::optional<double>& z) { return z ? *z : load_saved_zoom(); });
}

double page_scale(fw::App& app, const fw::Webview* view) {
  const double zoom = placement_zoom(app);
  return view && !view->closed() ? zoom * view->text_scale() : zoom;
}

// From 1.0 a delta of 1 gives index 3, which is 1.1; from 1.23, whose nearest stop is 1.2, it
// gives 1.3. The sum is signed and 64 bits wide, so a step below index 0 or an extreme delta is
// clamped instead of wrapping.
double zoom_step_target(double current, std::int32_t delta) {
  const auto last = static_cast<std::int64_t>(kZoomStops.size()) - 1;
  const std::int64_t index =
      std::clamp(static_cast<std::int64_t>(stop_index(current)) + delta, std::int64_t{0}, last);
  return kZoomStops[static_cast<size_t>(index)];
}

void step_zoom(fw::App& app, std::int32_t delta, std::string_view source) {
  const double from = load_saved_zoom();
  const double to = zoom_step_target(from, delta);
  base::evlog("zoom-step", fw::Json{{"from", from}, {"source", std::string(source)}, {"to", to}});
  save_zoom(to);
  apply_zoom_everywhere(app, to);
}

std::string zoom_text(double factor) { return base::shortest_decimal(factor); }

std::string zoom_broadcast_script(double factor) {
  // The factor goes in as a bare number literal. The global is set before the event fires, so a
  // listener finds the new value in both places.
  const std::string f = zoom_text(factor);
  return "window.__zavZoomFactor=" + f +
         ";window.dispatchEvent(new CustomEvent('zav-zoom-change',{detail:" + f + "}));";
}

void apply_zoom_everywhere(fw::App& app, double factor) {
  if (!std::isfinite(factor) || factor <= 0) return;
  on_main(app, [weak = app.weak_from_this(), factor] {
    auto a = weak.lock();
    if (!a) return;
    auto window = a->window("main");
    if (!window) return;
    for (const auto& view : window->webviews())
      if (view->label() == "cockpit" || view->label().starts_with("carrier_"))
        (void)view->set_zoom(factor);
    if (auto cockpit = a->webview("cockpit")) (void)cockpit->eval(zoom_broadcast_script(factor));
    base::evlog("zoom-applied", fw::Json{{"factor", factor}});
    retile(*a);
  });
}

std::string zoom_hud_script() {
  return std::string(fw::embedded_text(zav_dock_scripts(), "zoom_hud.js"));
}

}  // namespace dock
