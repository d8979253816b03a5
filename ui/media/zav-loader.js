/*
 * The Zav Helmora loading effect: three rings that charge along their arcs,
 * a breathing field behind the mark and a light travelling along a hairline.
 * Defines the page global ZAVLoader; marked hosts ([data-zav-loader]) are
 * mounted by themselves.
 */
(function (global) {
  'use strict';

  var SVG_NS = 'http://www.w3.org/2000/svg';
  var DEFAULT_MARK = '/media/zav-helmora-mark.png';
  // Each build gets gradient ids of its own, so effects can share a page.
  var builds = 0;

  function element(tag, className, attrs) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    setAttrs(node, attrs);
    return node;
  }

  function svgElement(tag, attrs) {
    var node = document.createElementNS(SVG_NS, tag);
    setAttrs(node, attrs);
    return node;
  }

  function setAttrs(node, attrs) {
    if (!attrs) return;
    Object.keys(attrs).forEach(function (name) {
      node.setAttribute(name, attrs[name]);
    });
  }

  // Stop colours are custom properties, which only style (not presentation
  // attributes) resolves.
  function gradient(id, from, to, stops) {
    var g = svgElement('linearGradient', { id: id, x1: from[0], y1: from[1], x2: to[0], y2: to[1] });
    stops.forEach(function (s) {
      g.appendChild(svgElement('stop', { offset: s[0], style: 'stop-color: var(' + s[1] + ')' }));
    });
    return g;
  }

  // Every frame of the view costs a software renderer (virtual machines,
  // remote desktops) the whole window, so the effect's endless motions do not
  // run on the engine's sixty-a-second clock: one shared clock moves them all
  // at FPS, each along its own keyframes and easing, so they change in the
  // same frames. Reduced motion leaves nothing to move; a hidden page is not
  // moved. Engines without getAnimations play them as usual.
  var FPS = 8;
  var origins = typeof WeakMap === 'function' ? new WeakMap() : null;
  var ticking = false;
  // Empty ticks before the clock stops: markup from html() may be put in
  // place a moment after it is built.
  var idle = 0;

  function now() {
    var t = document.timeline && document.timeline.currentTime;
    return typeof t === 'number' ? t : performance.now();
  }

  function endless(a) {
    return typeof CSSAnimation === 'function' && a instanceof CSSAnimation &&
      a.animationName.indexOf('zavl-') === 0 && a.effect &&
      a.effect.getTiming().iterations === Infinity;
  }

  function tick() {
    var found = false;
    if (!document.hidden) {
      var t = now();
      document.getAnimations().forEach(function (a) {
        if (!endless(a)) return;
        found = true;
        if (!origins.has(a)) {
          origins.set(a, typeof a.startTime === 'number' ? a.startTime : t - (a.currentTime || 0));
          a.pause();
        }
        a.currentTime = t - origins.get(a);
      });
    } else {
      found = true;
    }
    idle = found ? 0 : idle + 1;
    if (idle <= 2 * FPS) {
      setTimeout(tick, 1000 / FPS);
    } else {
      ticking = false;
    }
  }

  function drive() {
    if (ticking || !origins || typeof document.getAnimations !== 'function') return;
    ticking = true;
    idle = 0;
    // After the styles that start the animations.
    setTimeout(tick, 0);
  }

  // Motion allowed again after reduced motion: the effects' new motions.
  if (global.matchMedia) {
    var reduce = global.matchMedia('(prefers-reduced-motion: reduce)');
    if (reduce.addEventListener) reduce.addEventListener('change', drive);
  }

  function build(opts) {
    opts = opts || {};
    builds += 1;
    drive();
    var prefix = 'zavlGrad' + builds + '-';
    var gradA = prefix + 'a';
    var gradB = prefix + 'b';

    var root = element('div', 'zavl' + (opts.small ? ' zavl-sm' : ''), {
      role: 'status',
      'aria-live': 'polite',
      'aria-label': opts.say || 'Zav Helmora'
    });

    var core = element('div', 'zavl-core');
    core.appendChild(element('div', 'zavl-field', { 'aria-hidden': 'true' }));

    var rings = svgElement('svg', { 'class': 'zavl-rings', viewBox: '0 0 264 264', 'aria-hidden': 'true' });
    var defs = svgElement('defs');
    defs.appendChild(gradient(gradA, ['0', '0'], ['1', '1'], [
      ['0%', '--zavl-blue'], ['55%', '--zavl-blue-2'], ['100%', '--zavl-green']
    ]));
    defs.appendChild(gradient(gradB, ['1', '0'], ['0', '1'], [
      ['0%', '--zavl-green'], ['100%', '--zavl-blue-2']
    ]));
    rings.appendChild(defs);
    [124, 106, 88].forEach(function (r) {
      rings.appendChild(svgElement('circle', { 'class': 'zavl-track', cx: '132', cy: '132', r: String(r) }));
    });
    [[124, 'zavl-r1', gradA], [106, 'zavl-r2', gradB], [88, 'zavl-r3', gradA]].forEach(function (ring) {
      rings.appendChild(svgElement('circle', {
        'class': 'zavl-ring ' + ring[1],
        cx: '132',
        cy: '132',
        r: String(ring[0]),
        pathLength: '100',
        stroke: 'url(#' + ring[2] + ')'
      }));
    });
    core.appendChild(rings);

    var mark = element('img', 'zavl-mark', { alt: 'Zav Helmora', draggable: 'false' });
    // A mark that cannot load is hidden: no broken-image sign where the brand belongs.
    mark.addEventListener('error', function () {
      mark.style.display = 'none';
    });
    mark.src = opts.mark || DEFAULT_MARK;
    core.appendChild(mark);
    root.appendChild(core);

    var line = element('div', 'zavl-line', { 'aria-hidden': 'true' });
    line.appendChild(document.createElement('i'));
    root.appendChild(line);

    if (opts.say) {
      var say = element('p', 'zavl-say');
      say.textContent = opts.say;
      if (opts.say2) {
        var say2 = element('span', 'zavl-say-2');
        say2.textContent = opts.say2;
        say.appendChild(say2);
      }
      root.appendChild(say);
    }

    if (opts.fill || opts.over) {
      var wrap = element('div', 'zavl-fill' + (opts.over ? ' zavl-over' : ''));
      wrap.appendChild(root);
      return wrap;
    }
    return root;
  }

  function mount(host, opts) {
    if (typeof host === 'string') host = document.querySelector(host);
    if (!host) return null;
    var node = build(opts);
    host.appendChild(node);
    return node;
  }

  function dismiss(node) {
    if (!node || !node.parentNode) return;
    var done = false;
    function finish() {
      if (done) return;
      done = true;
      node.removeEventListener('transitionend', finish);
      if (node.parentNode) node.parentNode.removeChild(node);
    }
    node.classList.add('zavl-out');
    node.addEventListener('transitionend', finish);
    // A fade that never reports its end still ends.
    setTimeout(finish, 700);
  }

  function html(opts) {
    return build(opts).outerHTML;
  }

  function auto(scope) {
    var hosts = (scope || document).querySelectorAll('[data-zav-loader]');
    Array.prototype.forEach.call(hosts, function (host) {
      if (host.dataset.zavLoaderMounted === '1') return;
      host.dataset.zavLoaderMounted = '1';
      mount(host, {
        small: host.hasAttribute('data-small'),
        fill: host.hasAttribute('data-fill'),
        over: host.hasAttribute('data-over'),
        say: host.getAttribute('data-say') || undefined,
        say2: host.getAttribute('data-say2') || undefined,
        mark: host.getAttribute('data-mark') || undefined
      });
    });
  }

  global.ZAVLoader = { mount: mount, dismiss: dismiss, build: build, html: html, auto: auto };

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', function () {
      auto();
    });
  } else {
    auto();
  }
})(window);
