// The test cockpit: the page the shell loads as its cockpit, and the
// cross-origin frame inside it. Both are static; they report what they see
// to /__test/report. /run is the cockpit of `scripts/run` (and / with the
// switch cockpit=run, as the program sets it): buttons that drive the dock
// through the page API, and the events as they arrive.
#include "devserver/routes.h"

#include "zav_devserver_pages.h"

namespace devserver {

namespace {

Response page(std::string_view name) {
  return Response::html(std::string(fw::embedded_text(zav_devserver_pages(), name)));
}

}  // namespace

void add_cockpit_routes(RouteTable& table) {
  table.add("GET", "/", [](const Incoming&, State& state) {
    return page(state.switch_value("cockpit") == "run" ? "run.html" : "cockpit.html");
  });
  table.add("GET", "/frame", [](const Incoming&, State&) { return page("frame.html"); });
  table.add("GET", "/run", [](const Incoming&, State&) { return page("run.html"); });
}

}  // namespace devserver
