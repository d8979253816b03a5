// Marks the desktop client with the cookie zav_client on the product's own
// pages, renewing its one-year life on every load. Once per document; every
// error is swallowed.
(function () {
  'use strict';
  try {
    if (window.__zavClientMarker) return;
    window.__zavClientMarker = 1;
    var MARKER = __ZAV_CLIENT_MARKER__;
    var DOMAIN = __ZAV_PRODUCT_DOMAIN__;
    var host = String(location.hostname || '').toLowerCase();
    var ours = host === 'localhost' || host === '127.0.0.1' ||
      (DOMAIN !== '' && (host === DOMAIN || (host.length > DOMAIN.length && host.slice(-(DOMAIN.length + 1)) === '.' + DOMAIN)));
    if (!ours) return;
    document.cookie = 'zav_client=' + encodeURIComponent(MARKER) + '; path=/; max-age=31536000; SameSite=Lax' +
      (location.protocol === 'https:' ? '; Secure' : '');
  } catch (e) {}
})();
