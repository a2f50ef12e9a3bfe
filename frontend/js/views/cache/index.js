// The cache hub: the repack panel, the active cache source, the record
// counts of each kind, the staging history with its one-file revert, and
// links to the editors. Everything the backend supplies is shown as text.
import { callBackend } from '../../backend.js';
import { el, messageOf, svg } from '../../dom.js';
import { mountRepackPanel } from '../../cache-repack.js';

export const HISTORY_PAGE = 30;
const SHOWN_PATHS = 3;

export const TEXT = Object.freeze({
  mock: 'Desktop backend not available (mock mode)',
  loadingList: 'Loading recent commits…',
  loadingSummary: 'Loading workspace activity…',
  noCommitsSummary: 'No commits yet — make an edit in any editor to start the history.',
  noCommits: 'Workspace is clean — no edits in the cache repo yet.',
  older: 'Load older commits',
  retryOlder: 'Retry older commits',
});

// The counts of the tiles and the breakdown, by the record's field.
const COUNTS = [
  ['items', 'item_count'],
  ['npcs', 'npc_count'],
  ['locs', 'loc_count'],
  ['seqs', 'seq_count'],
  ['sprites', 'sprite_count'],
  ['interfaces', 'interface_count'],
];
// What a count read shows while it runs and after it failed: all but the
// interfaces.
const LOADING_COUNTS = ['items', 'npcs', 'locs', 'seqs', 'sprites'];

export function countText(value) {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value.toLocaleString() : '—';
}

// How long ago `when` was, in whole seconds, minutes, hours or days.
export function ageText(when, now = Date.now()) {
  if (!when) return '';
  const at = Date.parse(when);
  if (Number.isNaN(at)) return String(when);
  const s = Math.max(0, Math.floor((now - at) / 1000));
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}

// The entries of an older page that are not loaded yet, in their order.
export function joinPages(loaded, page) {
  const seen = new Set(loaded.map((e) => e.sha));
  const out = [...loaded];
  for (const e of page) {
    if (seen.has(e.sha)) continue;
    seen.add(e.sha);
    out.push(e);
  }
  return out;
}

const paths = (entry) => (Array.isArray(entry.files) ? entry.files : []);
// The number of paths the commit touched: `file_count` when it is a whole
// number, else the paths listed.
const fileCount = (entry) => (Number.isInteger(entry.file_count) ? entry.file_count : paths(entry).length);
const subjectOf = (entry) => String(entry.subject ?? '');

// Whether a commit offers "Revert": the backend says it can, it is not the
// initial import, its path list is whole and it touched exactly one path.
export function canRevert(entry) {
  const listed = paths(entry).length;
  return entry.revertable === true
    && !subjectOf(entry).startsWith('initial:')
    && entry.files_truncated !== true
    && !(fileCount(entry) > listed)
    && fileCount(entry) === 1 && listed === 1;
}

// The kind of a commit by its subject: its colour and its drawing.
export function commitKind(subject) {
  if (subject.startsWith('revert')) return 'revert';
  if (subject.startsWith('replace sprite')) return 'sprite';
  if (subject.startsWith('initial:')) return 'initial';
  return 'edit';
}

const ICONS = {
  revert: ['M9 14 4 9l5-5', 'M4 9h11a5 5 0 0 1 0 10h-3'],
  initial: ['m12 3 2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1-4.4-4.3 6.1-.9z'],
  edit: ['M4 20h4L19 9l-4-4L4 16z', 'm13.5 6.5 4 4'],
};

function icon(kind) {
  const d = ICONS[kind === 'sprite' ? 'edit' : kind];
  return svg('svg', { viewBox: '0 0 24 24', class: 'cache-commit-icon', 'aria-hidden': 'true' },
    ...d.map((p) => svg('path', { d: p })));
}

