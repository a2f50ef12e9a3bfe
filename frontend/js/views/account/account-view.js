// The account view: profile, password change, two-factor state, the linked
// Discord account and the list of active sessions with revoke and "Revoke
// all". It keeps no state beyond the page and reloads on every visit.
//
// loadAccountView(backend, hooks) is the view's loader; hooks:
//   returnToSignIn()   ends the local session and shows the sign-in pane
//                      (after "Revoke all")
//   openTwoFactor(step) opens the two-factor dialog ("enroll", "codes",
//                      "disable"); reloads the view when it is done
// Every text from the backend goes into the page as text.
import { byId, el, localTime, messageOf, setText, show } from '../../dom.js';

const TEXT = {
  loadFailed: "Couldn't load active sessions.",
  accountFailed: "Couldn't load your account.",
  noSessions: 'No active sessions found.',
  mismatch: 'New passwords do not match.',
  tooShort: 'New password must be at least 12 characters.',
  changed: 'Password changed.',
  revokeAll: 'Revoke every currently active launcher token and web browser session, including this launcher?',
};
const MIN_PASSWORD = 12;
const PROFILE_PAGES = { username: '/user/profile#username', discord: '/user/profile#discord' };

let backend = null;
let hooks = {};
let wired = false;

// ---- pure helpers (exported for the tests) ----

function parseTime(text) {
  if (typeof text !== 'string' || text === '') return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}

function count(n, unit) {
  return `${n} ${unit}${n === 1 ? '' : 's'} ago`;
}

// "active now", "5 minutes ago", "1 hour ago", "3 days ago", or
// "unknown time" for a missing or unreadable time.
export function relativeTime(text, nowMs = Date.now()) {
  const at = parseTime(text);
  if (at === null) return 'unknown time';
  const seconds = Math.max(0, Math.round((nowMs - at) / 1000));
  if (seconds < 60) return 'active now';
  if (seconds < 3600) return count(Math.floor(seconds / 60), 'minute');
  if (seconds < 86400) return count(Math.floor(seconds / 3600), 'hour');
  return count(Math.floor(seconds / 86400), 'day');
}

// Year-month-day of a time, in UTC; '' when unreadable.
export function utcDate(text) {
  const at = parseTime(text);
  return at === null ? '' : new Date(at).toISOString().slice(0, 10);
}

function launcherTitle(s) {
  if (s.current === true) return 'This launcher';
  const name = typeof s.name === 'string' ? s.name : '';
  if (name.startsWith('launcher-pair-')) return 'Morvi launcher · Browser sign-in';
  if (name.startsWith('launcher-refresh-')) return 'Morvi launcher · Refreshed sign-in';
  return 'Morvi launcher · Password sign-in';
}

function exactTime(text) {
  return parseTime(text) === null ? '' : localTime(text);
}

// The rows of the session list: current first, then newest activity first.
export function sessionRows(sessions, nowMs = Date.now()) {
  const s = sessions && typeof sessions === 'object' ? sessions : {};
  const rows = [];
  for (const l of Array.isArray(s.launcher_sessions) ? s.launcher_sessions : []) {
    if (!l || typeof l !== 'object') continue;
    const current = l.current === true;
    const activity = l.last_used_at || l.created_at || '';
    const parts = [];
    if (l.ip_address) parts.push(String(l.ip_address));
    if (current) {
      parts.push('active now');
    } else {
      parts.push(`${l.last_used_at ? 'Last used' : 'Created'} ${relativeTime(activity, nowMs)}`);
      if (parseTime(l.expires_at) !== null) {
        parts.push(`Expires ${new Date(parseTime(l.expires_at)).toLocaleDateString()}`);
      }
    }
    rows.push({
      kind: 'launcher', handle: String(l.handle ?? ''), title: launcherTitle(l),
      detail: parts.join(' · '), current, activity, exact: exactTime(activity),
    });
  }
  for (const b of Array.isArray(s.browser_sessions) ? s.browser_sessions : []) {
    if (!b || typeof b !== 'object') continue;
    const activity = b.last_active_at || '';
    const parts = [];
    if (b.ip_address) parts.push(String(b.ip_address));
    parts.push(`Last active ${relativeTime(activity, nowMs)}`);
    rows.push({
      kind: 'browser', handle: String(b.handle ?? ''),
      title: `Web dashboard · ${b.browser || 'Unknown browser'} · ${b.platform || 'Unknown OS'}`,
      detail: parts.join(' · '), current: false, activity, exact: exactTime(activity),
    });
  }
  const at = (r) => parseTime(r.activity) ?? -Infinity;
  return rows.sort((a, b) => (b.current - a.current) || (at(b) - at(a)));
}

