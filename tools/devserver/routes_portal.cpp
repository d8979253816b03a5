// Carrier portal pages for the dock's end-to-end tests. Every path under
// /portal/ answers the same page; the first segment names the carrier.
#include "devserver/routes_portal.h"

#include "devserver/routes.h"

#include <deque>
#include <mutex>

namespace devserver {

namespace {

struct Queued {
  std::string carrier;
  std::string tab;
  fw::Json action;
};

std::mutex g_mu;
std::deque<Queued> g_actions;

constexpr const char* kPortalPage = R"HTML(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>devserver portal</title>
<style>body{font:15px sans-serif;margin:16px;background:#e9f1e4}</style></head>
<body>
<h1 id="who">portal</h1>
<p>Reports itself to /__test/report and runs the actions queued for it.</p>
<script>
(function () {
  'use strict';
  var carrier = location.pathname.split('/')[2] || '';
  // The dock marks its portal and document tabs; other tabs have no mark.
  var tab = window.__ZAV_DOCK_TAB || '';
  document.getElementById('who').textContent = carrier + ' ' + (tab || '(no mark)');
  function report(rec) {
    rec.carrier = carrier;
    rec.tab = tab;
    rec.href = location.href;
    return fetch('/__test/report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                     body: JSON.stringify(rec) }).catch(function () {});
  }
  report({ kind: 'portal', visibility: document.visibilityState });
  var beats = 0;
  setInterval(function () {
    beats += 1;
    report({ kind: 'beat', n: beats, visibility: document.visibilityState });
  }, 500);
  function poll() {
    fetch('/portal/next?carrier=' + encodeURIComponent(carrier) + '&tab=' + encodeURIComponent(tab))
      .then(function (r) { return r.json(); })
      .then(function (a) {
        if (a && a.open !== undefined) {
          var w = null, error = '';
          try { w = window.open(a.open); } catch (e) { error = String(e); }
          report({ kind: 'opened', url: a.open, got: !!w, error: error });
        } else if (a && a.go !== undefined) {
          report({ kind: 'going', url: a.go });
          location.href = a.go;
          return;
        }
        setTimeout(poll, 300);
      }, function () { setTimeout(poll, 300); });
  }
  poll();
})();
</script>
</body>
</html>
)HTML";

Response next_action(const Incoming& in, State&) {
  const std::string carrier = in.param("carrier");
  const std::string tab = in.param("tab");
  std::lock_guard lk(g_mu);
  for (auto it = g_actions.begin(); it != g_actions.end(); ++it) {
    if (it->carrier != carrier || (!it->tab.empty() && it->tab != tab)) continue;
    fw::Json action = std::move(it->action);
    g_actions.erase(it);
    return Response::json(200, fw::dump_json(action));
  }
  return Response::json(200, "{}");
}

}  // namespace

void queue_portal_action(const std::string& carrier, const std::string& tab, fw::Json action) {
  std::lock_guard lk(g_mu);
  g_actions.push_back({carrier, tab, std::move(action)});
}

void clear_portal_actions() {
  std::lock_guard lk(g_mu);
  g_actions.clear();
}

void add_portal_routes(RouteTable& table) {
  table.add("GET", "/portal/next", next_action);
  table.add_prefix("GET", "/portal/", [](const Incoming&, State&) { return Response::html(kPortalPage); });
}

}  // namespace devserver
