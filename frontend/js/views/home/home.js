// The home view: the Play button, the loader rows that follow the post-login
// preparation, the purge buttons and the Android QR code.
import * as events from '../../bindings/events.js';
import { callBackend, getNativeBackend, hasMethod } from '../../backend.js';
import { byId, messageOf, setText, svg } from '../../dom.js';

let loaderUnsubscribe = null;
let purgeBackend = null;
let gameRunning = false;

const RUNNING_TEXT = 'Close the running game before purging client files.';
// How long a Stop that has just appeared ignores clicks.
export const STOP_ARM_MS = 600;

function resetRows() {
  document.querySelectorAll('.loader-row').forEach((row) => {
    const state = row.querySelector('.loader-state');
    const bar = row.querySelector('.loader-bar > span');
    const pct = row.querySelector('.loader-pct');
    if (state) {
      state.textContent = 'Waiting…';
      state.removeAttribute('title');
    }
    if (bar) {
      bar.classList.remove('bar-full');
      bar.style.width = '0%';
    }
    if (pct) pct.textContent = '0%';
    row.classList.remove('loader-done', 'loader-failed');
  });
}

export function applyLoaderProgress(p) {
  if (!p || typeof p.loader !== 'string' || p.loader === '') return;
  const row = document.querySelector(`.loader-row[data-loader="${CSS.escape(p.loader)}"]`);
  if (!row) return;
  let text = p.detail || p.title || '';
  if (p.err) text = `Error — ${p.err}`;
  const pctValue = typeof p.pct === 'number' && Number.isFinite(p.pct) ? p.pct : 0;
  const state = row.querySelector('.loader-state');
  const bar = row.querySelector('.loader-bar > span');
  const pct = row.querySelector('.loader-pct');
  if (state) {
    state.textContent = text;
    // A cut-off line can still be read whole on hover.
    state.title = text;
  }
  // A failed step keeps the bar where the work stopped: a full bar would say
  // that it finished.
  const failed = Boolean(p.err);
  row.classList.toggle('loader-failed', failed);
  if (bar) {
    bar.classList.remove('bar-full');
    if (!failed || pctValue < 100) bar.style.width = `${Math.min(100, Math.max(0, pctValue))}%`;
  }
  if (pct) pct.textContent = failed ? 'Failed' : `${Math.round(pctValue)}%`;
  if (p.done === true) row.classList.add('loader-done');
}

export async function startLoaderFlow(backend) {
  resetRows();
  if (window.runtime && typeof window.runtime.EventsOn === 'function' && !loaderUnsubscribe) {
    loaderUnsubscribe = window.runtime.EventsOn(events.LoaderProgress, applyLoaderProgress) || true;
  }
  // The rows follow the flow's events; its call itself never reports.
  callBackend(backend, 'RunPostLoginFlow').catch((err) => {
    console.error('[flow] RunPostLoginFlow failed', err);
  });
  wirePurgeButtons(backend);
}

export function renderAndroidQR(url) {
  const box = byId('qrBox');
  if (!box || !url) return;
  if (typeof window.qrcode !== 'function') {
    console.warn('[qr] window.qrcode not loaded — leaving placeholder');
    return;
  }
  let qr;
  try {
    qr = window.qrcode(0, 'M');
    qr.addData(url);
    qr.make();
  } catch (err) {
    console.error('[qr] generate failed', err);
    return;
  }
  const n = qr.getModuleCount();
  const cells = svg('g', { fill: '#e6e7ea' });
  for (let row = 0; row < n; row++) {
    for (let col = 0; col < n; col++) {
      if (qr.isDark(row, col)) cells.append(svg('rect', { x: col, y: row, width: 1, height: 1 }));
    }
  }
  box.replaceChildren(svg('svg', {
    viewBox: `0 0 ${n} ${n}`, width: 128, height: 128, 'shape-rendering': 'crispEdges',
    'aria-label': 'Android APK QR code',
  }, svg('rect', { width: n, height: n, fill: '#0f0c10' }), cells));
}

// "1.5 MB": the size that a purge freed.
export function formatFreedBytes(b) {
  const n = typeof b === 'number' && Number.isFinite(b) ? b : 0;
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1073741824) return `${(n / 1048576).toFixed(1)} MB`;
  return `${(n / 1073741824).toFixed(2)} GB`;
}

function purgeStatus(text, cls) {
  const line = byId('purgeStatus');
  if (!line) return;
  line.classList.remove('ok', 'err', 'info');
  if (cls) line.classList.add(cls);
  line.textContent = text;
}

function applyPurgeDisabled() {
  for (const id of ['purgeJarBtn', 'purgeCacheBtn']) {
    const btn = byId(id);
    if (btn) btn.disabled = gameRunning;
  }
  if (gameRunning) purgeStatus(RUNNING_TEXT, 'info');
}

// Once the game is gone its warning no longer holds.
function clearRunningLine() {
  const line = byId('purgeStatus');
  if (line && line.textContent === RUNNING_TEXT) purgeStatus('', '');
}

