// Opens the server's access gate with the installation's key. This part runs
// at document start of every cockpit page and acts only on a product origin:
// there it keeps the built-ins it needs before any page script runs and
// fixes the entry the shell calls with the key once the page has committed
// on that origin. On the gate's form (ids f and k) it posts the key once to
// that same origin and, on a 2xx answer, replaces the page by the site's
// root; a document whose own origin is not that one (a sandboxed document on
// a product address) posts nothing. Any failure leaves the page as it is.
(function () {
  'use strict';
  var ORIGINS = __ZAV_PRODUCT_ORIGINS__;
  if (window.top !== window) return;
  var here = location.origin;
  var origin = '';
  for (var i = 0; i < ORIGINS.length; i++) if (ORIGINS[i] === here) origin = here;
  if (!origin || window.__zavGateUnlock) return;

  // Taken now: a page script that replaces any of them later changes nothing.
  var ownOrigin = window.origin;
  var bare = Object.create;
  var apply = Reflect.apply;
  var doc = document;
  var pageFetch = window.fetch;
  var then = Promise.prototype.then;
  var byId = Document.prototype.getElementById;
  var listen = EventTarget.prototype.addEventListener;
  var readyState = Object.getOwnPropertyDescriptor(Document.prototype, 'readyState').get;
  var statusOf = Object.getOwnPropertyDescriptor(Response.prototype, 'status').get;
  var quote = JSON.stringify;
  var replace = location.replace;
  var loc = location;
  var used = false;

  function post(key) {
    if (ownOrigin !== origin) return;
    if (!apply(byId, doc, ['f']) || !apply(byId, doc, ['k'])) return;
    // The body is written here, and fetch gets only objects without a
    // prototype: every member it reads and finds missing (signal, window,
    // referrer, ...) would otherwise be looked up on Object.prototype,
    // where a getter of the page's sees the object with the key.
    var headers = bare(null);
    headers['Content-Type'] = 'application/json';
    var init = bare(null);
    init.method = 'POST';
    init.headers = headers;
    init.body = '{"key":' + apply(quote, JSON, [key]) + '}';
    init.credentials = 'same-origin';
    var sent = apply(pageFetch, window, [origin + '/gate/unlock', init]);
    apply(then, sent, [function (r) {
      var status = apply(statusOf, r, []);
      if (status >= 200 && status < 300) apply(replace, loc, [origin + '/']);
    }, function () {}]);
  }

  function unlock(key) {
    if (used || typeof key !== 'string') return;
    used = true;
    try {
      if (apply(readyState, doc, []) !== 'loading') return post(key);
      apply(listen, doc, ['DOMContentLoaded', function () {
        try { post(key); } catch (e) {}
      }, { once: true }]);
    } catch (e) {}
  }

  Object.defineProperty(window, '__zavGateUnlock', { value: unlock, writable: false, configurable: false });
})();
