#pragma once
// The zoom of the cockpit and the docked portals together: eight stops from
// 0.8 to 1.5, saved in `zoom-level`, applied to every page and announced to
// the cockpit page. The dock layout reads the cockpit's rectangle in the
// same zoom (placement_zoom).

#include "dock/services.h"
#include "framework/platform.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dock {

// The simulated zoom (see sim_zoom); the dock's state holds one.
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

inline constexpr std::array<double, 8> kZoomStops{0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4, 1.5};

// The largest `zoom-level` read: the longest decimal of a double with room
// for white space around it. A larger file holds no zoom of ours (1.0).
inline constexpr std::size_t kZoomFileLimit = 4096;

// The stop `delta` stops away from the saved zoom's stop, clamped to the
// ladder's ends.
double zoom_step_target(double current, std::int32_t delta);

// The text form of a factor: the shortest decimal that reads back the same.
std::string zoom_text(double factor);
// The script that tells the cockpit page of a new factor.
std::string zoom_broadcast_script(double factor);

}  // namespace dock
