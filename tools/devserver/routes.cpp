/*
 * Turns a parsed HTTP request into a response without touching a socket. `handle_request` splits
 * the target, notes the arrival in the state and passes the request to `dispatch`, which looks it
 * up in a table shared by the whole process and runs the handler found. The table is built on
 * first use and only read afterwards, so the `Route` pointers that `find` returns stay valid.
 */
#include "devserver/routes.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <exception>
#include <set>

namespace devserver {

// A parameter given without a value and one that is absent both come back as an empty string.
std::string Incoming::param(std::string_view name) const {
  for (const auto& [key, value] : params)
    if (key == name) return value;
  return {};
}

void RouteTable::add(std::string method, std::string path, Handler handler) {
  routes_.push_back(Route{std::move(method), std::move(path), Match::exact, std::move(handler)});
}

void RouteTable::add_prefix(std::string method, std::string prefix, Handler handler) {
  routes_.push_back(Route{std::move(method), std::move(prefix), Match::prefix, std::move(handler)});
}

RouteTable::Lookup RouteTable::find(std::string_view method, std::string_view path) const {
  const Route* best = nullptr;
  std::set<std::string> allowed;
  // Exact beats prefix whatever the lengths; between two prefixes the longer wins, so for /api/x/1
  // the prefix /api/x/ (7 characters) beats /api/ (5).
  auto better = [](const Route& r, const Route* than) {
    if (!than) return true;
    if (r.match != than->match) return r.match == Match::exact;
    return r.path.size() > than->path.size();
  };
  // First pass: the best matching path of any method decides which routes
  // compete, so a prefix route never answers a path an exact route owns.
  for (const auto& r : routes_) {
    bool hit = r.match == Match::exact ? path == r.path : path.starts_with(r.path);
    if (hit && better(r, best)) best = &r;
  }
  // Both fields empty means no route has this path, which `dispatch` turns into not found rather
  // than method not allowed.
  if (!best) return {};
  const Route* winner = nullptr;
  for (const auto& r : routes_) {
    if (r.match != best->match || r.path != best->path) continue;
    // When the same method and path were added twice, the later one wins, because the loop does
    // not stop at the first hit.
    if (r.method == method) winner = &r;
    allowed.insert(r.method);
  }
  if (winner) return {winner, {}};
  std::string list;
  // The set makes the list sorted and free of duplicates: routes for POST and GET give "GET,
  // POST".
  for (const auto& m : allowed) list += (list.empty() ? "" : ", ") + m;
  return {nullptr, list};
}

const RouteTable& route_table() {
  // The static initializer runs once even if several threads ask first at the same moment. A new
  // area's routes are reached only if it is called here.
  static const RouteTable table = [] {
    RouteTable t;
    add_cockpit_routes(t);
    add_test_routes(t);
    add_portal_routes(t);
    add_update_routes(t);
    add_input_routes(t);
    add_pin_routes(t);
    add_document_routes(t);
    add_product_routes(t);
    add_whoami_routes(t);
    add_message_routes(t);
    add_engine_routes(t);
    add_download_routes(t);
    add_import_routes(t);
    return t;
  }();
  return table;
}

namespace {

Response dispatch(const Incoming& in, State& state) {
  // A server that is down still obeys its test controls, so a test can bring
  // it back up.
  if (!in.path.starts_with("/__test/") && state.switch_is("down", "1")) return Response::dropped();

  // Only the lookup sees GET; the handler still finds HEAD in `in.request`.
  std::string method = in.request.method == "HEAD" ? "GET" : in.request.method;
  auto found = route_table().find(method, in.path);
  if (found.route) return found.route->handler(in, state);
  if (!found.allowed.empty()) return method_not_allowed(found.allowed);
  return not_found();
}

}  // namespace

Response handle_request(const Request& request, State& state) {
  auto parsed = boost::urls::parse_origin_form(request.target);
  if (!parsed) return bad_request("bad request target");
  try {
    Incoming in{request, parsed->path(), {}};
    // Runs before `dispatch`, so requests that are dropped while the server is down, or match no
    // route, are noted too.
    state.arrived(request, in.path);
    for (auto p : parsed->params()) in.params.emplace_back(p.key, p.value);
    return dispatch(in, state);
  } catch (const std::exception& e) {
    return Response::text(500, std::string("internal error: ") + e.what() + "\n");
  }
}

}  // namespace devserver
