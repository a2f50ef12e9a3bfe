// The admin view: the server's state every 5 s while shown, and the staff
// statistics, each reloaded by "Refresh". Every value is shown as text.
import { callBackend } from '../../backend.js';
import { freshnessText, statsTexts, uptimeText } from './format.js';

export const REFRESH_MS = 5000;

export class AdminView {
  constructor(section, backend) {
    this.section = section;
    this.backend = backend;
    this.q = (id) => section.querySelector(`#${id}`);
    this.q('admin-refresh')?.addEventListener('click', () => this.refresh());
  }

  set(id, text) {
    const node = this.q(id);
    if (node) node.textContent = text;
  }

  async loadState() {
    let state = null;
    try {
      state = await callBackend(this.backend, 'GetServerState');
    } catch {
      state = null;
    }
    const up = !!(state && state.game_server_up);
    this.set('admin-status', up ? 'Online' : 'Offline');
    this.q('admin-status')?.classList.toggle('good', up);
    this.set('admin-players', up ? String(state.online_players ?? 0) : '—');
    this.set('admin-uptime', up ? uptimeText(state.game_uptime_s) : '—');
    this.set('admin-fresh', freshnessText(state && state.fetched_at));
  }

  async loadStats() {
    let stats;
    try {
      stats = await callBackend(this.backend, 'GetAdminStats');
    } catch {
      return;
    }
    const t = statsTexts(stats);
    this.q('admin-versions-card')?.classList.toggle('hide', !t.versions);
    if (t.versions) {
      this.set('admin-versions', t.versions);
      this.set('admin-versions-note', t.versionsNote);
    }
    this.set('admin-trust', t.trust);
    this.set('admin-trust-note', t.trustNote);
    this.set('admin-logs', t.logs);
    this.set('admin-logs-note', t.logsNote);
    this.set('admin-perms', t.perms);
  }

  refresh() {
    return Promise.all([this.loadState(), this.loadStats()]);
  }
}

export default function load(backend, life) {
  const section = document.querySelector('section.view[data-view="admin"]');
  if (!section) return null;
  const view = new AdminView(section, backend);
  view.refresh();
  life.every(REFRESH_MS, () => view.loadState());
  life.on('shown', () => view.refresh());
  return view;
}
