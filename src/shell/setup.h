#pragma once
// The setup step: the shell's start-up sequence proper, run once on the main
// thread when the event loop is ready. It opens the window `main` with the
// cockpit on the local splash, starts every subsystem's background work in a
// fixed order and returns without waiting for the network.

#include "framework/platform.h"
#include "shell/commands.h"
#include "shell/subsystems.h"
#include "shell/waiter.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr const char* kMainTitle = "Zav Helmora STAGING";
inline constexpr double kMainWidth = 1600, kMainHeight = 1000;
inline constexpr double kMinWidth = 900, kMinHeight = 640;

// The window's size and place on its monitor, in logical points.
struct MonitorFit {
  double width = kMainWidth;
  double height = kMainHeight;
  std::optional<std::pair<double, double>> position;  // none: the framework's centring stays
};
MonitorFit fit_to_monitor(const std::optional<fw::Monitor>& monitor);

// Whether a restored window place (x, y, width, height) may be used.
bool restored_place_ok(const std::array<double, 4>& place);

// The data of the `launch` record.
fw::Json launch_record();

// The cockpit's initialisation scripts in their order, by name, with the
// ones whose condition fails left out. A subsystem that has not brought its
// script yet gives the empty text, which setup does not install.
struct CockpitScript {
  std::string_view name;
  std::string source;
};
std::vector<CockpitScript> cockpit_scripts();

// What setup starts on other threads. Tests replace them; by default each
// thread really starts and the waiter probes the real server.
struct SetupHooks {
  std::function<void(fw::App& app, std::string_view name, std::function<void()> body)> start_thread;
  std::function<void(fw::App& app, std::function<void()> task)> spawn_task;
  std::function<WaiterDeps(std::shared_ptr<fw::App>)> waiter_deps;
  // The cockpit link's own threads (session cookie, session watch, live
  // socket); a unit test records the start instead.
  std::function<void(std::shared_ptr<fw::App>)> start_cockpit_link;
  // What the subsystems are wired with; empty: the shell's own
  // (build_subsystems). A test leaves a hook out to see the start refused.
  std::function<Subsystems(fw::App& app)> subsystems;
};
SetupHooks default_setup_hooks();

fw::Status setup(fw::App& app);
fw::Status setup(fw::App& app, const SetupHooks& hooks);

}  // namespace shell
