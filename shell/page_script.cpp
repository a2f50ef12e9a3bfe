#include "shell/page_script.h"

namespace morvi {

// What the page gets, before any module runs:
//
// window.__morviCall(id, args[, signal]) -> Promise
//   Calls bound method number `id` (its position in the alphabetical list of
//   method names; js/bindings/app.js wraps each one) with the array `args`.
//   Resolves with the method's result; rejects with an Error whose message
//   (and string form) is the method's error text. With an AbortSignal, an
//   abort asks the launcher to stop the call (its stop token is requested;
//   the call still ends with its own answer); a signal aborted already
//   rejects at once with "cancelled" and calls nothing.
// window.__morviMethods
//   The method names, filled in by the shell, read-only.
// window.__morviTake(to, n, i, text, last) -> bool
//   How the shell hands over a large answer, piece i of answer n, before
//   the call's reply, which then carries only the number n: kept when `to`
//   is this page load's mark (sent with each call) and piece i follows the
//   pieces kept before, refused otherwise.
// window.runtime
//   EventsOn(name, cb) -> unsubscribe function; cb gets the event's payload
//     as its one argument (none when the event has no payload).
//   EventsOnce(name, cb) -> unsubscribe function; cb runs at most once.
//   EventsOff(name, ...names) removes every listener of those events.
//   WindowMinimise(), WindowToggleMaximise(), WindowHide(), WindowShow(), Quit().
//
// Moving and resizing the frameless window:
//   data-drag-region  A primary-button press on an element carrying this
//                     attribute, or on any of its descendants, moves the
//                     window; a double click toggles maximise. Controls
//                     never start a move: button, input, select, textarea,
//                     a, label, [contenteditable], and everything inside an
//                     element carrying data-no-drag.
//   A press within 6 px of the window's edge resizes the window from that
//   edge or corner.
//
// The window event "morvi:first-pane", dispatched by the page once its first
// pane is drawn, is passed on to the shell once (start-up measurements).
namespace {

const char* const kPageScript = R"JS((() => {
  'use strict';
  if (window.__morviCall) return;
  const key = '@CALL_KEY@';
  const handlers = window.webkit.messageHandlers;
  const callHandler = handlers.morviCall;
  const windowHandler = handlers.morviWindow;
  const windowOp = (op, extra) => windowHandler.postMessage(key + JSON.stringify(Object.assign({ op }, extra)));

  const asError = (text) => {
    const e = new Error(text);
    e.toString = () => text;
    return e;
  };
  // This page load's own mark. A large answer is handed over beside the
  // call's reply, tagged with the mark of the load that made the call; the
  // reply then names it by its number. A later page (a reload) has another
  // mark and refuses what was meant for this one.
  const load = Array.from(crypto.getRandomValues(new Uint8Array(16)),
    (b) => b.toString(16).padStart(2, '0')).join('');
  const handed = new Map();
  Object.defineProperty(window, '__morviTake', {
    value: (to, n, i, text, last) => {
      if (to !== load || typeof text !== 'string') return false;
      const pieces = handed.get(n) || [];
      if (pieces.length !== i || pieces.done) {
        handed.delete(n);
        return false;
      }
      pieces.push(text);
      pieces.done = last === 1;
      handed.set(n, pieces);
      return true;
    },
  });
  const answerOf = (reply) => {
    if (typeof reply !== 'number') return JSON.parse(reply);
    const pieces = handed.get(reply);
    handed.delete(reply);
    if (!pieces || !pieces.done) throw asError('the answer did not arrive');
    return JSON.parse(pieces.length === 1 ? pieces[0] : pieces.join(''));
  };

  let calls = 0;
  const call = (id, args, signal) => {
    const cancellable = signal !== undefined && signal !== null;
    if (cancellable && signal.aborted) return Promise.reject(asError('cancelled'));
    // A cancellable call carries its number first (the launcher reads it
    // without parsing the arguments).
    const head = cancellable ? { call: ++calls, to: load } : { to: load };
    let message;
    try {
      message = JSON.stringify(Object.assign({}, head, { id, args }));
    } catch (e) {
      message = JSON.stringify(Object.assign({}, head, { id, invalid: String(e && e.message ? e.message : e) }));
    }
    if (message === undefined) message = JSON.stringify(Object.assign({}, head, { id, invalid: 'nothing to encode' }));
    let onAbort = null;
    if (cancellable) {
      onAbort = () => windowOp('cancel', { call: head.call });
      signal.addEventListener('abort', onAbort, { once: true });
    }
    const settled = () => { if (onAbort) signal.removeEventListener('abort', onAbort); };
    return callHandler.postMessage(key + message).then(
      (reply) => { settled(); return answerOf(reply); },
      (e) => { settled(); throw asError(e && typeof e.message === 'string' ? e.message : String(e)); });
  };
  Object.defineProperty(window, '__morviCall', { value: call });