// The local check of a new password; '' when it may be sent.
export function passwordProblem(next, confirmation) {
  if (next !== confirmation) return TEXT.mismatch;
  if (next.length < MIN_PASSWORD) return TEXT.tooShort;
  return '';
}

// ---- the session list ----

function sessionRow(row) {
  const info = el('div', { className: 'acc-session-info' },
    el('div', { className: 'acc-session-title', text: row.title }),
    el('div', { className: 'acc-session-detail', text: row.detail }));
  const node = el('div', { className: 'acc-session', dataset: { kind: row.kind } }, info);
  if (row.exact) node.title = row.exact;
  if (row.current) {
    node.append(el('span', { className: 'pill ok', text: 'Current' }));
  } else {
    const btn = el('button', {
      className: 'btn btn-sm btn-danger', text: 'Revoke',
      attrs: { type: 'button', 'aria-label': `Revoke ${row.title}` },
    });
    btn.addEventListener('click', () => revoke(row, btn));
    node.append(btn);
  }
  return node;
}

async function loadSessions() {
  const list = byId('accSessionList');
  if (!list) return;
  let sessions;
  try {
    sessions = await backend.GetAccountSessions();
  } catch (err) {
    const retry = el('button', { className: 'btn btn-sm', text: 'Retry', attrs: { type: 'button' } });
    retry.addEventListener('click', () => {
      retry.textContent = 'Loading…';
      retry.disabled = true;
      loadSessions();
    });
    list.replaceChildren(el('div', { className: 'acc-session-status', text: TEXT.loadFailed }, ' ', retry));
    return;
  }
  const rows = sessionRows(sessions || {});
  if (rows.length === 0) {
    list.replaceChildren(el('div', { className: 'acc-session-status', text: TEXT.noSessions }));
    return;
  }
  list.replaceChildren(...rows.map(sessionRow));
}

async function revoke(row, btn) {
  const title = row.title || 'this session';
  if (!window.confirm(`Revoke ${title}? That device will need to sign in again.`)) return;
  btn.disabled = true;
  btn.textContent = 'Revoking…';
  try {
    await backend.RevokeAccountSession(row.kind, row.handle);
  } catch (err) {
    window.alert(`Revoke failed: ${messageOf(err)}`);
    btn.disabled = false;
    btn.textContent = 'Revoke';
    return;
  }
  await loadSessions();
}

async function revokeAll() {
  const btn = byId('accRevokeAllBtn');
  if (!window.confirm(TEXT.revokeAll)) return;
  const label = btn.textContent;
  btn.disabled = true;
  btn.textContent = 'Revoking…';
  try {
    await backend.LogoutAll();
  } catch (err) {
    window.alert(`Revoke failed: ${messageOf(err)}`);
    btn.disabled = false;
    btn.textContent = label;
    return;
  }
  btn.disabled = false;
  btn.textContent = label;
  await hooks.returnToSignIn?.();
}

async function changePassword() {
  const current = byId('accCurrentPassword');
  const next = byId('accNewPassword');
  const confirmation = byId('accConfirmPassword');
  const problem = passwordProblem(next.value, confirmation.value);
  if (problem) {
    window.alert(problem);
    return;
  }
  const btn = byId('accChangePasswordBtn');
  const label = btn.textContent;
  btn.disabled = true;
  btn.textContent = 'Changing…';
  try {
    const message = await backend.ChangePassword(current.value, next.value, confirmation.value);
    window.alert((typeof message === 'string' && message) || TEXT.changed);
    current.value = '';
    next.value = '';
    confirmation.value = '';
    loadSessions();
  } catch (err) {
    window.alert(`Password change failed: ${messageOf(err)}`);
  } finally {
    btn.disabled = false;
    btn.textContent = label;
  }
}

