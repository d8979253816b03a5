// Native modal dialogs freeze the page's scripts, and the fill scripts with
// them. This keeps the page moving: alert returns at once, confirm answers
// true, prompt its default, and each dialog's text is posted to this window
// and to the top window for the fill scripts. Installs once per window.
(function () {
  try {
    if (window.__zavDialogsNeutralized) return;
    window.__zavDialogsNeutralized = true;

    var report = function (kind, message, answered) {
      var record;
      var text;
      try {
        text = (message === null || message === undefined ? '' : String(message)).slice(0, 1200);
        record = { __zavDialog: { kind: kind, message: text, answered: answered, at: Date.now() } };
      } catch (e) {
        return;
      }
      try {
        console.log('[ZAV ' + kind + ' suppressed] ' + text);
      } catch (e) {}
      try {
        window.postMessage(record, '*');
      } catch (e) {}
      try {
        if (window.top && window.top !== window) window.top.postMessage(record, '*');
      } catch (e) {}
    };

    window.alert = function (message) {
      report('alert', message, null);
    };
    window.confirm = function (message) {
      report('confirm', message, true);
      return true;
    };
    window.prompt = function (message, value) {
      var answer = value === null || value === undefined ? '' : String(value);
      report('prompt', message, answer);
      return answer;
    };
  } catch (e) {}
})();
