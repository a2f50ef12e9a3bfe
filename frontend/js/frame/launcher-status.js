// The launcher status (version labels, message of the day, maintenance,
// client size, Android link) and the news badge.
import { callBackend, hasMethod } from '../backend.js';
import { byId, setText } from '../dom.js';
import { setNewsBadge } from './sidebar.js';
import { renderAndroidQR } from '../views/home/home.js';
import { setAndroidUrl } from './controls.js';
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

// The status's texts, in whatever of the page is in it.
function showStatusTexts(status) {
  if (status.version) setVersionLabels(status.version);
  if (status.motd) {
    setText('homeMotd', status.motd);
    setText('motdBody', status.motd);
    setText('motdDate', new Date().toISOString().slice(0, 10));
  }
  const meta = byId('playMeta');
  if (status.client_version && meta) {
    let text = `Client v${status.client_version}`;
    if (status.client_size) text += ` · ${(status.client_size / 1048576).toFixed(1)} MB`;
    meta.textContent = `${text} · ready`;
  }
  if (status.android_url) {
    setAndroidUrl(status.android_url);
    renderAndroidQR(status.android_url);
  }
}

let lastStatus = null;

export function applyLauncherStatus(status) {
  if (!status) return;
  lastStatus = status;
  if (status.motd) {
    if (lastMotd !== null && lastMotd !== status.motd) toast('Morvi update', status.motd);
    lastMotd = status.motd;
  }
  if (status.maintenance === true && !lastMaintenance) {
    toast('Morvi is entering maintenance', status.maintenance_text || 'The server is going down shortly.');
  }
  lastMaintenance = status.maintenance === true;
  showStatusTexts(status);
  if (status.maintenance === true) {
    setText('updatingTitle', 'Server maintenance');
    setText('updatingDetail', status.maintenance_text || 'Try again shortly.');
    setPane('updating');
  }
}

// Shows the last status again, in views that joined the page since.
export function redrawLauncherStatus() {
  if (lastStatus) showStatusTexts(lastStatus);
}

// Asks for the launcher status: { status } from the status service, or
// { version } in builds without it; null when neither answers.
export async function fetchLauncherStatus() {
  try {
    if (hasMethod(backend, 'GetLauncherStatus')) {
      return { status: await callBackend(backend, 'GetLauncherStatus') };
    }
    // Builds without the status service still show their own version.
    return { version: await callBackend(backend, 'Version') };
  } catch (err) {
    return null;
  }
}

// Shows the launcher status (or an answer asked for earlier); a failure
// keeps what the page shows and the next refresh tries again.
export async function refreshLauncherStatus(answer = fetchLauncherStatus()) {
  const got = await answer;
  if (!got) return;
  if (got.status) applyLauncherStatus(got.status);
  else if (got.version) setVersionLabels(got.version);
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
