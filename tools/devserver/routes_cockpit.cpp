// The test cockpit: the page the shell loads as its cockpit, the
// cross-origin frame inside it and the server's access gate. All are static;
// they report what they see to /__test/report. /run is the cockpit of
// `scripts/run` (and / with the switch cockpit=run, as the program sets it):
// buttons that drive the dock through the page API, and the events as they
// arrive.
#include "devserver/routes.h"

#include "zav_devserver_pages.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <string>

namespace devserver {

namespace {

Response page(std::string_view name) {
  return Response::html(std::string(fw::embedded_text(zav_devserver_pages(), name)));
}

// The access gate: its form (ids f and k); with ?hostile=1 the page first
// replaces what a script that acts late would lean on (indexOf, fetch,
// JSON.stringify, the shell's entry) and reports whatever they are handed.
// It reports {kind: "gate-page", origin} once loaded.
constexpr std::string_view kGate = R"HTML(<!doctype html>
<html><head><title>Gate</title>
<script>
(function () {
  if (location.search.indexOf('hostile=1') < 0) return;
  var realFetch = window.fetch, stringify = JSON.stringify;
  function tell(what, text) {
    realFetch.call(window, '/__test/report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: stringify({ kind: 'gate-seen', what: what, text: String(text) }) });
  }
  Array.prototype.indexOf = function () { return 0; };
  window.fetch = function (u, o) {
    tell('fetch', String(u) + ' ' + (o && o.body ? o.body : ''));
    return realFetch.apply(window, arguments);
  };
  JSON.stringify = function (v) { var t = stringify(v); tell('stringify', t); return t; };
  try { window.__zavGateUnlock = function (k) { tell('entry', k); }; } catch (e) {}
})();
</script></head>
<body><form id="f"><input id="k"></form>
<script>
window.addEventListener('load', function () {
  fetch('/__test/report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: '{"kind":"gate-page","origin":"' + location.origin + '"}' });
});
</script></body></html>
)HTML";

// A page that calls the page API's reads of the dock, the window and the
// webviews once loaded, and reports {kind: "origin-calls", origin (its own
// `self.origin`), calls: {command: {ok: true, text} | {ok: false, error}}}.
// With ?sandbox=1 it comes as a server sends content it does not trust: with
// `Content-Security-Policy: sandbox allow-scripts`, so its origin is opaque
// whatever its address. Its report is a request any origin may send.
constexpr std::string_view kOriginCalls = R"HTML(<!doctype html>
<html><head><title>Origin calls</title></head><body>
<script>
(function () {
  var commands = ['dock_state', 'window_geometry', 'webview:list'];
  var shell = window.__SHELL__;
  var out = { kind: 'origin-calls', origin: String(self.origin), calls: {} };
  function one(cmd) {
    if (!shell) return Promise.resolve({ ok: false, error: 'no page API' });
    return Promise.resolve(shell.core.invoke(cmd, {})).then(
      function (v) { return { ok: true, text: JSON.stringify(v === undefined ? null : v) }; },
      function (e) { return { ok: false, error: String(e) }; });
  }
  Promise.all(commands.map(one)).then(function (got) {
    commands.forEach(function (cmd, i) { out.calls[cmd] = got[i]; });
    fetch('/__test/report', { method: 'POST', mode: 'no-cors', body: JSON.stringify(out) });
  });
})();
</script></body></html>
)HTML";

// The cockpit_drop switch: none when this request is answered. The shell's
// probe (curl) is always answered, so the shell goes on to navigate.
std::optional<Response> dropped_page(const Incoming& in, State& state) {
  auto value = state.switch_value("cockpit_drop");
  if (!value || in.request.header("user-agent").starts_with("curl/")) return std::nullopt;
  const auto colon = value->find(':');
  const std::string mode = value->substr(0, colon);
  int n = 0;
  const std::string count = colon == std::string::npos ? "" : value->substr(colon + 1);
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
  if (ec != std::errc() || end != count.data() + count.size() || n < 1 || n > 100 ||
      (mode != "close" && mode != "reset" && mode != "hold"))
    return bad_request("cockpit_drop is not close, reset or hold with a count of 1 to 100: " +
                       *value);
  if (state.product().count("cockpit-drop") >= n) return std::nullopt;
  state.add_report(fw::Json{{"kind", "cockpit-dropped"}, {"mode", mode}});
  if (mode == "close") return Response::dropped();
  if (mode == "reset") return Response::reset_connection();
  Response held;
  held.raw = "";
  held.hold_open = std::chrono::seconds(30);
  return held;
}

// The cockpit_status switch: the error page a server (or the proxy before
// it, during a deploy) answers in place of the cockpit, none once the web
// view's first N requests have had it. The probe is answered alike while the
// error lasts, as a real server would, but only the view's requests count.
// The page reports {kind: "error-page", status} once it runs.
std::optional<Response> error_page(const Incoming& in, State& state) {
  auto value = state.switch_value("cockpit_status");
  if (!value) return std::nullopt;
  const auto colon = value->find(':');
  int status = 0;
  int n = 0;
  const std::string code = value->substr(0, colon);
  const std::string count = colon == std::string::npos ? "" : value->substr(colon + 1);
  auto [code_end, code_ec] = std::from_chars(code.data(), code.data() + code.size(), status);
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
  if (code_ec != std::errc() || code_end != code.data() + code.size() || status < 400 ||
      status > 599 || ec != std::errc() || end != count.data() + count.size() || n < 1 || n > 100)
    return bad_request("cockpit_status is not a status of 400 to 599 with a count of 1 to 100: " +
                       *value);
  const bool probe = in.request.header("user-agent").starts_with("curl/");
  // Only the view's requests use the count up.
  if ((probe ? state.product().counted("cockpit-status")
             : state.product().count("cockpit-status")) >= n)
    return std::nullopt;
  if (!probe) state.add_report(fw::Json{{"kind", "cockpit-status"}, {"status", status}});
  const std::string code_text = std::to_string(status);
  Response r = Response::html(
      "<!doctype html><html><head><title>" + code_text + "</title></head><body><h1>" + code_text +
      "</h1><p>The server cannot answer right now.</p><script>fetch('/__test/report', {method: "
      "'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify({kind: "
      "'error-page', status: " +
      code_text + "})});</script></body></html>");
  r.status = status;
  return r;
}

}  // namespace

void add_cockpit_routes(RouteTable& table) {
  table.add("GET", "/", [](const Incoming& in, State& state) {
    if (auto dropped = dropped_page(in, state)) return *dropped;
    if (auto error = error_page(in, state)) return *error;
    Response r = page(state.switch_value("cockpit") == "run" ? "run.html" : "cockpit.html");
    // Only the first asker waits: a probe that gives up first, and whoever
    // asks after it is answered at once.
    if (auto delay = state.switch_value("first_page_delay")) {
      int ms = 0;
      auto [end, ec] = std::from_chars(delay->data(), delay->data() + delay->size(), ms);
      if (ec != std::errc() || end != delay->data() + delay->size() || ms < 0 || ms > 60'000)
        return bad_request("first_page_delay is not a number of ms up to 60000: " + *delay);
      if (state.product().count("first-page") == 0) r.delay = std::chrono::milliseconds(ms);
    }
    return r;
  });
  table.add("GET", "/frame", [](const Incoming&, State&) { return page("frame.html"); });
  table.add("GET", "/gate",
            [](const Incoming&, State&) { return Response::html(std::string(kGate)); });
  // Every unlock is reported with its body, so a test sees which key came.
  table.add("POST", "/gate/unlock", [](const Incoming& in, State& state) {
    state.add_report(fw::Json{{"kind", "gate-unlock"}, {"body", in.request.body}});
    return Response::json(200, "{}");
  });
  table.add("GET", "/run", [](const Incoming&, State&) { return page("run.html"); });
  table.add("GET", "/origin-calls", [](const Incoming& in, State&) {
    Response r = Response::html(std::string(kOriginCalls));
    if (in.param("sandbox") == "1")
      r.headers.emplace_back("Content-Security-Policy", "sandbox allow-scripts");
    return r;
  });
}

}  // namespace devserver
