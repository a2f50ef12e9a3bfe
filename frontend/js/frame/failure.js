// The start-up failure screen; the page's classic boot guard (js/boot-guard.js)
// draws it, so that it also shows when this module could not start at all.
import { callBackend } from '../backend.js';

export function showStartupFailure(backend, err) {
  const message = (err && err.message) || (err != null ? String(err) : '') || 'unknown startup error';
  window.morviShowStartupFailure(message, (text) => callBackend(backend, 'LogFrontendError', text));
  console.error('[bootstrap] launcher startup failed', err);
}
