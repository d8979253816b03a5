// The banner that tells the agent, in English and Spanish, that autofill is
// paused by the product's own server, naming the carrier so the portal is
// not blamed. Part of each fill-engine loader; the first loader of a frame
// defines the two globals. CARRIER and WORDMARK come from the loader.
if (!window.__zavEngFail) {
  window.__zavEngClear = function () {
    try {
      var old = document.getElementById('zav-engine-banner');
      if (old && old.parentNode) old.parentNode.removeChild(old);
    } catch (e) {}
  };

  window.__zavEngFail = function (cause, code) {
    try {
      if (window.top !== window) return;
      var n = parseInt(String(code), 10);
      if (!isFinite(n)) n = 0;
      var errorStatus = n > 0 && !(n >= 200 && n <= 299);
      var shown = cause === 'unreachable' || cause === 'auth' || cause === 'service' ? cause : 'unreachable';
      var texts = {
        unreachable: {
          en: ['Autofill paused. ZAV server unreachable.',
               'ZAV cannot reach its server right now. This is a ZAV connection problem, not ' + CARRIER +
               '. The carrier portal is working normally. Filling resumes on its own once the connection returns.' +
               ' If it does not come back, contact ZAV support.'],
          es: ['Autocompletado en pausa. No hay conexión con el servidor de ZAV.',
               'ZAV no puede conectar con su servidor en este momento. Es un problema de conexión de ZAV, no de ' +
               CARRIER + '. El portal de la aseguradora funciona con normalidad. El llenado se reanuda solo cuando' +
               ' vuelve la conexión. Si no vuelve, contacta a soporte de ZAV.']
        },
        auth: {
          en: ['Autofill paused. ZAV access key rejected.',
               'ZAV rejected your access key. This is a ZAV account problem, not ' + CARRIER +
               '. The carrier portal is working normally. Contact ZAV support to restore your access.' +
               ' Filling will not run until this is fixed.'],
          es: ['Autocompletado en pausa. Clave de acceso de ZAV rechazada.',
               'ZAV rechazó tu clave de acceso. Es un problema de tu cuenta de ZAV, no de ' + CARRIER +
               '. El portal de la aseguradora funciona con normalidad. Contacta a soporte de ZAV para restablecer' +
               ' tu acceso. El llenado no funcionará hasta resolverlo.']
        },
        service: {
          en: ['Autofill paused. ZAV server error.',
               'ZAV reached its server but the fill service ' +
               (errorStatus ? 'returned an error, status ' + n : 'returned an unexpected response') +
               '. This is a ZAV service problem, not ' + CARRIER +
               '. The carrier portal is working normally. Try again shortly. If it keeps happening, contact ZAV support.'],
          es: ['Autocompletado en pausa. Error del servidor de ZAV.',
               'ZAV conectó con su servidor pero el servicio de llenado ' +
               (errorStatus ? 'devolvió un error, estado ' + n : 'devolvió una respuesta inesperada') +
               '. Es un problema del servicio de ZAV, no de ' + CARRIER +
               '. El portal de la aseguradora funciona con normalidad. Inténtalo de nuevo en un momento.' +
               ' Si continúa, contacta a soporte de ZAV.']
        }
      }[shown];

      var el = function (tag, css, text) {
        var e = document.createElement(tag);
        if (css) e.style.cssText = css;
        if (text !== undefined) e.textContent = text;
        return e;
      };
      var render = function () {
        try {
          window.__zavEngClear();
          var banner = el('div', 'position:fixed;top:0;left:0;right:0;width:100%;max-height:34vh;overflow:auto;' +
            'z-index:2147483647;background:#06151c;color:#ffffff;' +
            'font-family:Poppins,-apple-system,BlinkMacSystemFont,Segoe UI,Roboto,Helvetica,Arial,sans-serif;' +
            'box-shadow:0 6px 24px rgba(0,0,0,0.45);box-sizing:border-box;');
          banner.id = 'zav-engine-banner';
          banner.setAttribute('data-cause', shown);
          banner.setAttribute('role', 'alert');
          var block = el('div', 'max-width:1120px;margin:0 auto;padding:14px 22px;box-sizing:border-box;');
          var mark = el('img', 'height:22px;display:block;margin-bottom:10px;');
          mark.alt = 'Zav Helmora';
          mark.src = WORDMARK;
          block.appendChild(mark);
          var title = 'font-size:15px;font-weight:700;margin:0 0 7px 0;';
          var body = 'font-size:13px;line-height:1.5;color:#c6c1b2;margin:0;';
          block.appendChild(el('div', title, texts.en[0]));
          block.appendChild(el('div', body, texts.en[1]));
          block.appendChild(el('div', 'height:1px;background:rgba(255,255,255,0.14);margin:12px 0;'));
          block.appendChild(el('div', title, texts.es[0]));
          block.appendChild(el('div', body, texts.es[1]));
          banner.appendChild(block);
          banner.appendChild(el('div', 'height:3px;background:linear-gradient(90deg,#14768c,#1fa3c4,#2bbfe0);'));
          (document.body || document.documentElement).appendChild(banner);
        } catch (e) {}
      };
      if (document.body) render();
      else document.addEventListener('DOMContentLoaded', render, { once: true });
    } catch (e) {}
  };
}
