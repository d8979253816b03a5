// The cockpit link's state as the fill scripts ask for it. Nothing here fails: a
// server that is down only leaves the answer's server parts empty.
#include "cockpit_link/messages.h"
#include "cockpit_link/services.h"
#include "cockpit_link/state.h"

namespace cockpit_link::messages {

namespace {
bool live(fw::App& app) { return state(app).WS_CONNECTED.load(std::memory_order_acquire); }
bool cookie_held(fw::App& app) { return session_cookie(app).has_value(); }
}  // namespace

fw::Json get_status(const Message& m) {
  fw::Json latest;  // null: no fresh answer
  if (auto r = http_call(m.app, "GET", "/api/fields", std::nullopt, {}, 8);
      r && is_2xx(r->status)) {
    fw::Json parsed = parse_or_empty(r->body);
    if (parsed.is_object() && parsed.contains("fields")) latest = std::move(parsed);
  }
  const bool fresh = !latest.is_null();
  return {{"ok", true},
          {"connected", live(m.app)},
          {"serverBase", cockpit_url()},
          {"liveRelayConnected", live(m.app)},
          {"hostSessionCookie", cookie_held(m.app)},
          {"latestFields", std::move(latest)},
          {"fieldsFresh", fresh},
          {"seatLang", seat_lang(m.app)}};
}

fw::Json set_server(const Message& m) {
  return {{"ok", true},
          {"serverBase", cockpit_url()},
          {"liveRelayConnected", live(m.app)},
          {"hostSessionCookie", cookie_held(m.app)}};
}

fw::Json set_token(const Message& m) {
  return {{"ok", true}, {"hasToken", false}, {"hostSessionCookie", cookie_held(m.app)}};
}

fw::Json get_seat_lang(const Message& m) { return {{"ok", true}, {"lang", seat_lang(m.app)}}; }

}  // namespace cockpit_link::messages
