// The server view: the players online every 5 s while shown, with kick and
// ban for the staff allowed them, the maintenance switch and the message of
// the day. Names, ranks and messages from the backend are shown as text.
import { callBackend } from '../../backend.js';
import { el, messageOf } from '../../dom.js';
import { BAN_HOURS_ERROR, parseBanHours, positionText, rankStyle } from '../admin/format.js';

export const REFRESH_MS = 5000;
export const RELOAD_AFTER_MS = 800;
const KICK_PERMISSION = 'game.command.kick';
const BAN_PERMISSION = 'game.moderation.punish';
const LIVE_PERMISSION = 'game.live-sync';

function userHasPermission(name) {
  return typeof window.morviUserHasPermission === 'function' && window.morviUserHasPermission(name);
}

export class ServerView {
  // options: hasPermission(p), dialogs { confirm, prompt, alert }, later(fn, ms)
  constructor(section, backend, options = {}) {
    this.section = section;
    this.backend = backend;
    this.hasPermission = options.hasPermission || userHasPermission;
    this.dialogs = options.dialogs || window;
    this.later = options.later || ((fn, ms) => setTimeout(fn, ms));
    this.q = (id) => section.querySelector(`#${id}`);
    this.q('server-maintenance')?.addEventListener('change', (e) => this.toggleMaintenance(e.target));
    this.q('server-motd')?.addEventListener('click', (e) => this.broadcast(e.currentTarget));
  }

  applyGates() {
    const live = this.hasPermission(LIVE_PERMISSION);
    this.q('server-live')?.classList.toggle('hide', !live);
  }

  async loadMaintenance() {
    const box = this.q('server-maintenance');
    if (!box) return;
    try {
      const status = await callBackend(this.backend, 'GetLauncherStatus');
      box.checked = !!(status && status.maintenance === true);
    } catch {
      // The switch keeps what it shows.
    }
  }

  async loadPlayers() {
    let players;
    try {
      players = await callBackend(this.backend, 'GetLivePlayers');
    } catch {
      players = [];
    }
    if (!Array.isArray(players)) players = [];
    this.render(players);
  }

  render(players) {
    const heading = this.q('server-count');
    if (heading) heading.textContent = `${players.length} online`;
    const body = this.q('server-players');
    if (!body) return;
    if (!players.length) {
      body.replaceChildren(el('div', { className: 'server-empty', text: 'No players online, or server is offline.' }));
      return;
    }
    const kick = this.hasPermission(KICK_PERMISSION);
    const ban = this.hasPermission(BAN_PERMISSION);
    body.replaceChildren(...players.map((p) => {
      const name = String(p.username ?? '');
      const style = rankStyle(p.rank);
      const row = el('div', { className: 'server-row', dataset: { player: name } },
        el('span', { className: 'server-name', text: name }),
        el('span', { className: `pill${style ? ` ${style}` : ''}`, text: String(p.rank ?? '') }),
        el('span', { className: 'server-pos', text: positionText(p) }),
        el('span', { className: 'server-combat', text: String(p.combat_level ?? '') }),
        el('span', { className: 'server-dash', text: '—' }));
      const actions = el('span', { className: 'server-actions' });
      if (kick) {
        const b = el('button', { className: 'btn btn-sm', text: 'Kick', attrs: { type: 'button' } });
        b.addEventListener('click', () => this.kick(name, b));
        actions.append(b);
      }
      if (ban) {
        const b = el('button', { className: 'btn btn-sm btn-danger', text: 'Ban', attrs: { type: 'button' } });
        b.addEventListener('click', () => this.ban(name, b));
        actions.append(b);
      }
      row.append(actions);
      return row;
    }));
  }

  async kick(name, button) {
    if (!this.dialogs.confirm(`Kick ${name} from the game?`)) return;
    button.disabled = true;
    button.textContent = '…';
    try {
      await callBackend(this.backend, 'KickPlayer', name);
      button.textContent = 'Kicked';
      this.later(() => this.loadPlayers(), RELOAD_AFTER_MS);
    } catch (err) {
      button.disabled = false;
      button.textContent = 'Kick';
      this.dialogs.alert(`Kick failed: ${messageOf(err)}`);
    }
  }

  async ban(name, button) {
    const typed = this.dialogs.prompt(`Ban ${name} for how many hours? (blank = permanent)`, '24');
    if (typed === null) return;
    const hours = parseBanHours(typed);
    if (hours === null) {
      this.dialogs.alert(BAN_HOURS_ERROR);
      return;
    }
    const reasonTyped = this.dialogs.prompt('Reason (shown on appeal):');
    if (reasonTyped === null) return;
    const reason = reasonTyped.trim() || 'Staff action via Server tab';
    const question = hours === 0 ? `Ban ${name} PERMANENTLY?` : `Ban ${name} for ${hours} hours?`;
    if (!this.dialogs.confirm(question)) return;
    button.disabled = true;
    button.textContent = '…';
    try {
      await callBackend(this.backend, 'BanPlayer', name, reason, hours);
      button.textContent = 'Banned';
      this.later(() => this.loadPlayers(), RELOAD_AFTER_MS);
    } catch (err) {
      button.disabled = false;
      button.textContent = 'Ban';
      this.dialogs.alert(`Ban failed: ${messageOf(err)}`);
    }
  }

  async toggleMaintenance(box) {
    const on = box.checked;
    let message = '';
    if (on) {
      const typed = this.dialogs.prompt('Maintenance message (shown on every launcher):');
      if (typed === null) {
        box.checked = false;
        return;
      }
      message = typed;
    }
    try {
      await callBackend(this.backend, 'SetMaintenance', on, message);
    } catch (err) {
      this.dialogs.alert(`Maintenance toggle failed: ${messageOf(err)}`);
      box.checked = !on;
    }
  }

  async broadcast(button) {
    const message = this.dialogs.prompt('New MOTD (broadcast to every launcher Home tab):');
    if (message === null || !message.trim()) return;
    const label = button.textContent;
    button.disabled = true;
    button.textContent = 'Broadcasting…';
    try {
      await callBackend(this.backend, 'BroadcastMOTD', message);
      this.dialogs.alert('MOTD updated. Every launcher picks it up on its next /api/launcher poll (within 30s).');
    } catch (err) {
      this.dialogs.alert(`Broadcast failed: ${messageOf(err)}`);
    } finally {
      button.disabled = false;
      button.textContent = label;
    }
  }
}

export default function load(backend, life) {
  const section = document.querySelector('section.view[data-view="server"]');
  if (!section) return null;
  const view = new ServerView(section, backend);
  view.applyGates();
  view.loadMaintenance();
  view.loadPlayers();
  life.every(REFRESH_MS, () => view.loadPlayers());
  life.on('shown', () => {
    view.applyGates();
    view.loadMaintenance();
    view.loadPlayers();
  });
  return view;
}
