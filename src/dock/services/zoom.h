#pragma once
// The zoom: the simulated one, the saved factor and its steps.

#include "framework/platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dock {

// The simulated zoom: at first use it reads ZAV_SIM_ZOOM (trimmed, decimal)
// and keeps it only strictly between 0.2 and 5.0. Its own lock, never taken
// together with DOCK.
std::optional<double> sim_zoom(fw::App& app);
// Replaces the simulated zoom, whatever it is; none forgets it.
void set_sim_zoom(fw::App& app, std::optional<double> z);

// The factor saved in `zoom-level`, limited to 0.8..1.5; 1.0 without a
// folder or file, or when the text is not a finite number.
double load_saved_zoom();
// Writes the factor's shortest decimal text; errors are ignored, and a factor
// that is not a finite number is refused.
void save_zoom(double factor);
// The simulated zoom when it holds a value, else the saved zoom.
double placement_zoom(fw::App& app);
// Window points per CSS pixel of the page in `view`: the placement zoom
// times the scale the engine adds for the desktop's text size. Every reader
// of page coordinates (the dock's placement from the cockpit's rectangle,
// trusted input, the geometry reports) goes through it. Without a view, the
// placement zoom. Main thread.
double page_scale(fw::App& app, const fw::Webview* view);
// Moves the zoom by `delta` stops from the saved factor: logs "zoom-step",
// saves and applies the new stop (also when it did not move).
void step_zoom(fw::App& app, std::int32_t delta, std::string_view source);
// Sets the page zoom of the cockpit and every carrier webview, tells the
// cockpit page, logs "zoom-applied" and re-lays out. Nothing without the
// window `main`.
void apply_zoom_everywhere(fw::App& app, double factor);
// The zoom control drawn in the cockpit page (an initialisation script).
std::string zoom_hud_script();

}  // namespace dock
