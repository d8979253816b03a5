// The sign-in cover of the cockpit: on the cockpit's own pages it asks the
// server who is signed in, now and every 10 s, and covers the whole page
// with a card until the answer names an agent. Its button starts the
// agent's sign-in. Once per document; painting errors are swallowed.
(function () {
  'use strict';
  if (window.__zavAuthGate) return;
  window.__zavAuthGate = 1;

  var ORIGIN = __ZAV_COCKPIT_ORIGIN__;
  var OFFERED = __ZAV_SIGNIN_OFFERED__;
  var WORDMARK = __WORDMARK_ON_WHITE__;
  var GOLDLINES = __GOLDLINES__;
  var CHECK_MS = 10000;

  if (!ORIGIN || location.origin !== ORIGIN) return;

  var TEXTS = {
    en: {
      signin: ['Sign in to Zav Helmora',
        'This device is set up for a ZAV agent. Sign in with your ZAV account to begin. Every call runs under your own name, license and mailbox, never anyone else\'s.',
        'Sign in'],
      rejected: ['ZAV could not confirm your access',
        'Your ZAV sign in was not accepted. This can happen when a subscription is paused or a session has expired. It is a ZAV account matter, not the carrier and not the console. Sign in again, and if it keeps happening contact ZAV support. Your call will not start until this is resolved.',
        'Sign in again'],
      unreachable: ['ZAV cannot confirm who you are right now',
        'ZAV could not reach its sign in service to confirm your identity. This is a ZAV connection matter, not the carrier and not the console. Your call will not start until ZAV can confirm who you are. It keeps trying on its own. If it does not clear, contact ZAV support.',
        'Try again']
    },
    es: {
      signin: ['Inicia sesi\u00f3n en Zav Helmora',
        'Este equipo est\u00e1 configurado para un agente de ZAV. Inicia sesi\u00f3n con tu cuenta de ZAV para comenzar. Cada llamada funciona con tu propio nombre, licencia y correo, nunca con los de otra persona.',
        'Iniciar sesi\u00f3n'],
      rejected: ['ZAV no pudo confirmar tu acceso',
        'Tu inicio de sesi\u00f3n de ZAV no fue aceptado. Esto puede pasar cuando una suscripci\u00f3n est\u00e1 en pausa o una sesi\u00f3n venci\u00f3. Es un asunto de tu cuenta de ZAV, no de la aseguradora ni de la consola. Inicia sesi\u00f3n de nuevo, y si contin\u00faa contacta a soporte de ZAV. Tu llamada no comenzar\u00e1 hasta resolverlo.',
        'Inicia sesi\u00f3n de nuevo'],
      unreachable: ['ZAV no puede confirmar qui\u00e9n eres en este momento',
        'ZAV no pudo conectar con su servicio de inicio de sesi\u00f3n para confirmar tu identidad. Es un problema de conexi\u00f3n de ZAV, no de la aseguradora ni de la consola. Tu llamada no comenzar\u00e1 hasta que ZAV confirme qui\u00e9n eres. Sigue intent\u00e1ndolo solo. Si no se resuelve, contacta a soporte de ZAV.',
        'Reintentar']
    }
  };

  var lastKind = '';

  function language() {
    var stored = '';
    try {
      stored = localStorage.getItem('zav_ui_lang') || localStorage.getItem('zav_lang') || '';
    } catch (e) {
      stored = '';
    }
    var said = stored || (document.documentElement && document.documentElement.getAttribute('lang')) || '';
    return String(said).toLowerCase().slice(0, 2) === 'es' ? 'es' : 'en';
  }

  function cover() {
    return document.getElementById('zav-auth-gate');
  }

  function removeCover() {
    var old = cover();
    if (old && old.parentNode) old.parentNode.removeChild(old);
  }

  function el(tag, css, text) {
    var e = document.createElement(tag);
    if (css) e.style.cssText = css;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function press(button) {
    try {
      var s = window.__SHELL__;
      if (!s || !s.core || typeof s.core.invoke !== 'function') return;
      button.disabled = true;
      button.textContent = '...';
      s.core.invoke('agent_login_begin').then(null, function () {
        button.disabled = false;
      });
    } catch (e) {}
  }

  function paint(kind) {
    try {
      var words = (TEXTS[language()][kind]) || TEXTS[language()].signin;
      lastKind = kind;
      removeCover();
      var overlay = el('div',
        'position:fixed;inset:0;z-index:2147483647;display:flex;align-items:center;justify-content:center;' +
        'background:url("' + GOLDLINES + '") center/cover no-repeat,' +
        'radial-gradient(900px 600px at 88% -10%,rgba(217,193,134,.16),transparent 60%),#ffffff;' +
        'font-family:Poppins,-apple-system,BlinkMacSystemFont,Segoe UI,Roboto,Helvetica,Arial,sans-serif');
      overlay.id = 'zav-auth-gate';
      overlay.setAttribute('role', 'alert');
      overlay.setAttribute('data-zav-kind', kind);
      var card = el('div',
        'max-width:560px;margin:0 24px;background:#fff;color:#16262c;border-radius:18px;overflow:hidden;' +
        'box-shadow:0 30px 70px rgba(16,40,52,.12),0 0 0 1px rgba(22,38,44,.09)');
      card.appendChild(el('div', 'height:4px;background:linear-gradient(90deg,#14768c,#1fa3c4,#2bbfe0)'));
      var inner = el('div', 'padding:30px 34px');
      var mark = el('img', 'height:30px;display:block;margin-bottom:18px');
      mark.src = WORDMARK;
      mark.alt = 'Zav Helmora';
      inner.appendChild(mark);
      var title = el('div', 'font-size:18px;font-weight:700;color:#16262c;margin-bottom:8px', words[0]);
      title.id = 'zav-auth-title';
      inner.appendChild(title);
      inner.appendChild(el('div', 'font-size:13.5px;line-height:1.55;color:#45565c', words[1]));
      if (OFFERED) {
        var button = el('button',
          'margin-top:22px;background:linear-gradient(90deg,#14768c,#1fa3c4);color:#fff;border:none;' +
          'border-radius:12px;font-size:15px;font-weight:700;letter-spacing:.01em;padding:13px 28px;' +
          'box-shadow:0 8px 24px rgba(31,163,196,.35);cursor:pointer', words[2]);
        button.id = 'zav-auth-act';
        button.type = 'button';
        button.addEventListener('click', function () { press(button); });
        inner.appendChild(button);
      }
      card.appendChild(inner);
      overlay.appendChild(card);
      (document.body || document.documentElement).appendChild(overlay);
    } catch (e) {}
  }

  function decide(status, body) {
    var profile = body && typeof body === 'object' && body.profile && body.profile.id;
    if (status >= 200 && status < 300) return profile ? 'agent' : 'rejected';
    if (status === 401) return 'signin';
    if (status === 403) return 'rejected';
    if (status === 0 || status >= 500) return 'unreachable';
    return 'rejected';
  }

  function settle(kind) {
    if (kind === 'agent') {
      lastKind = '';
      removeCover();
    } else {
      paint(kind);
    }
  }

  function check() {
    var status = 0;
    try {
      fetch('/api/whoami', { headers: { accept: 'application/json' }, credentials: 'same-origin' })
        .then(function (r) {
          status = r.status;
          return r.text();
        })
        .then(function (text) {
          var body = null;
          try {
            body = JSON.parse(text);
          } catch (e) {
            body = null;
          }
          settle(decide(status, body));
        }, function () {
          settle(status ? decide(status, null) : 'unreachable');
        });
    } catch (e) {
      settle('unreachable');
    }
  }

  document.addEventListener('zav:lang', function () {
    var c = cover();
    if (!c || !lastKind) return;
    if (c.hasAttribute('data-zav-auth-recovery') || c.hasAttribute('data-zav-auth-refused')) return;
    paint(lastKind);
  });

  function start() {
    check();
    window.setInterval(check, CHECK_MS);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
})();
