// Evaluated in the cockpit page once per fill-engine request: the page's
// bridge makes the request; a page without it says so at once.
(function () {
  try {
    var shell = window.__SHELL__;
    if (typeof window.__zavEngineBridge === 'function') {
      window.__zavEngineBridge(__REQ_ID__);
      return;
    }
    if (shell && shell.core && typeof shell.core.invoke === 'function') {
      Promise.resolve(shell.core.invoke('engine_delivery', { reqId: __REQ_ID__, status: 0, body: __MARKER__ }))
        .catch(function () {});
    }
  } catch (e) {}
})();
