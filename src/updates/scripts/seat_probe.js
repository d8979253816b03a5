// The cockpit's seat probe: the shell calls window.__zavQuietProbe() while an
// update waits, and the probe reports whether the agent is busy. Booleans and
// a clock only: no client data leaves the page.
(function () {
  'use strict';
  if (window.__zavQuietProbe) return;
  if (location.origin !== __ZAV_COCKPIT_ORIGIN__) return;

  var lastInput = performance.now();
  var mark = function () { lastInput = performance.now(); };
  ['keydown', 'pointerdown', 'wheel', 'input', 'touchstart'].forEach(function (name) {
    try {
      window.addEventListener(name, mark, { capture: true, passive: true });
    } catch (e) {
      // One listener that cannot be added leaves the others.
    }
  });

  function read(path) {
    return fetch(path, {
      method: 'GET',
      credentials: 'same-origin',
      cache: 'no-store',
      headers: { accept: 'application/json' }
    }).then(function (res) {
      if (res.status < 200 || res.status > 299) throw new Error('status ' + res.status);
      return res.json();
    });
  }

  function send(invoke, ok, callLive, runsLive) {
    var idle = Math.max(0, Math.round(performance.now() - lastInput));
    try {
      var answer = invoke('quiet_update_report', {
        ok: ok, callLive: callLive, runsLive: runsLive, inputIdleMs: idle
      });
      if (answer && typeof answer.catch === 'function') answer.catch(function () {});
    } catch (e) {
      // The shell's answer is not needed.
    }
  }

  window.__zavQuietProbe = function () {
    var api = window.__SHELL__;
    var invoke = api && api.core && typeof api.core.invoke === 'function' ? api.core.invoke.bind(api.core) : null;
    if (!invoke) return;
    var sent = false;
    var once = function (ok, callLive, runsLive) {
      if (sent) return;
      sent = true;
      send(invoke, ok, callLive, runsLive);
    };
    Promise.all([read('/api/live-state'), read('/api/run-state')]).then(function (both) {
      var live = both[0] || {};
      var run = both[1] || {};
      var callLive = live.live === true;
      var runsLive = run.running === true || (Array.isArray(run.runs) && run.runs.length > 0);
      once(true, callLive, runsLive);
    }, function () {
      once(false, false, false);
    });
  };
})();
