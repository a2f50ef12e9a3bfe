// The launcher status (version labels, message of the day, maintenance,
// client size, Android link) and the news badge.
import { callBackend, hasMethod } from '../backend.js';
import { byId, setText } from '../dom.js';
import { setNewsBadge } from '../sidebar.js';
import { backend } from './context.js';
import { setPane } from './panes.js';

let lastMotd = null;
let lastMaintenance = false;

function setVersionLabels(version) {
  for (const id of ['sidebarVer', 'loginFootVer', 'titlebarVer']) setText(id, `v${version}`);
}

function toast(title, message) {
  callBackend(backend, 'ShowToast', title, message).catch(() => {});
}

export function applyLauncherStatus(status) {
  if (!status) return;
  if (status.version) setVersionLabels(status.version);
  if (status.motd) {
    if (lastMotd !== null && lastMotd !== status.motd) toast('Morvi update', status.motd);
    lastMotd = status.motd;
    setText('homeMotd', status.motd);
    setText('motdBody', status.motd);
    setText('motdDate', new Date().toISOString().slice(0, 10));
  }
  if (status.maintenance === true && !lastMaintenance) {
    toast('Morvi is entering maintenance', status.maintenance_text || 'The server is going down shortly.');
  }
  lastMaintenance = status.maintenance === true;
  const meta = byId('playMeta');
  if (status.client_version && meta) {
    let text = `Client v${status.client_version}`;
    if (status.client_size) text += ` · ${(status.client_size / 1048576).toFixed(1)} MB`;
    meta.textContent = `${text} · ready`;
  }
  if (status.android_url) {
    const link = byId('androidBtn');
    if (link) link.href = status.android_url;
    import('../home.js')
      .then((home) => home.renderAndroidQR?.(status.android_url))
      .catch((err) => console.error('[qr] could not load the home module', err));
  }
  if (status.maintenance === true) {
    setText('updatingTitle', 'Server maintenance');
    setText('updatingDetail', status.maintenance_text || 'Try again shortly.');
    setPane('updating');
  }
}

export async function refreshLauncherStatus() {
  if (!hasMethod(backend, 'GetLauncherStatus')) {
    // Builds without the status service still show their own version.
    try {
      const version = await callBackend(backend, 'Version');
      if (version) setVersionLabels(version);
    } catch (err) {
      // Keep the placeholders.
    }
    return;
  }
  try {
    applyLauncherStatus(await callBackend(backend, 'GetLauncherStatus'));
  } catch (err) {
    // The next refresh tries again.
  }
}

export async function updateNewsBadge() {
  if (!byId('newsBadge')) return;
  try {
    const news = await callBackend(backend, 'GetNews');
    setNewsBadge(Array.isArray(news) ? news.length : 0);
  } catch (err) {
    setNewsBadge(0);
  }
}