export class CacheView {
  // options: native (whether the desktop backend is there), dialogs
  // { confirm }, later(fn, ms), onEvent(name, cb), now() for the ages.
  constructor(section, backend, options = {}) {
    this.section = section;
    this.backend = backend;
    this.native = options.native !== false;
    this.dialogs = options.dialogs || window;
    this.later = options.later || ((fn, ms) => setTimeout(fn, ms));
    this.now = options.now || (() => Date.now());
    this.onEvent = options.onEvent;
    this.q = (id) => section.querySelector(`#${id}`);
    this.entries = [];
    this.cursor = '';
    this.hasMore = false;
    this.head = '';
    this.q('cache-refresh')?.addEventListener('click', () => this.refreshAll());
    this.q('cache-rescan')?.addEventListener('click', () => this.rescan());
    section.querySelectorAll('[data-open]').forEach((b) => b.addEventListener('click', () => {
      document.querySelector(`.sidebar [data-view="${b.dataset.open}"]`)?.click();
    }));
  }

  set(id, text) {
    const node = this.q(id);
    if (node) node.textContent = text;
  }

  // The repack panel first; then, with the desktop backend, the source, the
  // counts and the history's first page, one after another.
  async open(life) {
    const slot = this.q('cache-repack');
    if (slot) this.panel = mountRepackPanel(slot, this.backend, life, { onEvent: this.onEvent });
    if (!this.native) {
      this.set('cache-source-pill', TEXT.mock);
      return;
    }
    await this.loadSource();
    await this.loadCounts();
    await this.loadHistory();
  }

  async refreshAll() {
    const button = this.q('cache-refresh');
    if (button) button.disabled = true;
    try {
      await this.loadSource();
      await this.loadCounts();
    } finally {
      if (button) button.disabled = false;
    }
  }

  async rescan() {
    const button = this.q('cache-rescan');
    if (button) button.disabled = true;
    try {
      await this.loadCounts();
    } finally {
      if (button) button.disabled = false;
    }
  }

  async loadSource() {
    let source;
    try {
      source = await callBackend(this.backend, 'CacheGetActiveSource');
    } catch {
      return;
    }
    const pill = this.q('cache-source-pill');
    if (pill) {
      pill.textContent = `${source?.name ?? ''} · APK + JAR`;
      pill.classList.add('good');
    }
    this.set('cache-source-url', source?.url || '');
    this.set('cache-tile-source', 'HARN live CDN');
    this.set('cache-tile-workspace', 'Scoped staging');
  }

  async loadCounts() {
    for (const kind of LOADING_COUNTS) this.set(`cache-tile-${kind}`, '…');
    let stats;
    try {
      stats = await callBackend(this.backend, 'CacheGetStats');
    } catch {
      for (const kind of LOADING_COUNTS) this.set(`cache-tile-${kind}`, '?');
      return;
    }
    for (const [kind, field] of COUNTS) {
      const text = countText(stats?.[field]);
      this.set(`cache-tile-${kind}`, text);
      this.set(`cache-count-${kind}`, text);
    }
  }

  applyPage(log) {
    this.cursor = typeof log?.next_cursor === 'string' ? log.next_cursor : '';
    this.hasMore = log?.has_more === true;
    if (log?.head) this.head = log.head;
  }

  async loadHistory() {
    const list = this.q('cache-history');
    list?.replaceChildren(el('div', { className: 'card-note', text: TEXT.loadingList }));
    this.set('cache-history-summary', TEXT.loadingSummary);
    let log;
    try {
      log = await callBackend(this.backend, 'CacheGetVcsLog', '', HISTORY_PAGE, '');
    } catch (err) {
      list?.replaceChildren(el('div', { className: 'card-note err', text: `Couldn't load log: ${messageOf(err)}` }));
      return;
    }
    this.entries = Array.isArray(log?.entries) ? log.entries : [];
    this.applyPage(log);
    this.drawHistory();
  }

