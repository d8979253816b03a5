// The product password memory of the onboarding application's sign-in page:
// a "remember" row above the sign-in button, the held email and password
// filled into an empty form, and after a successful sign-in the pair stored
// in the keychain (box ticked) or forgotten (box unticked). It watches the
// page's own sign-in request without changing it. Once per document; acts
// only on the onboarding origin.
(function () {
  'use strict';
  if (window.__zavLoginMemory) return;
  window.__zavLoginMemory = 1;

  var ORIGIN = __ZAV_ONBOARDING_ORIGIN__;
  if (!ORIGIN || location.origin !== ORIGIN) return;

  var SAVE_WAIT_MS = 1500;
  var SCAN_DELAY_MS = 40;
  var TEXTS = {
    en: { say: 'Remember my password on this computer', forget: 'Forget it' },
    es: { say: 'Recordar mi contrase\u00f1a en este equipo', forget: 'Olvidarla' }
  };

  var answered = false;
  var held = null; // {email, password}
  var choice = null; // the agent's own tick: null, true or false
  var welcomePassed = false;
  var fillAsked = null;

  function keychain(req) {
    try {
      var s = window.__SHELL__;
      if (!s || !s.core || typeof s.core.invoke !== 'function') return Promise.resolve({ ok: false });
      return s.core.invoke('zav_login_keychain', { req: req }).then(function (a) {
        return a && typeof a === 'object' ? a : { ok: false };
      }, function () {
        return { ok: false };
      });
    } catch (e) {
      return Promise.resolve({ ok: false });
    }
  }

  function byId(id) {
    return document.getElementById(id);
  }
  function lang() {
    var l = (document.documentElement && document.documentElement.getAttribute('lang')) || '';
    return String(l).slice(0, 2).toLowerCase() === 'es' ? 'es' : 'en';
  }
  function signInForm() {
    return byId('email') && byId('password') && byId('submit') && byId('swap') && !byId('password2');
  }

  // ---------------------------------------------------------------- the page's sign-in

  function signInOf(input, init) {
    try {
      var url = new URL(typeof input === 'string' ? input : (input && input.url) || String(input), location.href);
      if (url.origin !== ORIGIN || url.pathname !== '/api/login') return null;
      var method = (init && init.method) || (input && typeof input === 'object' && input.method) || 'GET';
      if (String(method).toUpperCase() !== 'POST') return null;
      var box = byId('zav-remember-box');
      if (!answered || !box) return null;
      if (!init || typeof init.body !== 'string') return null;
      var body = JSON.parse(init.body);
      if (!body || typeof body.email !== 'string' || typeof body.password !== 'string' || !body.password) return null;
      return { email: body.email.trim(), password: body.password, remember: !!box.checked };
    } catch (e) {
      return null;
    }
  }

  function afterSignIn(seen) {
    var ask;
    if (seen.remember) ask = keychain({ op: 'save', email: seen.email, password: seen.password });
    else if (held) ask = keychain({ op: 'forget' });
    else return Promise.resolve();
    return Promise.race([ask, new Promise(function (done) { setTimeout(done, SAVE_WAIT_MS); })]);
  }

  if (typeof window.fetch === 'function') {
    var pageFetch = window.fetch;
    window.fetch = function (input, init) {
      var seen = signInOf(input, init);
      var request = pageFetch.apply(this, arguments);
      if (!seen) return request;
      return request.then(function (response) {
        if (!response || response.status < 200 || response.status > 299) return response;
        return afterSignIn(seen).then(function () { return response; }, function () { return response; });
      });
    };
  }

  // ---------------------------------------------------------------- the row and the fill

  function setValue(input, value) {
    var setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }

  function drawRow() {
    var submit = byId('submit');
    var row = byId('zav-remember');
    if (!row && submit && submit.parentNode) {
      row = document.createElement('div');
      row.id = 'zav-remember';
      row.style.cssText = 'display:flex;align-items:center;gap:8px;margin:10px 0;font-size:13px';
      var box = document.createElement('input');
      box.type = 'checkbox';
      box.id = 'zav-remember-box';
      box.checked = choice === null ? !!held : choice;
      box.addEventListener('change', function () { choice = box.checked; });
      var say = document.createElement('label');
      say.id = 'zav-remember-say';
      say.htmlFor = 'zav-remember-box';
      var forget = document.createElement('button');
      forget.type = 'button';
      forget.id = 'zav-remember-forget';
      forget.className = 'link';
      forget.addEventListener('click', forgetPressed);
      row.appendChild(box);
      row.appendChild(say);
      row.appendChild(forget);
      submit.parentNode.insertBefore(row, submit);
    }
    if (!row) return;
    var words = TEXTS[lang()];
    // Texts change only when they differ: each change is a mutation the
    // watch below would answer with another scan.
    var say = byId('zav-remember-say');
    if (say.textContent !== words.say) say.textContent = words.say;
    var button = byId('zav-remember-forget');
    if (button.textContent !== words.forget) button.textContent = words.forget;
    button.style.display = held ? '' : 'none';
  }

  function fill() {
    var email = byId('email');
    var password = byId('password');
    if (!password || password.getAttribute('data-zav-filled') === '1') return;
    password.setAttribute('data-zav-filled', '1');
    if (!held) return;
    var typed = String(email.value || '').trim();
    if (typed && typed.toLowerCase() !== held.email.toLowerCase()) return;
    if (!email.value) setValue(email, held.email);
    if (!password.value) setValue(password, held.password);
  }

  function forgetPressed() {
    keychain({ op: 'forget' }).then(function (a) {
      if (!a.ok) return;
      var gone = held;
      held = null;
      choice = false;
      var password = byId('password');
      if (password && gone && password.value === gone.password) setValue(password, '');
      var box = byId('zav-remember-box');
      if (box) box.checked = false;
      scan();
    });
  }

  function scan() {
    if (!answered) return;
    try {
      if (signInForm()) {
        drawRow();
        fill();
      } else if (held && !welcomePassed && byId('toLogin')) {
        welcomePassed = true;
        byId('toLogin').click();
      }
    } catch (e) {}
  }

  var scanTimer = 0;
  function scanSoon() {
    if (scanTimer) return;
    scanTimer = setTimeout(function () {
      scanTimer = 0;
      fillAsked.then(scan);
    }, SCAN_DELAY_MS);
  }

  function start() {
    fillAsked = keychain({ op: 'fill' }).then(function (a) {
      answered = !!a.ok;
      if (answered && a.held && typeof a.password === 'string' && a.password)
        held = { email: typeof a.email === 'string' ? a.email : '', password: a.password };
    });
    fillAsked.then(scan);
    try {
      new MutationObserver(scanSoon).observe(document.documentElement || document, { childList: true, subtree: true });
    } catch (e) {}
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
})();
