#include "shell/subsystems.h"

#include "documents/services.h"
#include "shell/geolog.h"

namespace shell {
namespace {

// What the subsystems of `app` bring one another; nothing is handed over yet.
Subsystems build_subsystems(fw::App& app) {
  Subsystems s;
  dock::Neighbours& n = s.dock;
  n.pin_relay_script = [] { return input::pin_relay_script(); };
  n.clock_probe_script = [] { return documents::clock_probe_script(); };
  n.chrome_bridge_script = [] { return cockpit::chrome_bridge_script(); };
  n.engine_scripts = [](std::string_view id, bool fill_test) {
    return cockpit::engine_scripts(id, fill_test);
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
  n.tab_closed = [](fw::App& app, const std::string& label) { input::pin_tab_closed(app, label); };

  // The link's own rows as its state made them; the rule of them lives there alone.
  s.messages = *cockpit::bg_messages(app);
  documents::install(s.messages);

  // Weak: the keychain's hold on the request never keeps the application.
  s.identity = [weak = app.weak_from_this()]() -> cockpit::HttpResult {
    auto a = weak.lock();
    if (!a) return fw::err(fw::loop_ended_text());
    return cockpit::http_call(*a, "GET", "/api/whoami", std::nullopt, {}, 10);
  };
  return s;
}

// Hands each subsystem of `app` its part.
void hand_over(fw::App& app, Subsystems subsystems) {
  dock::install_neighbours(app, std::move(subsystems.dock));
  cockpit::install_bg_messages(app, std::move(subsystems.messages));
  input::install_keychain(app, std::move(subsystems.identity));
}

}  // namespace

void wire_subsystems(fw::App& app) { hand_over(app, build_subsystems(app)); }

}  // namespace shell
