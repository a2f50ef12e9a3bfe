// Loader of the music view. The sign-in's events reach the view of the
// latest run; they are listened for once.
import * as events from '../../bindings/events.js';
import { backend as pageBackend, native, onShellEvent } from '../../frame/context.js';
import { MusicView } from './music.js';

let current = null;
let listening = false;

function listen() {
  if (listening) return;
  listening = true;
  onShellEvent(events.SpotifyConnected, (name) => current?.connected(name));
  onShellEvent(events.SpotifyAuthError, (text) => current?.authError(text));
}

export default function load(backend, life) {
  const section = document.querySelector('section.view[data-view="music"]');
  if (!section) return null;
  current = new MusicView(section, backend || pageBackend, { life, native });
  listen();
  current.refreshStatus();
  return current;
}
