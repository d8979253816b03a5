// Texted-code relay: finds a carrier's one-time-code field, send screen or
// are-you-human check, reports the ask to the host (carrier_pin), draws the
// code card, and takes the code the agent typed in the cockpit through
// window.__zavPinEnter. Top frame of carrier pages only, once per document.
// The only press made without the agent is the carrier's own send-code
// control, at most once in two minutes per tab.
(function () {
  "use strict";
  try {
    if (window.top !== window) return;
  } catch (e) {
    return;
  }
  if (window.__zavPinRelay) return;

  // Carrier pages only: https on a carrier host, or plain http on loopback
  // under a fill test. Read at document start, before any page script.
  var PAGE_HOSTS = __PAGE_HOSTS__;
  var LOCAL_PAGES = __LOCAL_PAGES__;
  var here = location.hostname;
  var loopback = here === "localhost" || here === "127.0.0.1";
  if (!(location.protocol === "https:" || (LOCAL_PAGES && loopback && location.protocol === "http:"))) return;
  if (!new RegExp(PAGE_HOSTS).test(here)) return;

  // Fixed for the document's life: a page script can neither replace the
  // entry function nor make the relay think it is installed already.
  function fixed(name, value) {
    Object.defineProperty(window, name, { value: value, writable: false, configurable: false, enumerable: false });
  }
  fixed("__zavPinRelay", 1);

  var WINFLEX_DOMAIN = __WINFLEX_DOMAIN__;
  var CHALLENGE_HOST = __CHALLENGE_HOST__;
  var BEAT_MS = 1200;
  var FIRST_BEAT_MS = 600;
  var AUTO_SEND_MS = 120000;
  var AUTO_SEND_KEY = "zavPinAutoSend";

  var STRONG = /(one[\s._-]*time|onetime|otp|mfa|2fa|two[\s._-]*factor|passcode|pass[\s._-]*code|verif\w*[\s._-]*code|security[\s._-]*code|auth\w*[\s._-]*code|codigo|código)/i;
  var SENDY = /(send|resend|re.?send|text me|call me|deliver|request|get a|receive|enviar|reenviar|solicitar|mandar|rec(i|í)b)/i;
  var PHONEY = /(phone|mobile|\bcell\b|\bsms\b|text message|\btext\b|tel[eé]fono|celular|m[oó]vil|mensaje)/i;
  var MAILY = /(e.?mail|correo)/i;
  var CODEY = /(code|c(o|ó)digo|\bpin\b|passcode|verification|verificaci(o|ó)n)/i;
  var PRESS = /^(verify|verificar|continue|continuar|submit|enviar|next|siguiente|confirm|confirmar)/i;
  var HUMANY = /(are you (a )?human|not a robot|verify (that )?you are (a )?human|prove you('| a)re human|confirm you('| a)re human|eres humano|no soy un robot)/i;
  var RESEND = /resend|reenviar/i;
  var BOT_FRAME_WORDS = ["recaptcha", "hcaptcha", "turnstile", "arkoselabs", "funcaptcha", "captcha"];

  var TEXT = {
    title: "Code from your phone \u00b7 C\u00f3digo de tu tel\u00e9fono",
    closeLabel: "Close \u00b7 Cerrar",
    firstNoField: "Your carrier sends a code by text or email, as chosen on its page. Type it here when it arrives.",
    firstWithLabel: "This carrier is asking: ",
    firstNoLabel: "This carrier is asking for the code it just texted you.",
    spanish: "Escribe aqu\u00ed el c\u00f3digo que te lleg\u00f3 por mensaje o por correo.",
    go: "Continue \u00b7 Continuar",
    askLine: "Or ask for a new one \u00b7 O pide uno nuevo",
    phoneKey: "To my phone \u00b7 A mi tel\u00e9fono",
    phoneNote: "Asked for it by phone. \u00b7 Lo ped\u00ed por tel\u00e9fono.",
    mailKey: "To my email \u00b7 A mi correo",
    mailNote: "Asked for it by email. \u00b7 Lo ped\u00ed por correo.",
    refused: "That control would not take the press. \u00b7 Ese control no acept\u00f3 el toque.",
    notYet: "The carrier has not shown its code box yet. Wait a moment. \u00b7 La aseguradora a\u00fan no muestra su casilla. Espera un momento.",
    placed: "Code placed. Press the carrier\u2019s own button. \u00b7 C\u00f3digo puesto. Presiona el bot\u00f3n de la aseguradora."
  };

  var card = null;
  var told = true;
  var toldKind = "";
  var dismissed = false;
  var dragging = null;

  function collapse(s) {
    return String(s == null ? "" : s).replace(/\s+/g, " ").trim();
  }
  function cut(s, n) {
    return Array.from(s).slice(0, n).join("");
  }
  function inCard(el) {
    try {
      return !!(card && el && card.contains(el));
    } catch (e) {
      return false;
    }
  }
  function visible(el) {
    try {
      var cs = getComputedStyle(el);
      if (cs.display === "none" || cs.visibility === "hidden") return false;
      var r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0;
    } catch (e) {
      return false;
    }
  }
  function disabled(el) {
    try {
      return !!el.disabled || el.getAttribute("aria-disabled") === "true";
    } catch (e) {
      return true;
    }
  }
  function attr(el, name) {
    try {
      return el.getAttribute(name) || "";
    } catch (e) {
      return "";
    }
  }

  function labelFor(field) {
    try {
      var found = "";
      if (field.labels && field.labels.length) found = collapse(field.labels[0].textContent);
      if (!found) found = collapse(attr(field, "aria-label"));
      if (!found) found = collapse(attr(field, "placeholder"));
      if (!found) {
        var el = field.parentElement;
        for (var i = 0; el && i < 4; i++, el = el.parentElement) {
          var t = collapse(el.textContent);
          if (t && t.length < 200) {
            found = t;
            break;
          }
        }
      }
      return cut(collapse(found), 160);
    } catch (e) {
      return "";
    }
  }

  function isPick(el) {
    try {
      return (el.tagName === "INPUT" && String(el.type).toLowerCase() === "radio") || attr(el, "role") === "radio";
    } catch (e) {
      return false;
    }
  }

  function controlWords(el) {
    try {
      var parts = [el.value || "", el.textContent || "", attr(el, "aria-label"), attr(el, "title")];
      if (isPick(el)) parts.push(labelFor(el));
      return cut(collapse(parts.join(" ")), 200);
    } catch (e) {
      return "";
    }
  }

  function findField() {
    try {
      var inputs = document.querySelectorAll("input");
      for (var i = 0; i < inputs.length; i++) {
        var el = inputs[i];
        if (inCard(el)) continue;
        var type = String(el.type || "").toLowerCase();
        if (["password", "hidden", "checkbox", "radio", "submit"].indexOf(type) >= 0) continue;
        if (!visible(el)) continue;
        if (attr(el, "autocomplete").toLowerCase().indexOf("one-time-code") >= 0) return el;
        var names = [attr(el, "name"), attr(el, "id"), attr(el, "aria-label"), attr(el, "placeholder")].join(" ");
        if (STRONG.test(names)) return el;
      }
    } catch (e) {}
    return null;
  }

  function findSenders() {
    var out = { phone: null, mail: null };
    try {
      var sel = "button, a[href], input[type=radio], input[type=submit], input[type=button], [role=button], [role=radio]";
      var all = document.querySelectorAll(sel);
      for (var i = 0; i < all.length && !(out.phone && out.mail); i++) {
        var el = all[i];
        if (inCard(el) || !visible(el) || disabled(el)) continue;
        var w = controlWords(el);
        if (!w) continue;
        if (!isPick(el) && !SENDY.test(w)) continue;
        var phone = PHONEY.test(w), mail = MAILY.test(w);
        if (!out.phone && phone && !mail) out.phone = el;
        else if (!out.mail && mail && !phone) out.mail = el;
      }
    } catch (e) {}
    return out;
  }

  function askFor(el) {
    try {
      el.click();
      if (isPick(el)) {
        var scope = el.form || document;
        var btns = scope.querySelectorAll("button, input[type=submit], input[type=button]");
        for (var i = 0; i < btns.length; i++) {
          var b = btns[i];
          if (inCard(b) || !visible(b) || disabled(b)) continue;
          if (SENDY.test(controlWords(b))) {
            b.click();
            break;
          }
        }
      }
      return true;
    } catch (e) {
      return false;
    }
  }

  function setValue(field, value) {
    try {
      var setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value");
      if (setter && setter.set) setter.set.call(field, value);
      else field.value = value;
    } catch (e) {
      field.value = value;
    }
    field.dispatchEvent(new Event("input", { bubbles: true }));
    field.dispatchEvent(new Event("change", { bubbles: true }));
  }

  function press(field) {
    try {
      var scope = field.form || document;
      var btns = scope.querySelectorAll("button, input[type=submit]");
      for (var i = 0; i < btns.length; i++) {
        var b = btns[i];
        if (inCard(b) || !visible(b) || disabled(b)) continue;
        var words = collapse(b.value || "") || collapse(b.textContent);
        if (PRESS.test(words)) {
          b.click();
          return true;
        }
      }
      if (field.form && typeof field.form.requestSubmit === "function") {
        field.form.requestSubmit();
        return true;
      }
    } catch (e) {}
    return false;
  }

  function plainSendCode() {
    try {
      var all = document.querySelectorAll("button, input[type=submit], input[type=button], [role=button]");
      for (var i = 0; i < all.length; i++) {
        var el = all[i];
        if (inCard(el) || !visible(el) || disabled(el)) continue;
        var w = controlWords(el);
        if (w.length < 40 && SENDY.test(w) && CODEY.test(w) && !RESEND.test(w)) return el;
      }
    } catch (e) {}
    return null;
  }

  function sendKey() {
    var s = findSenders();
    if (s.phone && CODEY.test(controlWords(s.phone))) return s.phone;
    if (s.mail && CODEY.test(controlWords(s.mail))) return s.mail;
    return plainSendCode();
  }

  function inBadge(el) {
    try {
      return !!el.closest(".grecaptcha-badge");
    } catch (e) {
      return false;
    }
  }

  function humanCheck() {
    try {
      var frames = document.querySelectorAll("iframe, frame");
      for (var i = 0; i < frames.length; i++) {
        var f = frames[i];
        var said = (attr(f, "src") + " " + attr(f, "title")).toLowerCase();
        if (said.indexOf("size=invisible") >= 0) continue;
        var bot = BOT_FRAME_WORDS.some(function (w) { return said.indexOf(w) >= 0; }) ||
                  (CHALLENGE_HOST && said.indexOf(CHALLENGE_HOST) >= 0);
        if (bot && visible(f) && !inCard(f) && !inBadge(f)) return true;
      }
      var els = document.querySelectorAll("input, img, [data-captcha-provider]");
      for (var j = 0; j < els.length; j++) {
        var el = els[j];
        if (inCard(el) || inBadge(el) || !visible(el)) continue;
        if (el.hasAttribute("data-captcha-provider")) return true;
        if (el.tagName === "INPUT" && (attr(el, "name") + " " + attr(el, "id")).toLowerCase().indexOf("captcha") >= 0) return true;
        if (el.tagName === "IMG" && attr(el, "alt").toLowerCase().indexOf("captcha") >= 0) return true;
      }
      var text = document.body ? cut(String(document.body.innerText || ""), 4000) : "";
      if (text.length < 1500 && HUMANY.test(text)) return true;
    } catch (e) {}
    return false;
  }

  function quietPage() {
    try {
      var host = location.hostname.toLowerCase();
      var path = location.pathname.toLowerCase();
      var onWinflex = WINFLEX_DOMAIN && (host === WINFLEX_DOMAIN || host.endsWith("." + WINFLEX_DOMAIN));
      return !!onWinflex && path.indexOf("/ifx/") === 0;
    } catch (e) {
      return false;
    }
  }

  function api() {
    try {
      var s = window.__SHELL__;
      return s && s.core && typeof s.core.invoke === "function" ? s : null;
    } catch (e) {
      return null;
    }
  }

  function tell(ask) {
    var s = api();
    if (!s) return;
    try {
      if (ask) ask.page = location.hostname + cut(location.pathname, 80);
      var p = s.core.invoke("carrier_pin", { ask: ask });
      if (p && typeof p.catch === "function") p.catch(function () {});
    } catch (e) {}
  }

  function tellOnce(kind, ask) {
    if (toldKind === kind) return;
    toldKind = kind;
    told = true;
    tell(ask);
  }

  function withdraw() {
    if (!told) return;
    told = false;
    toldKind = "";
    dismissed = false;
    tell(null);
  }

  function removeCard() {
    try {
      if (card && card.parentNode) card.parentNode.removeChild(card);
    } catch (e) {}
    card = null;
    dragging = null;
  }

  function recentSend() {
    try {
      var v = Number(window.sessionStorage.getItem(AUTO_SEND_KEY) || "0");
      return v !== 0 && Date.now() - v < AUTO_SEND_MS;
    } catch (e) {
      return true;
    }
  }
  function recordSend() {
    try {
      window.sessionStorage.setItem(AUTO_SEND_KEY, String(Date.now()));
    } catch (e) {}
  }

  function styled(tag, css, text) {
    var el = document.createElement(tag);
    el.setAttribute("style", css);
    if (text != null) el.textContent = text;
    return el;
  }

  var KEY_CSS = "all:unset;box-sizing:border-box;flex:1 1 0;min-width:0;padding:8px 10px;text-align:center;" +
                "cursor:pointer;background:#fff;color:#12161c;border:1px solid rgba(0,0,0,.20);border-radius:8px;" +
                "font-weight:600;font-size:12px";

  function build(field) {
    var senders = findSenders();
    var root = styled("div",
      "position:fixed;top:16px;right:16px;z-index:2147483600;width:296px;box-sizing:border-box;background:#ffffff;" +
      "color:#12161c;border:1px solid rgba(0,0,0,.12);border-radius:12px;box-shadow:0 12px 34px rgba(0,0,0,.20);" +
      "font:14px/1.45 -apple-system,BlinkMacSystemFont,'SF Pro Text','Segoe UI',sans-serif;overflow:hidden");
    root.id = "zavPinCard";
    var head = styled("div",
      "display:flex;align-items:center;justify-content:space-between;gap:10px;padding:10px 12px;cursor:move;" +
      "user-select:none;background:#f6f7f9;border-bottom:1px solid rgba(0,0,0,.08)");
    head.appendChild(styled("div", "font-weight:600;font-size:12.5px;letter-spacing:.01em", TEXT.title));
    var close = styled("button",
      "all:unset;cursor:pointer;font-size:18px;line-height:1;width:22px;height:22px;text-align:center;color:#5b6472;flex-shrink:0",
      "\u00d7");
    close.type = "button";
    close.setAttribute("aria-label", TEXT.closeLabel);
    head.appendChild(close);
    root.appendChild(head);

    var body = styled("div", "padding:12px");
    var label = field ? labelFor(field) : "";
    var first = !field ? TEXT.firstNoField : label ? TEXT.firstWithLabel + label : TEXT.firstNoLabel;
    body.appendChild(styled("div", "color:#5b6472;font-size:12.5px;margin-bottom:9px", first));
    body.appendChild(styled("div", "color:#5b6472;font-size:12.5px;margin-bottom:10px", TEXT.spanish));
    var input = styled("input",
      "width:100%;box-sizing:border-box;padding:9px 10px;border:1px solid rgba(0,0,0,.20);border-radius:8px;" +
      "font:16px/1.2 ui-monospace,SFMono-Regular,Menlo,monospace;letter-spacing:.16em;background:#fff;color:#12161c");
    input.type = "text";
    input.setAttribute("inputmode", "numeric");
    input.setAttribute("autocomplete", "one-time-code");
    body.appendChild(input);
    var go = styled("button",
      "all:unset;display:block;width:100%;box-sizing:border-box;margin-top:10px;padding:9px 12px;text-align:center;" +
      "cursor:pointer;background:#12161c;color:#fff;border-radius:8px;font-weight:600;font-size:13.5px",
      TEXT.go);
    go.type = "button";
    go.id = "zavPinGo";
    body.appendChild(go);
    var note = styled("div", "color:#5b6472;font-size:11.5px;margin-top:9px", "");

    if (senders.phone || senders.mail) {
      body.appendChild(styled("div", "color:#5b6472;font-size:11.5px;margin:11px 0 6px", TEXT.askLine));
      var row = styled("div", "display:flex;gap:8px");
      var channel = function (id, text, ok, control) {
        var key = styled("button", KEY_CSS, text);
        key.type = "button";
        key.id = id;
        key.addEventListener("click", function () {
          note.textContent = askFor(control) ? ok : TEXT.refused;
          try { input.focus(); } catch (e) {}
        });
        row.appendChild(key);
      };
      if (senders.phone) channel("zavPinToPhone", TEXT.phoneKey, TEXT.phoneNote, senders.phone);
      if (senders.mail) channel("zavPinToEmail", TEXT.mailKey, TEXT.mailNote, senders.mail);
      body.appendChild(row);
    }
    body.appendChild(note);
    root.appendChild(body);

    close.addEventListener("click", function (ev) {
      ev.stopPropagation();
      dismissed = true;
      removeCard();
    });

    var submit = function () {
      var value = String(input.value || "").trim();
      if (!value) {
        input.focus();
        return;
      }
      var target = findField() || (field && field.isConnected ? field : null);
      if (!target) {
        note.textContent = TEXT.notYet;
        return;
      }
      setValue(target, value);
      input.value = "";
      if (press(target)) removeCard();
      else note.textContent = TEXT.placed;
    };
    go.addEventListener("click", submit);
    input.addEventListener("keydown", function (ev) {
      if (ev.key === "Enter") {
        ev.preventDefault();
        submit();
      }
    });

    head.addEventListener("mousedown", function (ev) {
      if (ev.target === close) return;
      var r = root.getBoundingClientRect();
      dragging = { root: root, dx: ev.clientX - r.left, dy: ev.clientY - r.top };
      root.style.left = r.left + "px";
      root.style.top = r.top + "px";
      root.style.right = "auto";
      ev.preventDefault();
    });

    card = root;
    return { root: root, input: input };
  }

  // The card's drag: one pair of listeners for the document's life, however
  // often a card is drawn and taken away.
  function drag(ev) {
    var root = dragging && dragging.root;
    if (!root || card !== root) return;
    var maxX = Math.max(0, window.innerWidth - root.offsetWidth);
    var maxY = Math.max(0, window.innerHeight - root.offsetHeight);
    root.style.left = Math.min(Math.max(0, ev.clientX - dragging.dx), maxX) + "px";
    root.style.top = Math.min(Math.max(0, ev.clientY - dragging.dy), maxY) + "px";
  }
  try {
    document.addEventListener("mousemove", drag);
    document.addEventListener("mouseup", function () {
      dragging = null;
    });
  } catch (e) {}

  function beat() {
    try {
      if (quietPage()) {
        removeCard();
        withdraw();
        return;
      }
      var field = findField();
      if (!field) {
        var send = sendKey();
        if (send) {
          if (!recentSend()) {
            recordSend();
            askFor(send);
          }
          tellOnce("send", { label: controlWords(send), len: 0, kind: "send" });
          if (!card && !dismissed && document.body) document.body.appendChild(build(null).root);
          return;
        }
        if (humanCheck()) {
          removeCard();
          tellOnce("human", { label: "Are you human check", len: 0, kind: "human" });
          return;
        }
        removeCard();
        withdraw();
        return;
      }
      var max = parseInt(attr(field, "maxlength"), 10);
      tellOnce("code", { label: labelFor(field), len: isFinite(max) && max > 0 ? max : 0 });
      if (!card && !dismissed && document.body) {
        var built = build(field);
        document.body.appendChild(built.root);
        try { built.input.focus(); } catch (e) {}
      }
    } catch (e) {}
  }

  fixed("__zavPinEnter", function (code) {
    try {
      var value = String(code == null ? "" : code).trim();
      if (!/^[A-Za-z0-9]{3,12}$/.test(value)) return;
      var field = findField();
      if (!field) return;
      setValue(field, value);
      value = "";
      press(field);
      dismissed = true;
      removeCard();
    } catch (e) {}
  });

  if (document.readyState !== "loading") setTimeout(beat, FIRST_BEAT_MS);
  window.addEventListener("load", function () {
    setTimeout(beat, FIRST_BEAT_MS);
  });
  setInterval(beat, BEAT_MS);
})();
