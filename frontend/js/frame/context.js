// The backend the page runs on, found once: the launcher's bound App inside
// the launcher window, else the preview's canned answers in a plain browser.
import { getNativeBackend, getRuntime } from '../backend.js';

const nativeBackend = getNativeBackend();

export const native = nativeBackend !== null;
export const backend = nativeBackend || (await import('../preview-backend.js')).createPreviewBackend();
export const runtime = getRuntime();

const query = new URLSearchParams(window.location.search);
export const demo = query.get('demo') === '1';
export const demoView = query.get('view');

// Listens for a shell event; the preview has no shell events.
export function onShellEvent(name, cb) {
  if (native && runtime) runtime.EventsOn?.(name, cb);
}
