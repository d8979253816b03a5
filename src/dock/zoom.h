#pragma once
// The zoom of the cockpit and the docked portals together: eight stops from
// 0.8 to 1.5, saved in `zoom-level`, applied to every page and announced to
// the cockpit page. The dock layout reads the cockpit's rectangle in the
// same zoom (placement_zoom).

#include "framework/platform.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dock {

inline constexpr std::array<double, 8> kZoomStops{0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4, 1.5};

// The simulated zoom: at first use it reads ZAV_SIM_ZOOM (trimmed, decimal)
// and keeps it only strictly between 0.2 and 5.0. Its own lock, never taken
// together with DOCK.
class SimZoom {
 public:
  std::optional<double> get();
  // Replaces the value, whatever it is; none forgets it.
  void set(std::optional<double> z);
  // Runs `f` with the value while the lock is held.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lk(mu_);
    init_locked();
    return f(value_);
  }

 private:
  void init_locked();
  std::mutex mu_;
  bool loaded_ = false;
  std::optional<double> value_;
};

extern SimZoom SIM_ZOOM;

// The factor saved in `zoom-level`, limited to 0.8..1.5; 1.0 without a
// folder or file, or when the text is not a finite number.
double load_saved_zoom();
// Writes the factor's shortest decimal text; errors are ignored, and a factor
// that is not a finite number is refused.
void save_zoom(double factor);
// SIM_ZOOM when it holds a value, else the saved zoom.
double placement_zoom();
// The stop `delta` stops away from the saved zoom's stop, clamped to the
// ladder's ends.
double zoom_step_target(double current, std::int32_t delta);
// Moves the zoom by `delta` stops from the saved factor: logs "zoom-step",
// saves and applies the new stop (also when it did not move).
void step_zoom(fw::App& app, std::int32_t delta, std::string_view source);
// Sets the page zoom of the cockpit and every carrier webview, tells the
// cockpit page, logs "zoom-applied" and re-lays out. Nothing without the
// window `main`.
void apply_zoom_everywhere(fw::App& app, double factor);

// The text form of a factor: the shortest decimal that reads back the same.
std::string zoom_text(double factor);
// The script that tells the cockpit page of a new factor.
std::string zoom_broadcast_script(double factor);
// The zoom control drawn in the cockpit page (an initialisation script).
std::string zoom_hud_script();

}  // namespace dock
