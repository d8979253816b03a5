#include "shell/subsystems.h"

#include "documents/services.h"
#include "shell/geolog.h"

namespace shell {

Subsystems build_subsystems(fw::App& app) {
  Subsystems s;
  dock::Neighbours& n = s.dock;
  n.pin_relay_script = [] { return input::pin_relay_script(); };
  n.clock_probe_script = [] { return documents::clock_probe_script(); };
  n.chrome_bridge_script = [] { return cockpit_link::chrome_bridge_script(); };
  n.engine_scripts = [](std::string_view id, bool fill_test) {
    return cockpit_link::engine_scripts(id, fill_test);
  };
  n.download_handler = [](fw::App& app, std::string id, std::string name) {
    return documents::dock_on_download(app, std::move(id), std::move(name));
  };
  n.geometry_log = [](fw::App& app, fw::Window& window, std::string_view why) {
    geolog(app, window, why);
  };
  n.tab_committed = [](fw::App& app, const std::string& label, const std::string& url) {
    input::pin_tab_committed(app, label, url);
  };
  n.tab_closed = [](fw::App& app, const std::string& label) {
    input::pin_tab_closed(app, label);
    documents::dock_tab_closed(app, label);
  };

  s.cockpit.documents = documents::message_rows();

  // Weak: the keychain's hold on the request never keeps the application.
  s.input.identity = [weak = app.weak_from_this()]() -> cockpit_link::HttpResult {
    auto a = weak.lock();
    if (!a) return fw::err(fw::loop_ended_text());
    return cockpit_link::http_call(*a, "GET", "/api/whoami", std::nullopt, {}, 10);
  };
  return s;
}

fw::Status hand_over(fw::App& app, Subsystems subsystems) {
  // A set that lacks a hook is refused before anything is installed (each
  // refusal installs nothing and names the hook), so no subsystem is left
  // wired by halves; the cockpit link's merge, which can refuse a row, goes first.
  if (dock::missing_neighbour(subsystems.dock))
    return dock::install_neighbours(app, std::move(subsystems.dock));
  if (input::missing_neighbour(subsystems.input))
    return input::install_neighbours(app, std::move(subsystems.input));
  if (auto c = cockpit_link::install_neighbours(app, std::move(subsystems.cockpit)); !c) return c;
  if (auto d = dock::install_neighbours(app, std::move(subsystems.dock)); !d) return d;
  return input::install_neighbours(app, std::move(subsystems.input));
}

fw::Status wire_subsystems(fw::App& app) { return hand_over(app, build_subsystems(app)); }

}  // namespace shell