// ---- the profile ----

// Without the account, what the page already shows of the signed-in user
// stays, and the card says that the account could not be read.
function showProfileFailure(err) {
  const status = byId('accProfileStatus');
  if (!status) return;
  const retry = el('button', { className: 'btn btn-sm', text: 'Retry', attrs: { type: 'button' } });
  retry.addEventListener('click', () => {
    retry.textContent = 'Loading…';
    retry.disabled = true;
    loadAccountView(backend, hooks);
  });
  const why = messageOf(err);
  status.replaceChildren(el('span', { text: why ? `${TEXT.accountFailed} ${why}` : TEXT.accountFailed }), ' ', retry);
  show(status, true);
}

function showProfile(account, fallback) {
  const status = byId('accProfileStatus');
  if (status && account) {
    status.replaceChildren();
    show(status, false);
  }
  // Without the account, what the page shows of the signed-in user stays
  // unless the stored session names it.
  const name = (account && account.name) || fallback.name;
  if (name || account) setText('accUsername', name || '—');
  const address = (account && account.email) || fallback.email;
  const email = byId('accEmail');
  if (email && (address || account)) email.value = address || '';
  if (!account) return;
  const on = account.two_factor_enabled === true;
  setText('acc2faStatus', on ? 'Enabled' : 'Disabled');
  byId('acc2faStatus')?.classList.toggle('ok', on);
  show(byId('acc2faEnableBtn'), !on);
  show(byId('acc2faDisableBtn'), on);
  show(byId('acc2faCodesBtn'), on);
  setText('acc2faHint', on ? 'Your 2FA is active.' : 'Enroll first to see codes');
  setText('accJoined', utcDate(account.created_at) || '—');
  const discord = byId('accDiscord');
  const link = account.discord && typeof account.discord === 'object' ? account.discord : null;
  if (discord) {
    if (link) discord.replaceChildren('@', el('b', { text: String(link.username ?? '') }));
    else discord.replaceChildren('Not linked');
  }
  setText('accDiscordBtn', link ? 'Manage on web' : 'Link on web');
}

function openProfilePage(target) {
  Promise.resolve()
    .then(() => backend.OpenWithHandoff(target))
    .catch(() => {});
}

function wire() {
  if (wired) return;
  wired = true;
  byId('accChangePasswordBtn')?.addEventListener('click', changePassword);
  byId('accRevokeAllBtn')?.addEventListener('click', revokeAll);
  byId('accUsernameChangeBtn')?.addEventListener('click', () => openProfilePage(PROFILE_PAGES.username));
  byId('accDiscordBtn')?.addEventListener('click', () => openProfilePage(PROFILE_PAGES.discord));
  byId('acc2faEnableBtn')?.addEventListener('click', () => hooks.openTwoFactor?.('enroll'));
  byId('acc2faCodesBtn')?.addEventListener('click', () => hooks.openTwoFactor?.('codes'));
  byId('acc2faDisableBtn')?.addEventListener('click', () => hooks.openTwoFactor?.('disable'));
}

export async function loadAccountView(backendArg, hooksArg = {}) {
  backend = backendArg;
  hooks = hooksArg;
  wire();
  let account = null;
  let accountError = null;
  try {
    account = await backend.GetAccount();
  } catch (err) {
    account = null;
    accountError = err;
  }
  const fallback = { name: '', email: '' };
  let stored = null;
  try {
    stored = await backend.RevalidateStoredToken();
  } catch (err) {
    stored = null;
  }
  if (stored && stored.success && stored.user) {
    fallback.name = stored.user.name || '';
    fallback.email = stored.user.email || '';
  } else {
    // A refused token has already ended the session together with its user,
    // and "auth:required" takes the page back to the sign-in pane; without
    // an answer the session stands and the remembered name stands in.
    // The remembered sign-in name is an e-mail address: it stands in for
    // neither the name nor the address.
    if (document.body.dataset.pane !== 'dashboard') return;
  }
  if (!account) showProfileFailure(accountError);
  showProfile(account, fallback);
  await loadSessions();
}
