// On the National Life illustration pages a scripted press opens the
// e-application with window.open; when that opening is refused the page gets
// no window and raises a blocking alert. A refused opening becomes a
// navigation of this frame, and that one alert is silenced.
(function () {
  var pageOpen = window.open;
  var pageAlert = window.alert;
  var nothing = function () {};

  window.open = function (url) {
    var opened = null;
    try {
      opened = pageOpen.apply(this, arguments);
    } catch (e) {
      opened = null;
    }
    if (opened) return opened;
    var href = url === null || url === undefined ? '' : String(url);
    window.__zavLastOpenFallback = href;
    if (href) {
      try {
        location.assign(href);
      } catch (e) {}
    }
    return {
      closed: false,
      opener: window,
      location: { href: href },
      document: null,
      close: nothing,
      focus: nothing,
      blur: nothing,
      postMessage: nothing
    };
  };

  window.alert = function (message) {
    var text = message === null || message === undefined ? '' : String(message);
    if (text.toLowerCase().indexOf('could not create new window') >= 0) {
      console.log('ZAV suppressed Foresight alert:', text);
      return;
    }
    return pageAlert.apply(this, arguments);
  };
})();
