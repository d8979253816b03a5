// Measures how a dock page's timers and animation frames run while the dock
// is shown and hidden: one "clock" probe every 2 s.
(function () {
  if (window.top !== window) return;
  if (window.__zavClock) return;
  window.__zavClock = 1;
  var shell = window.__SHELL__;
  var ticks = 0;
  var rafs = 0;
  var seq = 0;
  var t0 = Date.now();
  setInterval(function () {
    ticks += 1;
  }, 100);
  function frame() {
    rafs += 1;
    window.requestAnimationFrame(frame);
  }
  window.requestAnimationFrame(frame);
  setInterval(function () {
    var now = Date.now();
    seq += 1;
    var detail = JSON.stringify({
      seq: seq,
      jsMs: now - t0,
      ticks: ticks,
      rafs: rafs,
      vis: String(document.visibilityState),
      hidden: !!document.hidden
    });
    ticks = 0;
    rafs = 0;
    t0 = now;
    try {
      if (!shell || !shell.core) return;
      var call = shell.core.invoke('probe_report', { probe: { kind: 'clock', ok: true, detail: detail } });
      if (call && typeof call.catch === 'function') call.catch(function () {});
    } catch (e) {
      // A refused or failing call is dropped.
    }
  }, 2000);
})();
