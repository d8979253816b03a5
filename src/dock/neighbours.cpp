/*
 * Keeps the app's set of hooks into neighbouring subsystems. install_neighbours must succeed
 * before the first neighbours call, which throws otherwise; it rejects a set with an empty hook,
 * so callers need not test each one. Readers share ownership of a const set, so a later install
 * cannot destroy the one they hold.
 */
#include "dock/services/neighbours.h"
#include "dock/state.h"

#include <stdexcept>

namespace dock {

// Every hook is filled, even where it does nothing, so the set passes missing_neighbour.
Neighbours Neighbours::for_tests() {
  Neighbours n;
  auto none = [] { return std::string(); };
  n.pin_relay_script = none;
  n.clock_probe_script = none;
  n.chrome_bridge_script = none;
  n.engine_scripts = [](std::string_view, bool) { return std::vector<fw::InitScript>(); };
  // A refused download is what a tab without a handler does: nothing lands
  // on disk half handled.
  n.download_handler = [](fw::App&, const std::string&, const std::string&) -> fw::DownloadHandler {
    return [](fw::Webview&, fw::DownloadEvent&) { return false; };
  };
  n.geometry_log = [](fw::App&, fw::Window&, std::string_view) {};
  n.tab_committed = [](fw::App&, const std::string&, const std::string&) {};
  n.tab_closed = [](fw::App&, const std::string&) {};
  return n;
}

// Returns the first empty hook in table order. A hook added to Neighbours needs a row here, or its
// absence goes unnoticed.
std::optional<std::string_view> missing_neighbour(const Neighbours& n) {
  const std::pair<bool, std::string_view> hooks[] = {
      {bool(n.pin_relay_script), "pin_relay_script"},
      {bool(n.clock_probe_script), "clock_probe_script"},
      {bool(n.chrome_bridge_script), "chrome_bridge_script"},
      {bool(n.engine_scripts), "engine_scripts"},
      {bool(n.download_handler), "download_handler"},
      {bool(n.geometry_log), "geometry_log"},
      {bool(n.tab_committed), "tab_committed"},
      {bool(n.tab_closed), "tab_closed"},
  };
  for (const auto& [present, name] : hooks)
    if (!present) return name;
  return std::nullopt;
}

fw::Status install_neighbours(fw::App& app, Neighbours neighbours) {
  if (auto missing = missing_neighbour(neighbours))
    return fw::err("the dock's neighbour hook " + std::string(*missing) + " is missing");
  *state(app).DOCK_NEIGHBOURS.lock() = std::make_shared<const Neighbours>(std::move(neighbours));
  return {};
}

std::shared_ptr<const Neighbours> neighbours(fw::App& app) {
  auto held = state(app).DOCK_NEIGHBOURS.copy();
  if (!held) throw std::logic_error("the dock's neighbours were never installed");
  return held;
}
}  // namespace dock
