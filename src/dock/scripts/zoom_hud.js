// The zoom control of the cockpit page: a small bar at the bottom that shows
// the zoom factor when it is not 100 %, with buttons that step it. Built once
// per document.
(function () {
  'use strict';

  var BAR = '__zav_zhud';

  function keyName() {
    var p = (navigator.platform || navigator.userAgent || '');
    return p.indexOf('Mac') >= 0 ? 'Cmd' : 'Ctrl';
  }

  function spanish() {
    var lang = document.documentElement.getAttribute('lang') || '';
    return lang.toLowerCase().indexOf('es') === 0;
  }

  function words(pct) {
    var k = keyName();
    if (spanish()) {
      return { out: 'Alejar', inn: 'Acercar', note: 'Zoom al ' + pct + '%. ' + k + '+0 lo regresa al 100%.', key: k };
    }
    return { out: 'Zoom out', inn: 'Zoom in', note: 'Zoom at ' + pct + '%. ' + k + '+0 brings it back to 100%.', key: k };
  }

  function build() {
    if (document.getElementById(BAR)) return;
    var root = document.body || document.documentElement;
    if (!root) return;

    if (!document.getElementById('__zav_zhud_css')) {
      var css = document.createElement('style');
      css.id = '__zav_zhud_css';
      // A docked portal covers the right of the page; while the carrier area
      // is open the bar moves to the bottom left, clear of it.
      css.textContent = 'html.carrier-open #__zav_zhud{right:auto!important;left:14px!important}';
      (document.head || document.documentElement).appendChild(css);
    }

    var bar = document.createElement('div');
    bar.id = BAR;
    bar.style.cssText = 'position:fixed;bottom:14px;right:14px;z-index:2147483647;display:none;' +
        'align-items:center;justify-content:center;gap:1px;background:rgba(0,0,0,0.7);' +
        '-webkit-backdrop-filter:blur(8px);backdrop-filter:blur(8px);color:#fff;' +
        'font:12px -apple-system,BlinkMacSystemFont,system-ui,sans-serif;border-radius:10px;' +
        'padding:3px 8px 3px 6px;user-select:none;-webkit-user-select:none;';

    var note = document.createElement('span');
    note.id = '__zav_zn';
    note.setAttribute('role', 'status');
    note.setAttribute('aria-live', 'polite');
    note.style.cssText = 'white-space:nowrap;display:none;margin-right:6px;';

    function button(id, text) {
      var b = document.createElement('button');
      b.id = id;
      b.type = 'button';
      b.textContent = text;
      b.style.cssText = 'border:0;background:transparent;color:#fff;font-size:15px;padding:0 5px;cursor:pointer;';
      return b;
    }
    var minus = button('__zav_zm', '\u2212');
    var level = document.createElement('span');
    level.id = '__zav_zl';
    level.textContent = '100%';
    level.style.cssText = 'min-width:36px;text-align:center;font-variant-numeric:tabular-nums;';
    var plus = button('__zav_zp', '+');

    bar.appendChild(note);
    bar.appendChild(minus);
    bar.appendChild(level);
    bar.appendChild(plus);
    root.appendChild(bar);

    var factor = 1;
    var noteTimer = null;

    function pct() { return Math.round(factor * 100); }

    function render() {
      var w = words(pct());
      minus.title = w.out + ' (' + w.key + ' \u2212)';
      plus.title = w.inn + ' (' + w.key + ' =)';
      minus.setAttribute('aria-label', w.out);
      plus.setAttribute('aria-label', w.inn);
      note.textContent = w.note;
    }

    function show(f) {
      var n = Number(f);
      if (!isFinite(n) || n <= 0) return;
      factor = n;
      window.__zavZoomFactor = n;
      level.textContent = pct() + '%';
      bar.style.display = Math.abs(n - 1) < 0.005 ? 'none' : 'flex';
      render();
    }

    function change(f) {
      show(f);
      note.style.display = 'inline';
      if (noteTimer) clearTimeout(noteTimer);
      noteTimer = setTimeout(function () { note.style.display = 'none'; noteTimer = null; }, 6000);
    }

    new MutationObserver(render).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });
    window.addEventListener('zav-zoom-change', function (e) { change(e.detail); });

    var shell = window.__SHELL__;
    if (shell && shell.core && typeof shell.core.invoke === 'function') {
      var ask = function (cmd, args) {
        try { return Promise.resolve(shell.core.invoke(cmd, args)); } catch (e) { return Promise.reject(e); }
      };
      ask('get_zoom_level', {}).then(show, function () {});
      minus.addEventListener('click', function () { ask('adjust_zoom', { delta: -1 }).then(change, function () {}); });
      plus.addEventListener('click', function () { ask('adjust_zoom', { delta: 1 }).then(change, function () {}); });
    }
    render();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', build, { once: true });
  } else {
    build();
  }
})();
