// The launcher update check at start, shown on the updating pane.
import { callBackend } from '../backend.js';
import { byId, setText } from '../dom.js';
import { backend } from './context.js';
import { setPane } from './panes.js';

export const SITE_HOST = 'morvi.gg';

// Ends on the sign-in pane, or stays on the updating pane during maintenance.
// `asked` is the answer of a check already asked for; without it the check
// is asked for here.
export async function checkLauncherUpdateAtStart(asked = null) {
  setText('updatingTitle', 'Checking for updates…');
  setText('updatingDetail', `Contacting ${SITE_HOST}`);
  let status;
  try {
    status = await (asked ?? callBackend(backend, 'CheckForUpdate'));
  } catch (err) {
    console.warn('[update] check failed — continuing with current version', err);
    setPane('login');
    return;
  }
  if (status && status.maintenance === true) {
    setText('updatingTitle', 'Server maintenance');
    setText('updatingDetail', status.maintenance_message || 'Try again shortly.');
    return;
  }
  if (status && status.needs_update === true) {
    setText('updatingTitle', 'Updating launcher…');
    setText('updatingDetail', `v${status.current_version} → v${status.server_version}`);
    try {
      await callBackend(backend, 'PerformSelfUpdate');
    } catch (err) {
      console.error('[update] self-update failed', err);
      setText('updatingTitle', 'Update failed');
      setText('updatingDetail', 'Continuing with current version…');
      await new Promise((resolve) => setTimeout(resolve, 1500));
    }
  }
  setPane('login');
}

// "update:progress" from the launcher.
export function applyUpdateProgress(payload) {
  if (!payload || typeof payload !== 'object') return;
  if (typeof payload.title === 'string' && payload.title !== '') setText('updatingTitle', payload.title);
  if (typeof payload.detail === 'string' && payload.detail !== '') {
    setText('updatingDetail', payload.detail);
  }
  if (typeof payload.pct === 'number' && Number.isFinite(payload.pct)) {
    const fill = byId('updatingBarFill');
    if (fill) fill.style.width = `${Math.min(100, Math.max(0, payload.pct))}%`;
    setText('updatingPct', `${Math.round(payload.pct)}%`);
  }
}
