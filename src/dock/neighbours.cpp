#include "dock/services/neighbours.h"
#include "dock/services/board.h"
#include "dock/state.h"

namespace dock {
namespace {

Neighbours with_defaults(Neighbours n) {
  auto none = [] { return std::string(); };
  if (!n.pin_relay_script) n.pin_relay_script = none;
  if (!n.clock_probe_script) n.clock_probe_script = none;
  if (!n.chrome_bridge_script) n.chrome_bridge_script = none;
  if (!n.engine_scripts)
    n.engine_scripts = [](std::string_view, bool) { return std::vector<fw::InitScript>(); };
  // A refused download is what a tab without a handler does: nothing lands
  // on disk half handled.
  if (!n.download_handler)
    n.download_handler = [](fw::App&, const std::string&,
                            const std::string&) -> fw::DownloadHandler {
      return [](fw::Webview&, fw::DownloadEvent&) { return false; };
    };
  if (!n.geometry_log) n.geometry_log = [](fw::App&, fw::Window&, std::string_view) {};
  if (!n.tab_committed) n.tab_committed = [](fw::App&, const std::string&, const std::string&) {};
  if (!n.tab_closed) n.tab_closed = [](fw::App&, const std::string&) {};
  return n;
}

}  // namespace

void install_neighbours(fw::App& app, Neighbours neighbours) {
  auto filled = std::make_shared<const Neighbours>(with_defaults(std::move(neighbours)));
  *state(app).DOCK_NEIGHBOURS.lock() = std::move(filled);
}

std::shared_ptr<const Neighbours> neighbours(fw::App& app) {
  auto held = state(app).DOCK_NEIGHBOURS.lock();
  if (!*held) *held = std::make_shared<const Neighbours>(with_defaults({}));
  return *held;
}

Board& board(fw::App& app) { return state(app).board; }

}  // namespace dock
