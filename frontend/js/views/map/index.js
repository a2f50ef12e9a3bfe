// The world map view: the operators' public world map in a sandboxed frame,
// its loading followed through a small message exchange with that page
// (asked every second, given up after 45 s), with "Reload" and "Open in
// browser". Only replies from the map's origin and the current frame count.
import { callBackend, getNativeBackend } from '../../backend.js';
import { el, messageOf } from '../../dom.js';

export const REQUEST_EVERY_MS = 1000;
export const WATCHDOG_MS = 45000;
export const DEFAULT_MAP_ADDRESS = 'https://map.morvi.gg/';
export const REQUEST = 'morvi:map-status-request';
export const STATUS = 'morvi:map-status';
const STATES = new Set(['loading', 'ready', 'error']);

export const TEXT = Object.freeze({
  loading: 'Loading world map…',
  connecting: 'Connecting to the world map…',
  unavailable: 'World map unavailable',
  failed: 'The map could not connect. Select Reload to try again.',
  error: 'Map could not load. Use the map’s Retry button or select Reload.',
  ready: 'Explore terrain, objects and NPCs',
});

// The percentage a progress value shows: rounded, held to 0..100; 0 for
// anything that is not a finite number.
export function progressPercent(progress) {
  if (typeof progress !== 'number' || !Number.isFinite(progress)) return 0;
  return Math.min(100, Math.max(0, Math.round(progress)));
}

// The origin of an http(s) address, or '' for anything else.
export function originOf(address) {
  try {
    const url = new URL(address);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.origin : '';
  } catch {
    return '';
  }
}

export class MapView {
  // options: address (the map page), native (the desktop shell is there),
  // timers { setInterval, clearInterval, setTimeout, clearTimeout },
  // openWindow(address, target, features).
  constructor(section, backend, options = {}) {
    this.section = section;
    this.backend = backend;
    this.address = options.address || DEFAULT_MAP_ADDRESS;
    this.origin = originOf(this.address);
    this.native = options.native === true;
    this.timers = options.timers || window;
    this.openWindow = options.openWindow || ((...a) => window.open(...a));
    this.frame = null;
    this.requestTimer = null;
    this.watchdog = null;
    this.q = (id) => section.querySelector(`#${id}`);
    this.stage = this.q('mapStage');
  }

  // Wires the view once: later calls do nothing.
  wire() {
    if (!this.stage || this.stage.dataset.wired === '1') return false;
    this.stage.dataset.wired = '1';
    window.addEventListener('message', (e) => this.onMessage(e));
    this.q('mapReload')?.addEventListener('click', () => this.load());
    this.q('mapOpen')?.addEventListener('click', (e) => {
      e.preventDefault();
      this.openExternal();
    });
    const link = this.q('mapOpen');
    if (link && this.origin) link.setAttribute('href', this.address);
    this.load();
    return true;
  }

  stopTimers() {
    if (this.requestTimer !== null) this.timers.clearInterval(this.requestTimer);
    if (this.watchdog !== null) this.timers.clearTimeout(this.watchdog);
    this.requestTimer = null;
    this.watchdog = null;
  }

  setStatus(text) {
    const status = this.q('mapStatus');
    if (status) status.textContent = text;
  }

  showNotice(text) {
    const notice = this.q('mapNotice');
    if (!notice) return;
    notice.classList.toggle('hide', text === null);
    if (text !== null) {
      const line = this.q('mapNoticeText');
      if (line) line.textContent = text;
    }
  }

  setBusy(on) {
    this.stage?.setAttribute('aria-busy', on ? 'true' : 'false');
  }

  load() {
    this.stopTimers();
    this.frame?.remove();
    this.frame = null;
    this.setBusy(true);
    this.setStatus(TEXT.loading);
    this.showNotice(TEXT.connecting);
    if (!this.origin) {
      this.fail();
      return;
    }
    const frame = el('iframe', { attrs: { id: 'mapFrame', title: 'Morvi World Map',
      sandbox: 'allow-scripts allow-same-origin allow-pointer-lock', allow: 'cross-origin-isolated; fullscreen',
      referrerpolicy: 'origin' } });
    frame.addEventListener('load', () => {
      if (this.frame === frame) this.requestStatus();
    });
    frame.addEventListener('error', () => {
      if (this.frame === frame) this.fail();
    });
    frame.src = this.address;
    this.frame = frame;
    this.stage?.append(frame);
    this.requestTimer = this.timers.setInterval(() => this.requestStatus(), REQUEST_EVERY_MS);
    this.watchdog = this.timers.setTimeout(() => this.fail(), WATCHDOG_MS);
  }

  requestStatus() {
    this.frame?.contentWindow?.postMessage({ type: REQUEST }, this.origin);
  }

  fail() {
    this.stopTimers();
    this.setBusy(false);
    this.setStatus(TEXT.unavailable);
    this.showNotice(TEXT.failed);
  }

  onMessage(e) {
    if (!this.frame || !this.origin || e.origin !== this.origin || e.source !== this.frame.contentWindow) return;
    const data = e.data;
    if (!data || typeof data !== 'object' || data.type !== STATUS || !STATES.has(data.state)) return;
    this.stopTimers();
    this.showNotice(null);
    this.setBusy(data.state === 'loading');
    if (data.state === 'error') {
      this.setStatus(TEXT.error);
    } else if (data.state === 'ready') {
      this.setStatus(TEXT.ready);
    } else {
      const pct = progressPercent(data.progress);
      this.setStatus(pct !== 0 ? `${TEXT.loading} ${pct}%` : TEXT.loading);
    }
  }

  async openExternal() {
    if (this.native) {
      try {
        await callBackend(this.backend, 'OpenExternal', this.address);
        return;
      } catch (err) {
        console.warn('[map] OpenExternal failed', messageOf(err));
      }
    }
    this.openWindow(this.address, '_blank', 'noopener,noreferrer');
  }
}

export default async function load(backend) {
  const section = document.querySelector('section.view[data-view="map"]');
  if (!section) return null;
  const native = getNativeBackend() !== null;
  let address = DEFAULT_MAP_ADDRESS;
  if (native) {
    try {
      const config = await callBackend(backend, 'LoadConfig');
      if (config && typeof config.map_url === 'string' && config.map_url) address = config.map_url;
    } catch {
      // The default map.
    }
  }
  const view = new MapView(section, backend, { address, native });
  view.wire();
  return view;
}
