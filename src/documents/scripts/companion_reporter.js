// Tells the document road which page the hidden companion shows: one
// "fgread2-page" probe per page, from the top frame only.
(function () {
  var shell = window.__SHELL__;
  if (!shell || !shell.core || typeof shell.core.invoke !== 'function') return;
  if (window.top !== window) return;
  var sent = false;
  function scrub(text) {
    return String(text).replace(/\(S\([^)]*\)\)/gi, '(S(...))');
  }
  function report() {
    if (sent) return;
    sent = true;
    try {
      var markup = '';
      try {
        markup = String(document.documentElement.outerHTML || '').slice(0, 4000);
      } catch (e) {
        markup = '';
      }
      var detail = {
        href: scrub(location.href),
        title: String(document.title || '').slice(0, 80),
        nreum: markup.indexOf('NREUM') !== -1,
        head: scrub(markup.replace(/\s+/g, ' ')).slice(0, 200)
      };
      var call = shell.core.invoke('probe_report', {
        probe: { kind: 'fgread2-page', ok: true, detail: JSON.stringify(detail) }
      });
      if (call && typeof call.catch === 'function') call.catch(function () {});
    } catch (e) {
      // The reporter never disturbs the page's own navigation.
    }
  }
  function soon() {
    setTimeout(report, 80);
  }
  if (document.readyState === 'complete' || document.readyState === 'interactive') soon();
  document.addEventListener('DOMContentLoaded', soon, { once: true });
  window.addEventListener('load', soon, { once: true });
})();
