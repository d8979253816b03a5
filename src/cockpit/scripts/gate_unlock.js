// Opens the server's access gate with the installation's key: on a product
// page that shows the gate's form (ids f and k) it posts the key once and,
// on a 2xx answer, replaces the page by the site's root. Any failure leaves
// the page as it is.
(function () {
  'use strict';
  var KEY = __ZAV_ACCESS_KEY__;
  var ORIGINS = __ZAV_PRODUCT_ORIGINS__;
  function run() {
    try {
      if (ORIGINS.indexOf(location.origin) < 0) return;
      if (!document.getElementById('f') || !document.getElementById('k')) return;
      fetch(location.origin + '/gate/unlock', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ key: KEY }),
        credentials: 'same-origin'
      }).then(function (r) {
        if (r.status >= 200 && r.status < 300) location.replace(location.origin + '/');
      }, function () {});
    } catch (e) {}
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run, { once: true });
  else run();
})();
