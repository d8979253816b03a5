// The orange STAGING badge in the cockpit's top-left corner. Top frame only;
// put back within 2 s when the page removes it, never doubled.
(function () {
  'use strict';
  if (window.top !== window.self) return;
  var ID = '__zav_staging_badge';
  var STYLE = 'position:fixed;top:0;left:0;z-index:2147483647;background:#f5a524;color:#06151c;' +
    'font:700 11px/1 -apple-system,"Segoe UI",sans-serif;letter-spacing:.08em;padding:4px 8px;' +
    'border-radius:0;pointer-events:none;user-select:none;-webkit-user-select:none;' +
    'box-shadow:0 1px 3px rgba(0,0,0,.35)';
  function put() {
    var root = document.body || document.documentElement;
    if (!root || document.getElementById(ID)) return;
    var badge = document.createElement('div');
    badge.id = ID;
    badge.textContent = 'STAGING';
    badge.setAttribute('aria-label', 'STAGING');
    badge.setAttribute('style', STYLE);
    root.appendChild(badge);
  }
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', put);
  } else {
    put();
  }
  setInterval(put, 2000);
})();
