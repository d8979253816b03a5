// Tells the shell what a dock tab's page shows, through carrier_page: its
// address and title, a password field a person can see, whether the document
// has loaded, the age of the marker cookie, a PDF the page shows inside
// itself, and whether a hand has been on the page. It reads the page only.
// Top frame, at the start of every document; installs once per document.
(function () {
  'use strict';
  if (window.__zavReporter) return;
  window.__zavReporter = 1;

  var touched = false;

  function shell() {
    var api = window.__SHELL__;
    return api && api.core && typeof api.core.invoke === 'function' ? api.core : null;
  }

  // Whole seconds since the marker was first set on this site; it is set now
  // (answer 0) when the site does not have it.
  function cookieAge() {
    try {
      var m = /(?:^|;\s*)zav_persist=(\d+)/.exec(document.cookie);
      if (!m) {
        document.cookie = 'zav_persist=' + Date.now() + '; path=/; max-age=31536000; SameSite=Lax';
        return 0;
      }
      return Math.round((Date.now() - Number(m[1])) / 1000);
    } catch (e) {
      return -1;
    }
  }

  // A password field a person could see: a portal's hidden one is no wall.
  function visiblePassword() {
    try {
      var fields = document.querySelectorAll('input[type=password]');
      for (var i = 0; i < fields.length; i++) {
        var style = getComputedStyle(fields[i]);
        if (style.display === 'none' || style.visibility === 'hidden') continue;
        var box = fields[i].getBoundingClientRect();
        if (box.width > 0 && box.height > 0) return true;
      }
    } catch (e) {}
    return false;
  }

  // The address of a PDF shown inside the page: a type that says PDF wins at
  // once, then a path that ends in .pdf, then a same-origin frame whose
  // document is a PDF. A frame of another origin says nothing of its document.
  function pdfInPage() {
    try {
      var byPath = '';
      var byDocument = '';
      var holders = document.querySelectorAll('embed,object,iframe');
      for (var i = 0; i < holders.length; i++) {
        var el = holders[i];
        var raw = el.getAttribute('src') || el.getAttribute('data');
        if (!raw) continue;
        var abs;
        try {
          abs = new URL(raw, location.href).href;
        } catch (e) {
          continue;
        }
        if (abs.indexOf('http') !== 0) continue;
        if ((el.getAttribute('type') || '').toLowerCase().indexOf('pdf') >= 0) return abs;
        if (!byPath) {
          var bare = abs.split('#')[0].split('?')[0].toLowerCase();
          if (bare.slice(-4) === '.pdf') byPath = abs;
        }
        if (!byDocument) {
          try {
            var doc = el.contentDocument;
            if (doc && String(doc.contentType || '').toLowerCase().indexOf('pdf') >= 0) byDocument = abs;
          } catch (e) {}
        }
      }
      return byPath || byDocument || '';
    } catch (e) {
      return '';
    }
  }

  function report() {
    try {
      var core = shell();
      if (!core) return;
      var info = {
        href: String(location.href),
        title: String(document.title || ''),
        hasPassword: visiblePassword(),
        ready: document.readyState === 'complete',
        cookieAge: cookieAge(),
        pdfUrl: pdfInPage(),
        touched: touched
      };
      var answer = core.invoke('carrier_page', { info: info });
      if (answer && typeof answer.then === 'function') answer.then(null, function () {});
    } catch (e) {}
  }

  // Only events a person made count: scripts (the fill engine among them)
  // dispatch untrusted ones. The first one reports at once, so the shell's
  // sign-in decisions learn of the hand without waiting for the beat.
  function touch(event) {
    if (touched || !event || event.isTrusted !== true) return;
    touched = true;
    try {
      report();
    } catch (e) {}
  }

  try {
    var kinds = ['keydown', 'pointerdown', 'mousedown', 'touchstart', 'paste'];
    for (var k = 0; k < kinds.length; k++) document.addEventListener(kinds[k], touch, true);
  } catch (e) {
    // A page that cannot be watched is never claimed untouched.
    touched = true;
  }

  if (document.readyState !== 'loading') setTimeout(report, 300);
  window.addEventListener('load', function () {
    setTimeout(report, 300);
  });

  var last = String(location.href);
  var lastPdf = '';
  var lastTouched = touched;

  // Navigations inside the document, a PDF appearing or going, and the first
  // hand on a sign-in page that stands still.
  setInterval(function () {
    try {
      var href = String(location.href);
      if (href !== last) {
        last = href;
        lastPdf = pdfInPage();
        setTimeout(report, 600);
        return;
      }
      var pdf = pdfInPage();
      if (pdf !== lastPdf) {
        lastPdf = pdf;
        report();
        return;
      }
      if (touched !== lastTouched && visiblePassword()) {
        lastTouched = touched;
        report();
      }
    } catch (e) {}
  }, 800);
})();
