// A portal form for the trusted-input end-to-end tests, at /input/form: a
// text field, a password field and a button at fixed places. The page reports
// where they lie, every mouse event (whether it is trusted, and where) and
// every change of a field's value.
#include "devserver/routes.h"

namespace devserver {

namespace {

constexpr const char* kForm = R"HTML(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Input form</title>
<style>body{margin:0;font:15px sans-serif;background:#e9f1e4}
#name,#pw,#go{position:absolute;left:40px;width:220px;height:30px}
#name{top:40px}#pw{top:100px}#go{top:160px}</style></head>
<body>
<input id="name" type="text" autocomplete="off">
<input id="pw" type="password">
<button id="go" type="button">Continue</button>
<script>
(function () {
  'use strict';
  function report(rec) {
    rec.at = Date.now();
    return fetch('/__test/report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                     body: JSON.stringify(rec) }).catch(function () {});
  }
  function box(id) {
    var r = document.getElementById(id).getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  }
  ['mousedown', 'mouseup', 'click'].forEach(function (type) {
    document.addEventListener(type, function (e) {
      report({ kind: 'input-event', type: type, trusted: e.isTrusted, x: e.clientX, y: e.clientY,
               target: e.target.id || e.target.tagName });
    }, true);
  });
  document.addEventListener('input', function (e) {
    report({ kind: 'input-value', target: e.target.id, value: e.target.value, trusted: e.isTrusted });
  }, true);
  window.addEventListener('load', function () {
    report({ kind: 'input-layout', name: box('name'), pw: box('pw'), go: box('go') });
  });
})();
</script>
</body>
</html>
)HTML";

}  // namespace

void add_input_routes(RouteTable& table) {
  table.add("GET", "/input/form", [](const Incoming&, State&) { return Response::html(kForm); });
}

}  // namespace devserver
