// The extension runtime the carriers' fill scripts were written against
// (window.chrome.runtime: sendMessage, onMessage), played by the shell. The
// top frame speaks to the host through the page API; a child frame has
// none, so it goes through the top frame by window messages. Frames learn
// each other's origins by a handshake (a hello posted to the origin the
// browser reports for the ancestor, answered to the hello's own origin), and
// every window message names its target origin and is taken only from a
// carrier origin. Broadcasts go down one level at a time, so each frame hears
// each one once. Once per document.
(function () {
  'use strict';
  if (window.__zavBridge) return;
  window.__zavBridge = 1;

  // The carriers' and vendors' registrable domains, and whether the local
  // hosts count as carriers (the local fill test only).
  var DOMAINS = __ZAV_RELAY_DOMAINS__;
  var LOCAL = __ZAV_LOCAL_HOSTS__;

  var SENDER = { id: 'zav-desktop' };
  var CHILD_TIMEOUT_MS = 10000;
  var MAX_WAITING = 1000;
  var URLCtor = window.URL;
  var later = window.setTimeout;
  var on = window.addEventListener.bind(window);
  var random = Math.random;

  var isTop = false;
  try {
    isTop = window.top === window;
  } catch (e) {
    isTop = false;
  }

  function api() {
    var s = window.__SHELL__;
    return s && s.core && typeof s.core.invoke === 'function' ? s : null;
  }
  // Only a top frame speaks to the host itself; a child frame that somehow
  // had the page API would otherwise hear every broadcast twice.
  var host = isTop ? api() : null;

  function allowedOrigin(origin) {
    if (typeof origin !== 'string') return false;
    var u;
    try {
      u = new URLCtor(origin);
    } catch (e) {
      return false;
    }
    var name = String(u.hostname).toLowerCase();
    if (u.protocol === 'https:') {
      for (var i = 0; i < DOMAINS.length; i++) {
        var d = DOMAINS[i];
        if (!d) continue;
        if (name === d || (name.length > d.length && name.slice(-(d.length + 1)) === '.' + d)) return true;
      }
    }
    return LOCAL && (u.protocol === 'http:' || u.protocol === 'https:') && (name === 'localhost' || name === '127.0.0.1');
  }

  function post(target, data, origin) {
    try {
      target.postMessage(data, origin);
    } catch (e) {
      // The frame is gone, or the data does not clone.
    }
  }

  function isChildWindow(w) {
    try {
      for (var i = 0; i < window.frames.length; i++) if (window.frames[i] === w) return true;
    } catch (e) {}
    return false;
  }
  function isDescendant(w) {
    try {
      for (var depth = 0; w && depth < 64; depth++) {
        var up = w.parent;
        if (up === w) return false;
        if (up === window) return true;
        w = up;
      }
    } catch (e) {}
    return false;
  }

  // ------------------------------------------------------------ runtime

  var listeners = [];
  var runtime = {
    lastError: null,
    sendMessage: function (message, callback) {
      send(message, typeof callback === 'function' ? callback : null);
    },
    onMessage: {
      addListener: function (fn) {
        if (typeof fn === 'function') listeners.push(fn);
      },
      removeListener: function (fn) {
        for (var i = listeners.length - 1; i >= 0; i--) if (listeners[i] === fn) listeners.splice(i, 1);
      }
    }
  };

  function noHandlerText(message) {
    var type = message && message.type;
    return 'ZAV desktop host: no handler for ' + (type ? type : 'message');
  }

  function callBack(callback, args, error) {
    if (!callback) return;
    runtime.lastError = error === undefined ? null : { message: error };
    try {
      callback.apply(undefined, args);
    } catch (e) {
      try {
        console.error('[ZAV] a fill script callback failed', e);
      } catch (e2) {}
    }
    runtime.lastError = null;
  }

  function answer(callback, message, resp) {
    if (resp === null || resp === undefined) callBack(callback, [], noHandlerText(message));
    else callBack(callback, [resp]);
  }

  function hostSend(message, callback) {
    host.core.invoke('bg_message', { msg: message == null ? {} : message }).then(
      function (resp) {
        answer(callback, message, resp);
      },
      function (err) {
        callBack(callback, [], String(err));
      }
    );
  }

  // ------------------------------------------------------------ child frames

  var parentOrigin = null;
  var topOrigin = null;
  var waitingForTop = [];
  var counter = 0;
  var pending = Object.create(null);

  function whenTopKnown(fn) {
    if (topOrigin) fn(topOrigin);
    else if (waitingForTop.length < MAX_WAITING) waitingForTop.push(fn);
  }

  function childSend(message, callback) {
    counter += 1;
    var id = 'f' + counter + '-' + Math.floor(random() * 1000000000);
    var done = false;
    pending[id] = function (resp) {
      if (done) return;
      done = true;
      answer(callback, message, resp);
    };
    if (!isTop) {
      var call = { __zavBgCall: { id: id, msg: message == null ? {} : message } };
      whenTopKnown(function (origin) {
        post(window.top, call, origin);
      });
    }
    later(function () {
      var complete = pending[id];
      if (!complete) return;
      delete pending[id];
      complete(null);
    }, CHILD_TIMEOUT_MS);
  }

  function send(message, callback) {
    if (host) hostSend(message, callback);
    else childSend(message, callback);
  }

  // The origins the browser reports for this frame's ancestors, parent first.
  function ancestorOrigin(last) {
    try {
      var list = location.ancestorOrigins;
      if (list && list.length) return list[last ? list.length - 1 : 0];
    } catch (e) {}
    return null;
  }

  function sayHello() {
    if (isTop) return;
    var toParent = ancestorOrigin(false);
    if (allowedOrigin(toParent)) post(window.parent, { __zavHello: 1 }, toParent);
    if (window.top !== window.parent) {
      var toTop = ancestorOrigin(true);
      if (allowedOrigin(toTop)) post(window.top, { __zavHello: 1 }, toTop);
    }
  }

  function learnAncestor(source, origin) {
    if (source === window.parent) parentOrigin = origin;
    if (source === window.top && !topOrigin) {
      topOrigin = origin;
      var queued = waitingForTop;
      waitingForTop = [];
      for (var i = 0; i < queued.length; i++) queued[i](origin);
    }
  }

  // ------------------------------------------------------------ fan-out

  // Child windows that said hello, with their origins. A hello drops the
  // windows of frames the page has taken away, so a page that draws its
  // frames anew again and again holds only the ones it shows.
  var children = [];

  function rememberChild(w, origin) {
    for (var k = children.length - 1; k >= 0; k--)
      if (children[k].w !== w && !isChildWindow(children[k].w)) children.splice(k, 1);
    for (var i = 0; i < children.length; i++)
      if (children[i].w === w) {
        children[i].origin = origin;
        return;
      }
    children.push({ w: w, origin: origin });
  }
  function childOrigin(w) {
    for (var i = 0; i < children.length; i++) if (children[i].w === w) return children[i].origin;
    return null;
  }

  function fanOut(message) {
    var frames;
    try {
      frames = document.querySelectorAll('iframe, frame');
    } catch (e) {
      return;
    }
    for (var i = 0; i < frames.length; i++) {
      try {
        var w = frames[i].contentWindow;
        var origin = w && childOrigin(w);
        if (origin) post(w, { __zavTabMsg: message }, origin);
      } catch (e) {}
    }
  }

  function dispatch(message) {
    var list = listeners.slice();
    for (var i = 0; i < list.length; i++) {
      try {
        list[i](message, SENDER, function () {});
      } catch (e) {}
    }
    fanOut(message);
  }

  // ------------------------------------------------------------ top frame

  function relayCall(source, origin, call) {
    host.core.invoke('bg_message', { msg: call.msg == null ? {} : call.msg }).then(
      function (resp) {
        post(source, { __zavBgResp: { id: call.id, resp: resp === undefined ? null : resp } }, origin);
      },
      function () {
        post(source, { __zavBgResp: { id: call.id, resp: null } }, origin);
      }
    );
  }

  function relayEngine(source, origin, call) {
    host.core.invoke('fetch_engine').then(
      function (a) {
        var ok = !!(a && typeof a === 'object' && a.ok && a.files);
        post(source, {
          __zavEngResp: {
            id: call.id,
            ok: ok,
            files: ok ? a.files : null,
            cause: a && a.cause != null ? a.cause : null,
            code: a && a.code ? a.code : 0
          }
        }, origin);
      },
      function (err) {
        post(source, {
          __zavEngResp: { id: call.id, ok: false, files: null, cause: 'unreachable', code: 0, err: String(err).slice(0, 120) }
        }, origin);
      }
    );
  }

  var PUSHES = {
    fields: function (p) {
      return p.data ? { type: 'zav-fields', payload: { fields: p.data, at: p.at ? p.at : 0 } } : null;
    },
    run_illustration: function (p) {
      return p.job ? { type: 'zav-run-illustration', job: p.job } : null;
    },
    pin_ceremony: function (p) {
      return p.action ? { type: 'zav-pin-ceremony', action: p.action, pin: p.pin ? p.pin : '' } : null;
    }
  };

  function onPush(payload) {
    if (!payload || typeof payload !== 'object' || !payload.type) return;
    var map = Object.prototype.hasOwnProperty.call(PUSHES, payload.type) ? PUSHES[payload.type] : null;
    var message = map ? map(payload) : null;
    if (message) dispatch(message);
  }

  function onTab(payload) {
    if (payload && typeof payload === 'object' && payload.type) dispatch(payload);
  }

  function listen(name, handle) {
    try {
      host.event.listen(name, function (e) {
        handle(e ? e.payload : undefined);
      }).then(null, function () {});
    } catch (e) {}
  }

  // ------------------------------------------------------------ messages

  on('message', function (event) {
    var data = event.data;
    if (!data || typeof data !== 'object') return;
    var source = event.source;
    var origin = event.origin;
    if (!source) return;

    if (data.__zavHello) {
      if (!allowedOrigin(origin)) return;
      var child = isChildWindow(source);
      if (!child && !(host && isDescendant(source))) return;
      if (child) rememberChild(source, origin);
      post(source, { __zavHelloAck: 1 }, origin);
      return;
    }
    if (data.__zavHelloAck) {
      if (isTop || !allowedOrigin(origin)) return;
      if (source === window.parent || source === window.top) learnAncestor(source, origin);
      return;
    }
    if (data.__zavTabMsg) {
      var m = data.__zavTabMsg;
      if (isTop || !m || !m.type) return;
      if (source !== window.parent || !parentOrigin || origin !== parentOrigin) return;
      dispatch(m);
      return;
    }
    if (data.__zavBgResp) {
      var r = data.__zavBgResp;
      if (host || !r || typeof r.id !== 'string') return;
      if (source !== window.top || !topOrigin || origin !== topOrigin) return;
      var complete = pending[r.id];
      if (!complete) return;
      delete pending[r.id];
      complete(r.resp);
      return;
    }
    if (!host) return;
    if (!allowedOrigin(origin) || !isDescendant(source)) return;
    if (data.__zavBgCall) {
      if (data.__zavBgCall.id == null) return;
      relayCall(source, origin, data.__zavBgCall);
    } else if (data.__zavEngCall) {
      if (data.__zavEngCall.id == null) return;
      relayEngine(source, origin, data.__zavEngCall);
    }
  });

  // The fill-engine loaders of child frames post their calls to the top
  // frame through this, so they too name the top's origin.
  try {
    Object.defineProperty(window, '__zavPostTop', {
      value: function (data) {
        if (!isTop) whenTopKnown(function (origin) { post(window.top, data, origin); });
      },
      enumerable: false
    });
    Object.defineProperty(window, '__zavTopOrigin', {
      value: function () { return isTop ? null : topOrigin; },
      enumerable: false
    });
  } catch (e) {}

  if (host && host.event && typeof host.event.listen === 'function') {
    listen('zav-push', onPush);
    listen('zav-tab', onTab);
  }
  sayHello();

  if (!window.chrome || typeof window.chrome !== 'object') window.chrome = {};
  window.chrome.runtime = runtime;
})();
