// The cockpit page's half of the fill-engine bridge: asks the cockpit's own
// server for the engine with the page's sign-in session and hands the answer
// to the shell. Defined only on the cockpit's configured origin, and it asks
// only that origin, whatever the page does to its own address later.
(function () {
  var ORIGIN = __COCKPIT_ORIGIN__;
  var ADDRESS = __ENGINE_ADDRESS__;
  if (window.top !== window || !ORIGIN || location.origin !== ORIGIN) return;
  if (window.__zavEngineBridge) return;
  // Taken now, so a page script that replaces fetch later cannot answer.
  var pageFetch = window.fetch;
  var PromiseCtor = Promise;

  function bridge(reqId) {
    var shell = window.__SHELL__;
    var core = shell && shell.core && typeof shell.core.invoke === 'function' ? shell.core : null;
    function deliver(status, body) {
      if (!core) return;
      try {
        PromiseCtor.resolve(core.invoke('engine_delivery', { reqId: reqId, status: status, body: body }))
          .catch(function () {});
      } catch (e) {}
    }
    try {
      pageFetch.call(window, ADDRESS, {
        method: 'GET',
        credentials: 'same-origin',
        redirect: 'error',
        headers: { accept: 'application/json' }
      }).then(function (response) {
        // A body that cannot be read delivers nothing; the shell's wait ends it.
        return response.text().then(function (text) { deliver(response.status, text); });
      }, function () {
        deliver(0, '');
      }).catch(function () {});
    } catch (e) {
      deliver(0, '');
    }
  }

  Object.defineProperty(window, '__zavEngineBridge', { value: bridge, writable: false, configurable: false });
})();
