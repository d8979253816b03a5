// The product server's who-am-I and the session cookie that goes with it.
// /api/whoami answers a signed-in agent's profile unless a test scripts it
// with the switches "whoami_status" and "whoami_body"; every request is
// recorded like the other /api/ paths. /__test/session sets (or, with an
// empty value, clears) the cockpit's session cookie on this origin, so a
// page can sign in with one fetch.
#include "devserver/routes.h"

#include <charconv>

namespace devserver {

namespace {

constexpr const char* kDefaultAgent = "agent-dev-1";
constexpr const char* kSessionCookie = "zav_stg_session";

Response whoami(const Incoming& in, State& state) {
  record_product_request(in, state);
  int status = 200;
  if (auto scripted = state.switch_value("whoami_status")) {
    auto [end, ec] = std::from_chars(scripted->data(), scripted->data() + scripted->size(), status);
    if (ec != std::errc() || end != scripted->data() + scripted->size() || status < 100 ||
        status > 599)
      return bad_request("whoami_status is not an HTTP status: " + *scripted);
  }
  std::string body = state.switch_value("whoami_body").value_or("");
  if (body.empty())
    body =
        status == 200
            ? fw::dump_json(fw::Json{{"profile", {{"id", kDefaultAgent}, {"name", "Dev Agent"}}}})
            : fw::dump_json(fw::Json{{"error", "not signed in"}});
  return Response::json(status, std::move(body));
}

// /__test/session?value=V
Response session(const Incoming& in, State&) {
  const std::string value = in.param("value");
  for (unsigned char c : value)
    if (c <= 0x20 || c == 0x7f || c == ';' || c == ',' || c == '"' || c == '\\')
      return bad_request("a cookie value must be a plain token");
  Response r =
      Response::json(200, fw::dump_json(fw::Json{{"ok", true}, {"signed_in", !value.empty()}}));
  r.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=" + value + "; Path=/" +
                                           (value.empty() ? "; Max-Age=0" : "; Max-Age=86400"));
  return r;
}

}  // namespace

void add_whoami_routes(RouteTable& table) {
  table.add("GET", "/api/whoami", whoami);
  table.add("GET", "/__test/session", session);
}

}  // namespace devserver
