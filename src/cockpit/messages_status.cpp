// The link's state as the fill scripts ask for it. Nothing here fails: a
// server that is down only leaves the answer's server parts empty.
#include "cockpit/messages.h"
#include "cockpit/services.h"

namespace cockpit::messages {

namespace {
bool live() { return WS_CONNECTED.load(std::memory_order_acquire); }
bool cookie_held() { return session_cookie().has_value(); }
}  // namespace

fw::Json get_status(const Message&) {
  fw::Json latest;  // null: no fresh answer
  if (auto r = http_call("GET", "/api/fields", std::nullopt, {}, 8); r && is_2xx(r->status)) {
    fw::Json parsed = parse_or_empty(r->body);
    if (parsed.is_object() && parsed.contains("fields")) latest = std::move(parsed);
  }
  const bool fresh = !latest.is_null();
  return {{"ok", true},
          {"connected", live()},
          {"serverBase", cockpit_url()},
          {"liveRelayConnected", live()},
          {"hostSessionCookie", cookie_held()},
          {"latestFields", std::move(latest)},
          {"fieldsFresh", fresh},
          {"seatLang", seat_lang()}};
}

fw::Json set_server(const Message&) {
  return {{"ok", true},
          {"serverBase", cockpit_url()},
          {"liveRelayConnected", live()},
          {"hostSessionCookie", cookie_held()}};
}

fw::Json set_token(const Message&) {
  return {{"ok", true}, {"hasToken", false}, {"hostSessionCookie", cookie_held()}};
}

fw::Json get_seat_lang(const Message&) { return {{"ok", true}, {"lang", seat_lang()}}; }

}  // namespace cockpit::messages
