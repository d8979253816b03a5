// The page API object, window.__SHELL__. The web-process extension evaluates
// this expression in the top frame of each new document, before any page
// script runs, and calls it with its native sender:
//   native(command, argsJson, resolve, reject)
// The sender is held only in this closure, never as a page global. The
// returned function is how the extension hands host events to the page:
//   dispatch(eventName, payload, listenerIds)
(function (native) {
  'use strict';
  // Taken now, so a page that later replaces these cannot bend the bridge.
  const PromiseCtor = Promise;
  const stringify = JSON.stringify;
  const freeze = Object.freeze;
  const create = Object.create;
  const defineProperty = Object.defineProperty;
  const apply = Reflect.apply;
  const later = setTimeout;
  const global = globalThis;

  // Promises settled and handlers called from native code leave their
  // continuations for the page's next microtask checkpoint, a turn of its
  // event loop later, behind whatever message came in meanwhile. A listener
  // fired from outside any script runs that checkpoint as it returns, so
  // each answer and each event ends by firing a private no-op listener.
  const pulse = new EventTarget();
  const pulseEvent = new Event('settled');
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  pulse.addEventListener('settled', function () {});
  function checkpoint() {
    apply(dispatchEvent, pulse, [pulseEvent]);
  }
  function settling(fn) {
    return function (value) {
      fn(value);
      checkpoint();
    };
  }

  // Listener id (as text) -> {event, handler}. No prototype, so nothing a
  // page puts on Object.prototype shows up here.
  const handlers = create(null);

  function send(command, args, resolve, reject) {
    if (typeof command !== 'string') {
      reject('the command must be a text');
      return;
    }
    let text;
    try {
      text = stringify(args === undefined ? {} : args);
    } catch (e) {
      reject('the arguments are not JSON: ' + e);
      return;
    }
    native(command, text === undefined ? 'null' : text, settling(resolve), settling(reject));
  }

  function invoke(command, args) {
    return new PromiseCtor(function (resolve, reject) {
      send(command, args, resolve, reject);
    });
  }

  function listen(event, handler) {
    return new PromiseCtor(function (resolve, reject) {
      if (typeof handler !== 'function') {
        reject('event.listen needs a handler function');
        return;
      }
      // The handler is in place before the promise settles, so an event
      // sent right after the registration finds it.
      send('event:listen', { event: event }, function (id) {
        const entry = create(null);
        entry.event = event;
        entry.handler = handler;
        handlers['' + id] = entry;
        resolve(id);
      }, reject);
    });
  }

  function unlisten(id) {
    delete handlers['' + id];
    return invoke('event:unlisten', { id: id });
  }

  function dispatch(event, payload, ids) {
    for (let i = 0; i < ids.length; i++) {
      const entry = handlers['' + ids[i]];
      if (entry === undefined || entry.event !== event) continue;
      try {
        apply(entry.handler, undefined, [{ event: event, id: ids[i], payload: payload }]);
      } catch (e) {
        // A failing handler must not stop the others; the error still shows.
        later(function () { throw e; }, 0);
      }
    }
    checkpoint();
  }

  defineProperty(global, '__SHELL__', {
    value: freeze({
      core: freeze({ invoke: invoke }),
      event: freeze({ listen: listen, unlisten: unlisten }),
    }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
  return dispatch;
})