async function runPurge(btn, label, method) {
  if (!hasMethod(purgeBackend, method)) {
    purgeStatus(
      window.runtime
        ? 'Purging is not in this version of the launcher.'
        : 'Purging needs the desktop runtime; it works only in the desktop build.',
      'err',
    );
    return;
  }
  if (gameRunning) {
    purgeStatus(RUNNING_TEXT, 'info');
    return;
  }
  btn.disabled = true;
  purgeStatus(`Purging ${label}…`, '');
  try {
    const r = await callBackend(purgeBackend, method);
    if (r && r.ok === true) {
      const n = typeof r.filesRemoved === 'number' ? r.filesRemoved : 0;
      if (r.notFound === true) {
        purgeStatus(`Nothing to purge — ${label} not present at ${r.path || 'install path'}.`, 'info');
      } else if (n === 0) {
        purgeStatus(`Nothing to purge — no matching files in ${label}.`, 'info');
      } else {
        purgeStatus(
          `Purged ${label}: ${n} file${n === 1 ? '' : 's'} (${formatFreedBytes(r.bytesFreed)}).`,
          'ok',
        );
      }
    } else {
      purgeStatus(`Purge ${label} failed: ${(r && r.error) || 'unknown error'}.`, 'err');
    }
  } catch (err) {
    purgeStatus(`Purge ${label} threw: ${err && err.message ? err.message : err}`, 'err');
  }
  btn.disabled = false;
  applyPurgeDisabled();
}

// Wires the two purge buttons once.
export function wirePurgeButtons(backend) {
  const jar = byId('purgeJarBtn');
  if (backend) purgeBackend = backend;
  if (!jar || jar.dataset.purgeWired === 'true') return;
  jar.dataset.purgeWired = 'true';
  const cache = byId('purgeCacheBtn');
  jar.addEventListener('click', () => runPurge(jar, 'Morvi.jar', 'PurgeClientJar'));
  cache?.addEventListener('click', () => runPurge(cache, 'game cache', 'PurgeClientCache'));
  const rt = window.runtime;
  if (rt && typeof rt.EventsOn === 'function') {
    rt.EventsOn(events.GameStarted, () => {
      gameRunning = true;
      applyPurgeDisabled();
    });
    rt.EventsOn(events.GameStopped, () => {
      gameRunning = false;
      applyPurgeDisabled();
      clearRunningLine();
    });
  }
  if (hasMethod(purgeBackend, 'IsGameRunning')) {
    callBackend(purgeBackend, 'IsGameRunning')
      .then((yes) => {
        gameRunning = yes === true;
        applyPurgeDisabled();
      })
      .catch(() => {});
  }
}

// The Play button: launches the game, or stops it while it runs; the
// launcher's "game:started" and "game:stopped" keep it in step.
export function wirePlayButton(backend) {
  const btn = byId('playBtn');
  if (!btn || btn.dataset.wired === 'true') return;
  btn.dataset.wired = 'true';
  const label = btn.querySelector('.play-label') || btn;
  let running = false;
  let launching = false;
  // Stop turns up under the pointer that pressed Play: a second click of a
  // double click must not end the game it just started.
  let stopArmedAt = 0;
  const setRunning = () => {
    if (!running) {
      stopArmedAt = performance.now() + STOP_ARM_MS;
      btn.setAttribute('aria-disabled', 'true');
      setTimeout(() => btn.removeAttribute('aria-disabled'), STOP_ARM_MS);
    }
    running = true;
    btn.disabled = false;
    btn.classList.add('playing');
    label.textContent = 'Stop';
    setText('playMeta', 'Game running · click Stop to quit');
  };
  const setStopped = () => {
    running = false;
    btn.disabled = false;
    btn.classList.remove('playing');
    label.textContent = 'Play';
    setText('playMeta', 'Ready · click to launch');
  };
  btn.addEventListener('click', async () => {
    if (btn.disabled || launching) return;
    if (running) {
      if (performance.now() < stopArmedAt) return;
      btn.disabled = true;
      label.textContent = 'Stopping…';
      try {
        await callBackend(backend, 'StopGame');
      } catch (err) {
        console.error('stop failed', err);
        // The game still runs: say why and let the player try again.
        if (running) {
          setText('playMeta', `Could not stop the game: ${messageOf(err) || 'unknown error'}`);
          btn.disabled = false;
          label.textContent = 'Stop';
        }
      }
      return;
    }
    btn.disabled = true;
    launching = true;
    label.textContent = 'Launching…';
    try {
      await callBackend(backend, 'PlayGame');
    } catch (err) {
      console.error('play failed', err);
      setText('playMeta', messageOf(err) || 'Could not launch — check log');
      if (!running) {
        btn.disabled = false;
        label.textContent = 'Play';
      }
    } finally {
      launching = false;
    }
  });
  const rt = window.runtime;
  if (getNativeBackend() && rt && typeof rt.EventsOn === 'function') {
    rt.EventsOn(events.GameStarted, setRunning);
    rt.EventsOn(events.GameStopped, setStopped);
  }
  if (hasMethod(backend, 'IsGameRunning')) {
    callBackend(backend, 'IsGameRunning')
      .then((yes) => {
        if (yes === true) setRunning();
      })
      .catch(() => {});
  }
}

// The home view at boot: the purge buttons.
export default function initHome() {
  wirePurgeButtons(getNativeBackend());
}
