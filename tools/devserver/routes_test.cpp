// Test controls under /__test/: pages post reports, tests read them back,
// reset the server between cases and script its behaviour with switches.
#include "devserver/routes.h"

#include "framework/json.h"

namespace devserver {

namespace {

Response ok() { return Response::json(200, R"({"ok":true})"); }

// Who posted: the page's own address when the browser sends it, else its
// origin. The server sets it; a page cannot claim to be someone else.
std::string poster(const Request& req) {
  std::string referer = req.header("referer");
  return referer.empty() ? req.header("origin") : referer;
}

Response post_report(const Incoming& in, State& state) {
  auto body = fw::parse_json(in.request.body);
  if (!body) return bad_request("report is not JSON");
  if (!body->is_object()) return bad_request("report must be a JSON object");
  (*body)["from"] = poster(in.request);
  if (!state.add_report(std::move(*body))) return Response::text(507, "report store is full\n");
  return ok();
}

Response list_reports(const Incoming&, State& state) {
  fw::Json all = fw::Json::array();
  for (auto& r : state.reports()) all.push_back(std::move(r));
  return Response::json(200, fw::dump_json(all));
}

Response reset(const Incoming&, State& state) {
  state.reset();
  return ok();
}

// /__test/switch?down=1&...: all names are checked before any is set.
Response set_switches(const Incoming& in, State& state) {
  if (in.params.empty()) return bad_request("name a switch: /__test/switch?name=value");
  for (const auto& [name, value] : in.params)
    if (!is_known_switch(name)) return bad_request("unknown switch: " + name);
  for (const auto& [name, value] : in.params) state.set_switch(name, value);
  fw::Json reply = {{"ok", true}, {"switches", state.switches()}};
  return Response::json(200, fw::dump_json(reply));
}

}  // namespace

void add_test_routes(RouteTable& table) {
  table.add("POST", "/__test/report", post_report);
  table.add("GET", "/__test/reports", list_reports);
  table.add("POST", "/__test/reset", reset);
  // GET too, so a person can flip a switch from a browser's address bar.
  table.add("GET", "/__test/switch", set_switches);
  table.add("POST", "/__test/switch", set_switches);
}

}  // namespace devserver