  async loadOlder() {
    if (!this.hasMore || !this.cursor) return;
    const button = this.q('cache-older');
    if (button) {
      button.disabled = true;
      button.textContent = 'Loading…';
    }
    let log;
    try {
      log = await callBackend(this.backend, 'CacheGetVcsLog', '', HISTORY_PAGE, this.cursor);
    } catch (err) {
      const summary = this.q('cache-history-summary');
      summary?.replaceChildren(el('span', { className: 'err', text: `Couldn't load log: ${messageOf(err)}` }));
      if (button) {
        button.disabled = false;
        button.textContent = TEXT.retryOlder;
      }
      return;
    }
    this.entries = joinPages(this.entries, Array.isArray(log?.entries) ? log.entries : []);
    this.applyPage(log);
    this.drawHistory();
  }

  summaryText() {
    if (this.entries.length === 0) return TEXT.noCommitsSummary;
    const newest = this.entries[0];
    const head = this.head ? this.head.slice(0, 8) : '?';
    return `${this.entries.length}${this.hasMore ? ' loaded commits' : ' recent commits'} · HEAD ${head}`
      + ` · last edit ${ageText(newest.when, this.now())} by ${newest.author_name ?? ''}`;
  }

  drawHistory() {
    this.set('cache-history-summary', this.summaryText());
    const list = this.q('cache-history');
    if (!list) return;
    if (this.entries.length === 0) {
      list.replaceChildren(el('div', { className: 'card-note', text: TEXT.noCommits }));
      return;
    }
    const rows = this.entries.map((entry) => this.row(entry));
    if (this.hasMore && this.cursor) {
      const older = el('button', { className: 'btn btn-sm', text: TEXT.older, attrs: { type: 'button', id: 'cache-older' } });
      older.addEventListener('click', () => this.loadOlder());
      rows.push(older);
    }
    list.replaceChildren(...rows);
  }

  row(entry) {
    const subject = subjectOf(entry);
    const kind = commitKind(subject);
    const files = paths(entry);
    const extra = fileCount(entry) - Math.min(files.length, SHOWN_PATHS);
    let pathText = files.slice(0, SHOWN_PATHS).join(', ');
    if (extra > 0) pathText += ` +${extra} more`;
    const meta = [entry.author_name ?? '', ageText(entry.when, this.now()), entry.short_sha ?? '']
      .map(String).join(' · ');
    const row = el('div', { className: `cache-commit ${kind}` }, icon(kind),
      el('div', { className: 'cache-commit-body' },
        el('div', { className: 'cache-commit-subject', text: subject }),
        el('div', { className: 'card-note', text: meta }),
        el('div', { className: 'card-note cache-commit-paths', text: pathText })));
    if (canRevert(entry)) {
      const button = el('button', { className: 'btn btn-sm cache-revert', text: 'Revert', attrs: { type: 'button' } });
      button.addEventListener('click', () => this.revert(entry, files[0], button));
      row.append(button);
    }
    return row;
  }

  async revert(entry, path, button) {
    if (!this.dialogs.confirm(`Revert ${path} to its state before this edit?`)) return;
    button.disabled = true;
    button.textContent = 'Reverting…';
    const settle = (text, tip) => {
      button.textContent = text;
      button.title = tip;
      this.later(() => {
        button.textContent = 'Revert';
        button.disabled = false;
      }, 2000);
    };
    let result;
    try {
      result = await callBackend(this.backend, 'CacheRevertFile', entry.sha, path);
    } catch (err) {
      settle('Error', messageOf(err));
      return;
    }
    if (result?.ok === true) {
      button.textContent = 'Reverted';
      await this.loadHistory();
      return;
    }
    settle('Failed', result?.error || 'unknown');
  }
}

export default async function load(backend, life) {
  const section = document.querySelector('section.view[data-view="cache"]');
  if (!section) return null;
  const { native, onShellEvent } = await import('../../frame/context.js');
  const view = new CacheView(section, backend, { native, onEvent: onShellEvent });
  view.open(life);
  return view;
}
