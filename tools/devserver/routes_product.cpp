// The product server's /api/ paths that the cockpit link calls, the
// onboarding sign-in pages, and the test controls of both under
// /__test/product/ and /__test/live/. Every /api/ request is recorded (its
// cookie and access key included: this is a test fixture) so a test can
// check what the shell sent.
#include "devserver/product.h"
#include "devserver/routes.h"

#include <charconv>
#include <chrono>

namespace devserver {

namespace {

int int_param(const Incoming& in, std::string_view name, int fallback) {
  std::string v = in.param(name);
  int out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return fallback;
  return out;
}

}  // namespace

void record_product_request(const Incoming& in, State& state) {
  fw::Json headers = fw::Json::object();
  for (const auto& [name, value] : in.request.headers) headers[name] = value;
  fw::Json query = fw::Json::object();
  for (const auto& [k, v] : in.params) query[k] = v;
  state.product().record_request({{"method", in.request.method},
                                  {"path", in.path},
                                  {"query", query},
                                  {"headers", headers},
                                  {"body_len", in.request.body.size()}});
}

namespace {

// /api/echo: what arrived, as JSON.
Response echo(const Incoming& in, State&) {
  fw::Json headers = fw::Json::object();
  for (const auto& [name, value] : in.request.headers) headers[name] = value;
  fw::Json reply = {{"method", in.request.method},
                    {"path", in.path},
                    {"headers", headers},
                    {"body_len", in.request.body.size()}};
  if (in.request.body.size() <= 4096) reply["body"] = in.request.body;
  return Response::json(200, fw::dump_json(reply));
}

// /api/mirror: the body back, byte for byte.
Response mirror(const Incoming& in, State&) {
  Response r{.status = 200, .content_type = "application/octet-stream", .body = in.request.body};
  return r;
}

// /api/status?code=N&body=text: that status with that body.
Response status(const Incoming& in, State&) {
  Response r = Response::text(int_param(in, "code", 200), in.param("body"));
  if (in.param("type") == "json") r.content_type = "application/json";
  return r;
}

// /api/flaky?key=K&fail=N&code=C: the first N requests of K answer C with a
// plain body (C "drop" closes the connection), later ones 200 {"ok":true,"n":..}.
Response flaky(const Incoming& in, State& state) {
  int seen = state.product().count("flaky:" + in.param("key"));
  if (seen < int_param(in, "fail", 1)) {
    if (in.param("code") == "drop") return Response::dropped();
    return Response::text(int_param(in, "code", 502), "Bad Gateway\n");
  }
  return Response::json(int_param(in, "then", 200),
                        fw::dump_json(fw::Json{{"ok", true}, {"n", seen + 1}}));
}

// /api/slow?ms=N: answers after N ms.
Response slow(const Incoming& in, State&) {
  Response r = Response::text(200, "slow answer\n");
  r.delay = std::chrono::milliseconds(int_param(in, "ms", 3000));
  return r;
}

// /api/cut?len=N&send=M&hold=T: promises N bytes, sends M, holds the
// connection T ms (none by default), closes.
Response cut(const Incoming& in, State&) {
  int len = int_param(in, "len", 100000);
  int send = std::min(int_param(in, "send", 1000), len);
  Response r;
  r.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(len) +
          "\r\nConnection: close\r\n\r\n" +
          std::string(static_cast<std::size_t>(std::max(send, 0)), 'x');
  r.hold_open = std::chrono::milliseconds(std::clamp(int_param(in, "hold", 0), 0, 60'000));
  return r;
}

// /api/big?len=N: N bytes of text.
Response big(const Incoming& in, State&) {
  return Response::text(
      200, std::string(static_cast<std::size_t>(std::max(int_param(in, "len", 1 << 20), 0)), 'b'));
}

Response agent_settings(const Incoming&, State& state) {
  std::string body = state.product().settings();
  if (body.empty()) body = R"({"settings":{"uiLanguage":"en"}})";
  return Response::json(200, body);
}

// Any other /api/ path: a small JSON answer naming it.
Response api_default(const Incoming& in, State&) {
  return Response::json(200, fw::dump_json(fw::Json{{"ok", true}, {"path", in.path}}));
}

using ApiFn = Response (*)(const Incoming&, State&);

Handler recorded(ApiFn fn) {
  return [fn](const Incoming& in, State& state) {
    record_product_request(in, state);
    return fn(in, state);
  };
}

// The onboarding application's sign-in: /login shows a form that posts to
// /login/verify, which leads on to /welcome.
Response login_page(const Incoming&, State&) {
  return Response::html(
      "<!doctype html><title>devserver sign in</title>"
      "<form method=post action=/login/verify><input name=email><input type=password name=password>"
      "<button>Sign in</button></form>");
}
Response login_verify(const Incoming&, State&) {
  return Response::html("<!doctype html><title>devserver verify</title><a href=/welcome>go on</a>");
}
Response welcome(const Incoming&, State&) {
  return Response::html("<!doctype html><title>devserver onboarding home</title><p>signed in</p>");
}

// /__test/live/config?refuse=403&redirects=1&to=ws://...&ping_ms=500&greeting=text
Response live_config(const Incoming& in, State& state) {
  LiveScript s;
  s.refuse_status = int_param(in, "refuse", 0);
  s.redirects = int_param(in, "redirects", 0);
  s.redirect_to = in.param("to");
  s.ping_ms = int_param(in, "ping_ms", 0);
  s.greeting = in.param("greeting");
  state.product().set_live_script(s);
  return Response::json(200, R"({"ok":true})");
}

// Acts on every open connection; answers how many there were.
template <typename F>
Response each_live(State& state, F&& f) {
  auto links = state.product().live_links();
  for (auto& l : links) f(*l);
  return Response::json(200, fw::dump_json(fw::Json{{"ok", true}, {"open", links.size()}}));
}

Response live_push(const Incoming& in, State& state) {
  bool binary = in.param("binary") == "1";
  std::string body = in.request.body;
  return each_live(state, [&](LiveLink& l) { binary ? l.send_binary(body) : l.send_text(body); });
}

Response live_close(const Incoming& in, State& state) {
  std::optional<std::uint16_t> code;
  if (!in.param("code").empty()) code = static_cast<std::uint16_t>(int_param(in, "code", 1000));
  std::string reason = in.param("reason");
  return each_live(state, [&](LiveLink& l) { l.send_close(code, reason); });
}

Response product_live_state(const Incoming&, State& state) {
  auto& p = state.product();
  fw::Json hs = fw::Json::array();
  for (auto& h : p.handshakes()) hs.push_back(h);
  return Response::json(
      200, fw::dump_json(fw::Json{
               {"open", p.live_links().size()}, {"handshakes", hs}, {"frames", p.frames()}}));
}

Response product_requests(const Incoming&, State& state) {
  fw::Json all = fw::Json::array();
  for (auto& r : state.product().requests()) all.push_back(std::move(r));
  return Response::json(200, fw::dump_json(all));
}

Response product_settings(const Incoming& in, State& state) {
  state.product().set_settings(in.request.body);
  return Response::json(200, R"({"ok":true})");
}

}  // namespace

void add_product_routes(RouteTable& table) {
  table.add_prefix("GET", "/api/", recorded(api_default));
  table.add_prefix("POST", "/api/", recorded(api_default));
  for (const char* m : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
    table.add(m, "/api/echo", recorded(echo));
    table.add(m, "/api/mirror", recorded(mirror));
    table.add(m, "/api/status", recorded(status));
    table.add(m, "/api/flaky", recorded(flaky));
  }
  table.add("GET", "/api/slow", recorded(slow));
  table.add("GET", "/api/cut", recorded(cut));
  table.add("GET", "/api/big", recorded(big));
  table.add("GET", "/api/agent-settings", recorded(agent_settings));

  table.add("GET", "/login", login_page);
  table.add("POST", "/login/verify", login_verify);
  table.add("GET", "/login/verify", login_verify);
  table.add("GET", "/welcome", welcome);

  table.add("GET", "/__test/product/requests", product_requests);
  table.add("POST", "/__test/product/settings", product_settings);
  table.add("POST", "/__test/live/config", live_config);
  table.add("POST", "/__test/live/push", live_push);
  table.add("POST", "/__test/live/ping", [](const Incoming&, State& s) {
    return each_live(s, [](LiveLink& l) { l.send_ping(); });
  });
  table.add("POST", "/__test/live/close", live_close);
  table.add("POST", "/__test/live/drop",
            [](const Incoming&, State& s) { return each_live(s, [](LiveLink& l) { l.drop(); }); });
  table.add("GET", "/__test/live/state", product_live_state);
}

}  // namespace devserver
