// What the admin and server views show of the backend's records, as text.

// 90061 s → "1d 1h", 3700 s → "1h 1m", 59 s → "0m"; "—" for none.
export function uptimeText(seconds) {
  const s = Number(seconds);
  if (!Number.isFinite(s) || s <= 0) return '—';
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  if (days > 0) return `${days}d ${hours}h`;
  if (hours > 0) return `${hours}h ${minutes}m`;
  return `${minutes}m`;
}

export function freshnessText(fetchedAt) {
  const t = fetchedAt ? new Date(fetchedAt) : null;
  if (!t || Number.isNaN(t.getTime())) return 'Refreshed —';
  return `Refreshed ${t.toISOString().slice(11, 19)} UTC`;
}

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

// The statistics cards' texts; `versions` is null when no version is known.
export function statsTexts(stats) {
  const s = stats || {};
  const v = s.versions || {};
  const num = (x) => (Number.isFinite(Number(x)) ? Number(x) : 0);
  const any = v.client || v.android || v.launcher_next;
  return {
    versions: any ? `v${v.client || '?'} · v${v.android || '?'} · v${v.launcher_next || '?'}` : null,
    versionsNote: 'Client · Android · Launcher-next — MySQL-backed.',
    trust: `${num(s.open_appeals)} open appeal${num(s.open_appeals) === 1 ? '' : 's'}`,
    trustNote: `${plural(num(s.active_bans), 'active ban')} · login failures, fingerprints.`,
    logs: `${num(s.client_logs_today)} today`,
    logsNote: `${plural(num(s.diagnostic_bundles), 'support bundle')} this week.`,
    perms: `${num(s.permissions_count)} perms · ${num(s.roles_count)} roles`,
  };
}

export const BAN_HOURS_ERROR = 'Enter a number of hours (1–8760) or leave blank for permanent.';

// The hours typed at the ban prompt: 0 for blank (permanent), a whole
// number 1..8760, or null for anything else ("1.5", "24abc", "-3").
export function parseBanHours(text) {
  const t = String(text ?? '').trim();
  if (t === '') return 0;
  if (!/^[0-9]+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 && n <= 8760 ? n : null;
}

const WARN_RANKS = ['server-admin', 'game-manager', 'game-admin', 'player-admin'];
const GOOD_RANKS = ['moderator', 'helper'];

export function rankStyle(rank) {
  if (WARN_RANKS.includes(rank)) return 'warn';
  if (GOOD_RANKS.includes(rank)) return 'good';
  return '';
}

export function positionText(p) {
  let text = `${p.x}, ${p.y}`;
  if (Number(p.height)) text += ` · h${p.height}`;
  return text;
}
