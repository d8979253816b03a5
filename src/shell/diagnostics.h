#pragma once
// Diagnostic and simulation threads, each started only when its switch is
// on: the throttle probe shows and hides the dock in 12-second phases, the
// geometry dump prints the window's layout every 3 s, and the carrier-open
// simulation asks once for a dock rectangle at a simulated zoom.

#include "framework/clock.h"
#include "framework/platform.h"

#include <memory>
#include <ostream>
#include <string>

namespace shell {

// The throttle probe's body: never returns while the application lives.
void run_throttle_probe(std::shared_ptr<fw::App> app, const fw::Clock& clock = fw::real_clock());

// The dump of the window `main` (main thread); nothing without the window.
void dump_geometry(fw::App& app, std::ostream& out);
void run_geometry_dump(std::shared_ptr<fw::App> app, const fw::Clock& clock = fw::real_clock());

// The rectangle, in cockpit pixels at zoom `z`, that the simulation asks
// for in a window of W x H logical points.
fw::Rect simulated_placement(double width, double height, double z, bool overshoot);
// The simulation's main-thread job.
void simulate_carrier_open(fw::App& app, double z, bool overshoot);
// The thread: 2.1 s, then the job on the main thread.
void run_carrier_open_simulation(std::shared_ptr<fw::App> app, double z, bool overshoot,
                                 const fw::Clock& clock = fw::real_clock());

// The simulated zoom the setup step hands over: ZAV_SIM_ZOOM trimmed and
// read as a decimal, 1.0 when unset, not a number, or outside (0.2, 5.0).
double simulation_zoom();

}  // namespace shell
