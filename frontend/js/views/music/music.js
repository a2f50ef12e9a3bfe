// The music panel: the connection state of the Spotify account and, once it
// is connected, the current track, refreshed every 3 s while the view is
// shown. Every value from the service is shown as text; the cover is loaded
// only from the launcher's local image path (the page may not reach the
// service's image host), the track's address only when it is https.
import { callBackend } from '../../backend.js';
import { el } from '../../dom.js';

export const POLL_MS = 3000;
export const STEP_REFRESH_MS = 400;
export const DASHBOARD_URL = 'https://developer.spotify.com/dashboard';

// "m:ss" of a time in milliseconds; "0:00" for a missing or negative one.
export function clock(ms) {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0) return '0:00';
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// How far the track is, in percent of its duration (0 without one).
export function progressPct(progress, duration) {
  if (!(duration > 0) || !(progress > 0)) return 0;
  return Math.min(100, Math.max(0, (progress / duration) * 100));
}

export function httpsOnly(url) {
  return typeof url === 'string' && /^https:\/\/[^\s]+$/i.test(url) ? url : '';
}

// The cover's path on the launcher's local image handler, or ''.
export function localCover(path) {
  return typeof path === 'string' && /^\/_morvi\/music-covers\/[0-9]+$/.test(path) ? path : '';
}

export class MusicView {
  // options: life (the view's life), native (a launcher backend is there),
  // dialogs (alert, confirm), later (setTimeout), log (console).
  constructor(section, backend, options = {}) {
    this.section = section;
    this.backend = backend;
    this.life = options.life;
    this.native = options.native !== false;
    this.dialogs = options.dialogs || window;
    this.later = options.later || ((fn, ms) => setTimeout(fn, ms));
    this.log = options.log || console;
    this.q = (id) => section.querySelector(`#${id}`);
    this.prefix = '';
    this.lastKey = '';
    this.trackUrl = '';
    this.stopPoll = null;
    this.wire();
  }

  call(name, ...args) {
    return callBackend(this.backend, name, ...args);
  }

  set(id, text) {
    const node = this.q(id);
    if (node) node.textContent = text;
  }

  show(id, on) {
    this.q(id)?.classList.toggle('hide', !on);
  }

  wire() {
    const connect = this.q('music-connect');
    connect?.addEventListener('click', async () => {
      connect.disabled = true;
      connect.textContent = 'Opening browser…';
      try {
        await this.call('SpotifyStartAuth');
      } catch (err) {
        this.dialogs.alert(`Could not start Spotify sign-in: ${err?.message ?? err}`);
      } finally {
        connect.disabled = false;
        connect.textContent = 'Connect Spotify';
      }
    });
    this.q('music-disconnect')?.addEventListener('click', async () => {
      if (!this.dialogs.confirm('Disconnect Spotify from the launcher?')) return;
      try {
        await this.call('SpotifyDisconnect');
      } catch {
        // the status below says what is left
      }
      this.prefix = '';
      await this.refreshStatus();
    });
    this.q('music-play')?.addEventListener('click', async () => {
      try {
        await this.call('SpotifyPlayPause');
      } catch (err) {
        this.log.error('Spotify play/pause failed:', err);
      }
      await this.refreshTrack();
    });
    for (const [id, method] of [['music-prev', 'SpotifyPrev'], ['music-next', 'SpotifyNext']]) {
      this.q(id)?.addEventListener('click', async () => {
        try {
          await this.call(method);
        } catch (err) {
          this.log.error(`Spotify ${method} failed:`, err);
        }
        this.later(() => this.refreshTrack(), STEP_REFRESH_MS);
      });
    }
    this.q('music-dashboard-link')?.addEventListener('click', (e) => {
      e.preventDefault();
      this.call('OpenExternal', DASHBOARD_URL).catch(() => {});
    });
    this.q('music-link')?.addEventListener('click', (e) => {
      e.preventDefault();
      if (this.trackUrl) this.call('OpenExternal', this.trackUrl).catch(() => {});
    });
  }

  connected(name) {
    this.prefix = `Signed in · ${name ?? ''}`;
    return this.refreshStatus();
  }

  authError(text) {
    this.dialogs.alert(`Spotify sign-in failed: ${text}`);
  }

  poll(on) {
    if (this.stopPoll) this.stopPoll();
    this.stopPoll = null;
    if (on && this.life) this.stopPoll = this.life.every(POLL_MS, () => this.refreshTrack());
  }

  // The cover image, only from the local path; one that does not load is
  // left out rather than shown broken.
  setCover(art) {
    const slot = this.q('music-cover-slot');
    if (!slot) return;
    slot.replaceChildren();
    if (!art) return;
    const img = el('img', { className: 'music-cover', attrs: { id: 'music-cover', src: art, alt: '' } });
    img.addEventListener('error', () => img.remove());
    slot.append(img);
  }

  cards(which) {
    this.show('music-setup-card', which === 'setup');
    this.show('music-connect-card', which === 'connect');
    this.show('music-now-card', which === 'now');
  }

  async refreshStatus() {
    if (!this.native) {
      this.poll(false);
      this.cards('setup');
      return;
    }
    let status = null;
    try {
      status = await this.call('SpotifyStatus');
    } catch {
      status = null;
    }
    status = status || {};
    if (status.restricted) {
      this.poll(false);
      this.cards('none');
      return;
    }
    if (!status.configured) {
      this.poll(false);
      this.cards('setup');
      return;
    }
    if (!status.connected) {
      this.poll(false);
      this.cards('connect');
      return;
    }
    this.cards('now');
    this.prefix = status.display_name ? `Signed in · ${status.display_name}` : '';
    this.set('music-device', this.prefix);
    await this.refreshTrack();
    this.poll(true);
  }

  async refreshTrack() {
    let t = null;
    try {
      t = await this.call('SpotifyNowPlaying');
    } catch {
      t = null;
    }
    if (!t || !t.has_active) {
      this.show('music-empty', true);
      this.show('music-track', false);
      this.lastKey = '';
      return;
    }
    this.show('music-empty', false);
    this.show('music-track', true);
    const art = localCover(t.album_art_path);
    const key = `${t.title}|${t.artist}|${t.album_art_url}`;
    if (key !== this.lastKey) {
      this.lastKey = key;
      this.set('music-title', t.title || '—');
      this.set('music-artist', t.artist || '—');
      this.set('music-album', t.album || '');
      this.setCover(art);
      this.trackUrl = httpsOnly(t.track_url);
      this.show('music-link', !!this.trackUrl);
    }
    this.set('music-elapsed', clock(t.progress_ms));
    this.set('music-duration', clock(t.duration_ms));
    const bar = this.q('music-bar');
    if (bar) bar.style.width = `${progressPct(t.progress_ms, t.duration_ms)}%`;
    this.show('music-icon-play', !t.is_playing);
    this.show('music-icon-pause', !!t.is_playing);
    this.q('music-cover-slot')?.classList.toggle('spinning', !!t.is_playing);
    if (t.device) {
      const playing = `Playing on ${t.device}`;
      this.set('music-device', this.prefix ? `${this.prefix} · ${playing}` : playing);
    }
  }
}
