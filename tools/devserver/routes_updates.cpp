// The update host: the manifest and the signed archives a test made and put
// into the server's files. A missing manifest answers 204, the update
// service's "nothing newer". update_hold=1 keeps the manifest waiting (up to
// 30 s) so a test can get ready first; update_once=1 takes the manifest down
// once an archive has gone out, so the relaunched shell finds nothing newer.
// The cockpit's seat, which the shell's seat probe reads with the page:
// seat_live=1 makes a live call.
#include "devserver/routes.h"

#include <chrono>
#include <thread>

namespace devserver {

namespace {

constexpr auto kHoldLimit = std::chrono::seconds(30);
constexpr auto kHoldPoll = std::chrono::milliseconds(50);

Response manifest(const Incoming&, State& state) {
  const auto until = std::chrono::steady_clock::now() + kHoldLimit;
  while (state.switch_is("update_hold", "1") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(kHoldPoll);
  auto body = state.file("updates/latest.json");
  if (!body) return Response::text(204, "");
  return Response::json(200, std::move(*body));
}

Response archive(const Incoming& in, State& state) {
  auto body = state.file(in.path.substr(1));
  if (!body) return not_found();
  if (state.switch_is("update_once", "1")) state.remove_file("updates/latest.json");
  Response r;
  r.content_type = "application/gzip";
  r.body = std::move(*body);
  return r;
}

Response live_state(const Incoming&, State& state) {
  return Response::json(
      200, state.switch_is("seat_live", "1") ? R"({"live":true})" : R"({"live":false})");
}

Response run_state(const Incoming&, State&) {
  return Response::json(200, R"({"running":false,"runs":[]})");
}

}  // namespace

void add_update_routes(RouteTable& table) {
  table.add("GET", "/updates/latest.json", manifest);
  table.add_prefix("GET", "/updates/", archive);
  table.add("GET", "/api/live-state", live_state);
  table.add("GET", "/api/run-state", run_state);
}

}  // namespace devserver
