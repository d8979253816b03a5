#include "shell/assembly.h"

#include "base/evlog.h"
#include "documents/services.h"
#include "shell/arrival.h"
#include "shell/commands.h"
#include "shell/menu.h"
#include "shell/second_launch.h"
#include "shell/setup.h"
#include "shell/window_events.h"

#include <utility>

namespace shell {

fw::AppSpec assemble_app(Assembly parts) {
  fw::AppSpec made;
  made.info = std::move(parts.info);
  made.grants = std::move(parts.grants);
  made.assets = std::move(parts.assets);
  made.commands = command_handler();
  // Set: one shell per user; a later launch is handed over to this one.
  made.second_launch = on_second_launch;
  if (parts.starts_up) made.setup = [](fw::App& a) { return setup(a); };
  made.window_events = on_window_event;
  made.menu = on_menu;
  made.listening = on_listening;
  // The shell goes on without the bus; its keychain answers as with no
  // Secret Service from then on.
  made.bus_closed = [](fw::App&, const std::string& bus, const std::string& reason) {
    base::evlog("bus-closed", fw::Json{{"bus", bus}, {"error", reason}});
  };
  made.data_dir = std::move(parts.data_dir);
  made.downloads_record = std::move(parts.downloads_record);
  if (!made.downloads_record.empty())
    for (const auto& f : documents::download_folders()) made.download_folders.push_back(f.string());
  made.runtime = parts.runtime;
  made.clock = parts.clock;
  return made;
}

}  // namespace shell
