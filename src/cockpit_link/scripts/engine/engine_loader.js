// One fill-engine loader: in a frame of its group it asks the shell for the
// engine files (through the top frame's relay in a child frame), joins its
// own files and evaluates them once in the page. Every value below arrives
// as JSON data.
(function () {
  var HOST_PATTERN = __HOST_PATTERN__;
  var PATH_PATTERN = __PATH_PATTERN__;
  var TOP_ONLY = __TOP_ONLY__;
  try {
    if (!new RegExp(HOST_PATTERN).test(location.hostname)) return;
    if (PATH_PATTERN !== null && !new RegExp(PATH_PATTERN, 'i').test(location.pathname)) return;
  } catch (e) {
    return;
  }
  if (TOP_ONLY && window.top !== window) return;

  var FILES = __FILES__;
  var LOCAL_HOOK = __LOCAL_HOOK__;
  var CARRIER = __CARRIER__;
  var WORDMARK = __WORDMARK__;
  var PROVEN = __PROVEN__;
  // Who may answer a child frame's relay ask: the carriers' domains over
  // https, the local hosts only in the local fill-test mode.
  var RELAY = __RELAY__;

__BANNER__

  var done = false;
  var delay = 1000;
  var has = Object.prototype.hasOwnProperty;

  function commandBridge() {
    var shell = window.__SHELL__;
    return shell && shell.core && typeof shell.core.invoke === 'function' ? shell.core : null;
  }

  function isFileMap(v) {
    return !!v && typeof v === 'object' && !Array.isArray(v);
  }

  function relayOriginOk(origin) {
    var u;
    try {
      u = new URL(origin);
    } catch (e) {
      return false;
    }
    var host = u.hostname.toLowerCase();
    if (host === 'localhost' || host === '127.0.0.1')
      return RELAY.loopback === true && (u.protocol === 'http:' || u.protocol === 'https:');
    if (u.protocol !== 'https:') return false;
    for (var i = 0; i < RELAY.domains.length; i++) {
      var d = RELAY.domains[i];
      if (host === d || host.slice(-(d.length + 1)) === '.' + d) return true;
    }
    return false;
  }

  function verdict(cause, code) {
    if (PROVEN.indexOf(cause) >= 0) {
      if (typeof window.__zavEngFail === 'function') window.__zavEngFail(cause, code);
    } else {
      console.warn('[ZAV] fill engine not ready yet (' + cause + '); retrying, nothing shown to the agent');
    }
    if (done) return;
    delay = Math.min(delay * 2, 15000);
    setTimeout(fetchStep, delay);
  }

  function apply(map) {
    var parts = [];
    for (var i = 0; i < FILES.length; i++) {
      var name = FILES[i];
      var text = has.call(map, name) ? map[name] : undefined;
      if (typeof text !== 'string' || text === '') {
        console.error('[ZAV] fill engine missing file: ' + name);
        verdict('service', 0);
        return;
      }
      parts.push(text);
      if (LOCAL_HOOK !== null && name === 'fieldmap.nationallife.js') parts.push(LOCAL_HOOK);
    }
    done = true;
    try {
      (0, eval)(parts.join('\n;\n'));
      if (typeof window.__zavEngClear === 'function') window.__zavEngClear();
    } catch (e) {
      console.error('[ZAV] fill engine eval failed', e);
    }
  }

  function askTop() {
    var id = 'eng' + Math.floor(Math.random() * 1000000000);
    // The top frame's origin, as the browser tells it; a top of another site
    // is never asked, and only an allowed origin's answer is taken.
    var ancestors = location.ancestorOrigins;
    var top = ancestors && ancestors.length ? ancestors[ancestors.length - 1] : null;
    if (top !== null && !relayOriginOk(top)) return;
    var target = top === null ? '*' : top;
    var answered = false;
    var asks = 0;
    var timer = null;
    function onMessage(ev) {
      if (answered || ev.source !== window.top || !relayOriginOk(ev.origin)) return;
      var r = ev.data && typeof ev.data === 'object' ? ev.data.__zavEngResp : null;
      if (!r || typeof r !== 'object' || r.id !== id) return;
      if (r.ok && isFileMap(r.files)) {
        answered = true;
        if (timer !== null) clearTimeout(timer);
        window.removeEventListener('message', onMessage);
        apply(r.files);
      } else {
        console.error('[ZAV] fill engine relay answered without the corpus', r.cause);
      }
    }
    window.addEventListener('message', onMessage);
    function ask() {
      timer = null;
      if (answered || done || asks >= 20) return;
      asks++;
      try {
        window.top.postMessage({ __zavEngCall: { id: id } }, target);
      } catch (e) {}
      timer = setTimeout(ask, 1500);
    }
    ask();
  }

  function fetchStep() {
    if (done) return;
    var core = commandBridge();
    if (core) {
      var asked;
      try {
        asked = Promise.resolve(core.invoke('fetch_engine'));
      } catch (e) {
        asked = Promise.reject(e);
      }
      asked.then(function (answer) {
        if (done) return;
        if (answer && answer.ok && isFileMap(answer.files)) {
          apply(answer.files);
          return;
        }
        console.error('[ZAV] fill engine unavailable from server', answer);
        verdict(answer && answer.cause ? String(answer.cause) : 'notready', answer && answer.code ? answer.code : 0);
      }, function (e) {
        console.error('[ZAV] fetch_engine did not complete', e);
        verdict('notready', 0);
      });
    } else if (window.top === window) {
      console.error('[ZAV] no host bridge on this page for the fill engine');
      verdict('notready', 0);
    } else {
      askTop();
    }
  }

  function start() {
    setTimeout(fetchStep, 300);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
})();