  // Events: name -> array of {cb, once}.
  const listeners = new Map();
  const on = (name, cb, once) => {
    if (typeof cb !== 'function') throw new TypeError('listener must be a function');
    const entry = { cb, once };
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(entry);
    return () => {
      const list = listeners.get(name);
      if (!list) return;
      const i = list.indexOf(entry);
      if (i >= 0) list.splice(i, 1);
      if (list.length === 0) listeners.delete(name);
    };
  };
  const deliver = (batch) => {
    for (const ev of batch) {
      const list = listeners.get(ev[0]);
      if (!list) continue;
      for (const entry of list.slice()) {
        if (entry.once) {
          const i = list.indexOf(entry);
          if (i < 0) continue;
          list.splice(i, 1);
        }
        try {
          if (ev.length > 1) entry.cb(ev[1]); else entry.cb();
        } catch (e) {
          setTimeout(() => { throw e; });
        }
      }
      if (list.length === 0) listeners.delete(ev[0]);
    }
  };
  Object.defineProperty(window, '__morviEvents', { value: deliver });

  const runtime = Object.freeze({
    EventsOn: (name, cb) => on(name, cb, false),
    EventsOnce: (name, cb) => on(name, cb, true),
    EventsOff: (name, ...more) => { for (const n of [name, ...more]) listeners.delete(n); },
    WindowMinimise: () => windowOp('minimise'),
    WindowToggleMaximise: () => windowOp('toggle-maximise'),
    WindowHide: () => windowOp('hide'),
    WindowShow: () => windowOp('show'),
    Quit: () => windowOp('quit'),
  });
  Object.defineProperty(window, 'runtime', { value: runtime, enumerable: true });

  // Frameless window: move by the drag regions, resize at the edges.
  const EDGE = 6;
  const CONTROLS = 'button, input, select, textarea, a, label, [contenteditable], [data-no-drag]';
  const edgeAt = (x, y) => {
    const w = window.innerWidth, h = window.innerHeight;
    const v = y < EDGE ? 'north' : y >= h - EDGE ? 'south' : '';
    const s = x < EDGE ? 'west' : x >= w - EDGE ? 'east' : '';
    return v && s ? v + '-' + s : v || s;
  };
  const CURSORS = { north: 'n-resize', south: 's-resize', east: 'e-resize', west: 'w-resize',
    'north-west': 'nw-resize', 'north-east': 'ne-resize', 'south-west': 'sw-resize',
    'south-east': 'se-resize' };
  let edgeCursor = false;
  window.addEventListener('mousemove', (e) => {
    const root = document.documentElement;
    if (!root) return;
    const edge = e.buttons === 0 ? edgeAt(e.clientX, e.clientY) : '';
    if (edge) {
      root.style.cursor = CURSORS[edge];
      edgeCursor = true;
    } else if (edgeCursor) {
      root.style.cursor = '';
      edgeCursor = false;
    }
  }, { capture: true, passive: true });
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const edge = edgeAt(e.clientX, e.clientY);
    if (edge) {
      e.preventDefault();
      windowOp('resize', { edge });
      return;
    }
    const t = e.target instanceof Element ? e.target : null;
    if (!t || !t.closest('[data-drag-region]')) return;
    const control = t.closest(CONTROLS);
    if (control && control.closest('[data-drag-region]')) return;
    e.preventDefault();
    windowOp(e.detail === 2 ? 'toggle-maximise' : 'move');
  }, { capture: true });

  window.addEventListener('morvi:first-pane', () => windowOp('first-pane'), { once: true });

  const ready = () => windowOp('domready');
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', ready, { once: true });
  } else {
    ready();
  }
})();
)JS";

}  // namespace

std::string PageScript(const std::string& call_key) {
  std::string script = kPageScript;
  const std::string mark = "@CALL_KEY@";
  script.replace(script.find(mark), mark.size(), call_key);
  return script;
}

}  // namespace morvi
