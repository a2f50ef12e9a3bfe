// The log workspace: combined, client, launcher, crash and server tabs over
// the log readers, drawn in a virtual list. Polls by delta while the view is
// shown; lines the game client sends over the bridge ("ipc:log") join the
// combined tab.
import * as events from '../../bindings/events.js';
import { callBackend, getRuntime } from '../../backend.js';
import { el, messageOf } from '../../dom.js';
import {
  crashBadgeCount, crashEntryLabel, crashTitle, formatSize, lineFilter, linesText, parseLine,
  splitChunk,
} from '../../logs/lines.js';
import { VirtualList } from '../../logs/virtual-list.js';

export const POLL_MS = 2000;

// The lines of two logs read in one poll, in time order: a line with a time
// stamp goes before the other log's later stamps; a line without one keeps
// its place after the line before it in its own log.
export function mergeByTime(a, b) {
  const out = [];
  let i = 0;
  let j = 0;
  let lastA = '';
  let lastB = '';
  while (i < a.length && j < b.length) {
    const ta = a[i].time ? a[i].time.replace(' ', 'T') : lastA;
    const tb = b[j].time ? b[j].time.replace(' ', 'T') : lastB;
    if (!ta || !tb || ta <= tb) {
      lastA = ta;
      out.push(a[i++]);
    } else {
      lastB = tb;
      out.push(b[j++]);
    }
  }
  return out.concat(a.slice(i), b.slice(j));
}
// Lines a tab keeps; older ones are dropped first.
export const MAX_LINES = 200000;
const LAUNCHER_SOURCE = 'launcher.log';
const BRIDGE_SOURCE = 'bridge';
// The permission that opens the upload button, and the one that opens the
// server tab.
export const UPLOAD_PERMISSION = 'view client logs';
export const SERVER_PERMISSION = 'view server logs';
const COMBINED_TITLE = 'Combined client + launcher · live tail';

function newCursor() {
  return { path: '', offset: 0, skipNext: false, partial: '' };
}

function newTab(name) {
  return {
    name,
    lines: [],
    filtered: [],
    dropped: false,
    client: newCursor(),
    launcher: newCursor(),
    server: { game: { cursor: '', offset: 0 }, login: { cursor: '', offset: 0 } },
    pinned: true,
    scrollTop: 0,
    crashPath: '',
    crashContent: null,
    title: '',
    error: '',
  };
}

const TAB_NAMES = ['combined', 'client', 'launcher', 'crash', 'server'];

export class LogWorkspace {
  // `section` is the view's section; options:
  //   isActive()       true while the log view is the shown view
  //   subscribe(n, cb) the page's event subscription
  //   writeClipboard(p) writes the text promise p brings to the clipboard
  //   openView(name)   opens another dashboard view
  //   hasPermission(p) true when the signed-in user has permission p
  constructor(section, backend, options = {}) {
    this.section = section;
    this.backend = backend;
    this.isActive = options.isActive || (() => section.classList.contains('active'));
    this.writeClipboard = options.writeClipboard || writeClipboard;
    this.openView = options.openView || (() => {});
    this.hasPermission = options.hasPermission || userHasPermission;
    this.tabs = Object.fromEntries(TAB_NAMES.map((n) => [n, newTab(n)]));
    this.current = 'combined';
    this.paused = false;
    this.polling = null;
    this.serverSource = 'game';
    this.crashList = [];
    this.level = 'ALL';
    this.filterText = '';
    this.accept = lineFilter(this.level, this.filterText);
    this.noticeTimer = 0;

    const q = (id) => section.querySelector(`#${id}`);
    this.el = {
      title: q('logs-title'), status: q('logs-status'), notice: q('logs-notice'),
      viewport: q('logs-viewport'), level: q('logs-level'), filter: q('logs-filter'),
      pause: q('logs-pause'), clear: q('logs-clear'), copy: q('logs-copy'),
      export: q('logs-export'), upload: q('logs-upload'), support: q('logs-support'),
      auto: q('logs-autoscroll'), picker: q('logs-crash-picker'), badge: q('logs-crash-badge'),
      source: q('logs-server-source'),
    };
    this.list = new VirtualList(this.el.viewport, (line, row) => {
      row.textContent = line.text;
      row.dataset.level = line.level;
    });

    section.querySelectorAll('[data-log-view]').forEach((b) => {
      b.addEventListener('click', () => this.setView(b.dataset.logView));
    });
    this.el.level.addEventListener('change', () => this.setFilter(this.el.level.value, this.filterText));
    this.el.filter.addEventListener('input', () => this.setFilter(this.level, this.el.filter.value));
    this.el.pause.addEventListener('click', () => this.setPaused(!this.paused));
    this.el.clear.addEventListener('click', () => this.clear());
    this.el.copy.addEventListener('click', () => this.copy());
    this.el.export.addEventListener('click', () => this.exportLines());
    this.el.upload.addEventListener('click', () => this.upload());
    this.el.support.addEventListener('click', () => this.openView('support'));
    this.el.auto.addEventListener('change', () => {
      this.list.autoScroll = this.el.auto.checked;
      this.list.changed();
    });
    this.el.picker.addEventListener('change', () => this.loadCrash(this.el.picker.value));
    this.el.source.addEventListener('change', () => {
      this.serverSource = this.el.source.value;
      const tab = this.tabs.server;
      tab.server[this.serverSource] = { cursor: '', offset: 0 };
      // The half line held back belongs to the other source.
      tab.client.partial = '';
      this.resetTab(tab);
      this.render();
    });
    window.addEventListener('morvi:authority-change', () => this.applyGates());
    this.setView('combined');
  }

  // Shows the upload button and the server tab only to users allowed them;
  // a user who loses the server tab is moved to the combined one.
  applyGates() {
    const server = this.section.querySelector('[data-log-view="server"]');
    if (server) server.classList.toggle('hide', !this.hasPermission(SERVER_PERMISSION));
    if (this.current === 'server' && !this.hasPermission(SERVER_PERMISSION)) {
      this.setView('combined');
      return;
    }
    const uploadTab = this.current === 'combined' || this.current === 'client';
    this.el.upload.classList.toggle('hide', !uploadTab || !this.hasPermission(UPLOAD_PERMISSION));
  }

  tab() {
    return this.tabs[this.current];
  }

  // Appends parsed lines to a tab, keeping at most MAX_LINES.
  append(tab, lines) {
    if (!lines.length) return;
    for (const line of lines) {
      line.text = `${line.logger} ${line.message}`;
      tab.lines.push(line);
      if (this.accept(line)) tab.filtered.push(line);
    }
    if (tab.lines.length > MAX_LINES) {
      const gone = tab.lines.splice(0, tab.lines.length - MAX_LINES);
      // The shown lines are the kept ones that pass, in the same order.
      let shownGone = 0;
      for (const line of gone) if (this.accept(line)) shownGone += 1;
      tab.filtered.splice(0, shownGone);
      tab.dropped = true;
    }
  }

  // The complete lines of a read go to the tab, or into `held` when given.
  appendText(tab, cursor, text, source, held = null) {
    const { lines, partial } = splitChunk(cursor.partial, text);
    cursor.partial = partial;
    const parsed = lines.map((l) => parseLine(l, source));
    if (held) held.push(...parsed);
    else this.append(tab, parsed);
  }

  resetTab(tab, keep = null) {
    tab.lines = keep ? tab.lines.filter(keep) : [];
    tab.filtered = tab.lines.filter(this.accept);
    tab.dropped = false;
  }

  // One client read into a tab; false when it failed.
  async readClient(tab, limit, held = null) {
    let snap;
    try {
      snap = await callBackend(this.backend, 'GetClientLogDelta', tab.client.path, tab.client.offset, limit);
    } catch (err) {
      return { error: messageOf(err) || 'client log read failed' };
    }
    const c = tab.client;
    if (snap.full_reset) {
      c.partial = '';
      if (tab.name === 'combined') this.resetTab(tab, (l) => l.source === LAUNCHER_SOURCE);
      else this.resetTab(tab);
    }
    // The session log holds every line the bridge brought before it was
    // found: its copy takes their place.
    if (tab.name === 'combined' && !c.path && snap.path) this.resetTab(tab, (l) => l.source !== BRIDGE_SOURCE);
    c.path = snap.path || '';
    c.offset = snap.to_offset || 0;
    if (c.skipNext) c.skipNext = false;
    else if (snap.content) this.appendText(tab, c, snap.content, snap.source || snap.label || 'client', held);
    return { snap };
  }

  async readLauncher(tab, limit, held = null) {
    let snap;
    try {
      snap = await callBackend(this.backend, 'GetLauncherLogDelta', tab.launcher.offset, limit);
    } catch (err) {
      return { error: messageOf(err) || 'launcher log read failed' };
    }
    const c = tab.launcher;
    if (snap.full_reset) {
      c.partial = '';
      if (tab.name === 'combined') this.resetTab(tab, (l) => l.source !== LAUNCHER_SOURCE);
      else this.resetTab(tab);
    }
    c.path = snap.path || '';
    c.offset = snap.to_offset || 0;
    if (c.skipNext) c.skipNext = false;
    else if (snap.content) this.appendText(tab, c, snap.content, LAUNCHER_SOURCE, held);
    return { snap };
  }

  static diskTitle(snap) {
    return `${snap.label || snap.source || 'log'} · ${formatSize(snap.size)} on disk`;
  }

  async readServer(tab) {
    const source = this.serverSource;
    const name = source === 'login' ? 'Login server' : 'Game server';
    const at = tab.server[source];
    let snap;
    try {
      snap = await callBackend(this.backend, 'GetServerLogDelta', source, at.cursor, at.offset, 131072);
    } catch (err) {
      tab.error = messageOf(err) || 'server log request failed';
      return;
    }
    tab.error = '';
    if (!snap.cursor) {
      tab.title = `${name} · unavailable`;
      return;
    }
    if (snap.full_reset) this.resetTab(tab);
    at.cursor = snap.cursor;
    at.offset = snap.to_offset || 0;
    if (snap.content) this.appendText(tab, tab.client, snap.content, snap.source || source);
    tab.title = `${snap.label || name} · ${formatSize(snap.size)} on server`;
  }

  // One poll of the current tab. Skipped while the view is hidden, paused,
  // or a poll is still running.
  poll() {
    if (this.polling) return this.polling;
    if (this.paused || !this.isActive()) return Promise.resolve();
    // The crash tab looks for files written meanwhile.
    const run = this.current === 'crash' ? this.loadCrashList() : this.pollTab(this.tab());
    this.polling = run.finally(() => {
      this.polling = null;
    });
    return this.polling;
  }

  async pollTab(tab) {
    if (tab.name === 'combined') {
      const clientLines = [];
      const launcherLines = [];
      await Promise.all([this.readClient(tab, 262144, clientLines), this.readLauncher(tab, 65536, launcherLines)]);
      this.append(tab, mergeByTime(clientLines, launcherLines));
      tab.error = '';
      tab.title = COMBINED_TITLE;
    } else if (tab.name === 'client') {
      const r = await this.readClient(tab, 262144);
      tab.error = r.error || '';
      if (r.snap) tab.title = r.snap.path ? LogWorkspace.diskTitle(r.snap) : 'Client log · waiting for game';
    } else if (tab.name === 'launcher') {
      const r = await this.readLauncher(tab, 131072);
      tab.error = r.error || '';
      if (r.snap) tab.title = r.snap.path ? LogWorkspace.diskTitle(r.snap) : 'Launcher log · waiting for activity';
    } else if (tab.name === 'server') {
      await this.readServer(tab);
    }
    if (this.tab() === tab) this.render();
  }

  // A line the game client sent over the bridge.
  bridgeLine(message) {
    if (!message || typeof message !== 'object') return;
    const text = String(message.msg ?? '');
    const line = parseLine(text, BRIDGE_SOURCE);
    if (message.level) line.level = String(message.level).toUpperCase();
    if (message.logger) line.logger = String(message.logger);
    if (message.ts) {
      const t = typeof message.ts === 'number' ? new Date(message.ts).toISOString() : String(message.ts);
      line.time = t;
    }
    if (message.throwable) line.message += ` ${String(message.throwable)}`;
    const tab = this.tabs.combined;
    // The client writes the same lines to its session log, which the
    // combined tab follows once it exists: show each line once.
    if (tab.client.path) return;
    this.append(tab, [line]);
    if (this.current === 'combined') this.render();
  }

  setView(name) {
    if (!this.tabs[name]) return;
    if (name === 'server' && !this.hasPermission(SERVER_PERMISSION)) return;
    const old = this.tab();
    old.scrollTop = this.el.viewport.scrollTop;
    old.pinned = this.list.pinned;
    this.current = name;
    this.section.querySelectorAll('[data-log-view]').forEach((b) => {
      b.classList.toggle('active', b.dataset.logView === name);
    });
    this.el.picker.classList.toggle('hide', name !== 'crash');
    this.el.source.classList.toggle('hide', name !== 'server');
    this.el.pause.classList.toggle('hide', name === 'crash');
    this.applyGates();
    const tab = this.tab();
    this.list.pinned = tab.pinned;
    this.render();
    if (!tab.pinned) this.el.viewport.scrollTop = tab.scrollTop;
    if (name === 'crash') this.loadCrashList();
    else this.poll();
  }

  setFilter(level, text) {
    this.level = level;
    this.filterText = text;
    this.accept = lineFilter(level, text);
    for (const tab of Object.values(this.tabs)) tab.filtered = tab.lines.filter(this.accept);
    this.render();
  }

  setPaused(paused) {
    this.paused = paused;
    this.el.pause.textContent = paused ? 'Resume' : 'Pause';
    this.render();
  }

  // Empties the tab; the next delta of each cursor is dropped.
  clear() {
    const tab = this.tab();
    this.resetTab(tab);
    tab.client.skipNext = true;
    tab.launcher.skipNext = true;
    tab.client.partial = '';
    tab.launcher.partial = '';
    this.render();
  }

  statusText() {
    const tab = this.tab();
    if (tab.error) return `Unavailable · ${tab.error}`;
    let text;
    if (this.filterText || this.level !== 'ALL') {
      text = `${tab.filtered.length} of ${tab.lines.length} lines (filtered)`;
    } else {
      const lead = tab.name === 'crash' ? 'Loaded · ' : this.paused ? 'Paused · ' : 'Streaming · ';
      text = `${lead}${tab.lines.length} lines`;
    }
    if (tab.dropped) text += ` · oldest lines dropped (keeps the newest ${MAX_LINES})`;
    return text;
  }

  render() {
    const tab = this.tab();
    this.el.title.textContent = tab.title;
    this.el.status.textContent = this.statusText();
    if (this.list.items !== tab.filtered) this.list.setItems(tab.filtered);
    else this.list.changed();
  }

  notice(text, ms = 0) {
    clearTimeout(this.noticeTimer);
    this.el.notice.textContent = text;
    if (ms) this.noticeTimer = setTimeout(() => { this.el.notice.textContent = ''; }, ms);
  }

  async loadCrashList() {
    const tab = this.tabs.crash;
    let list;
    try {
      list = await callBackend(this.backend, 'ListCrashLogs');
    } catch (err) {
      tab.error = messageOf(err) || 'crash log list failed';
      this.render();
      return;
    }
    tab.error = '';
    const listed = Array.isArray(list) ? list : [];
    // An unchanged list leaves the picker as the player left it.
    const key = JSON.stringify(listed);
    if (key === this.crashListKey) {
      if (this.current === 'crash') this.render();
      return;
    }
    this.crashListKey = key;
    this.crashList = listed;
    const count = crashBadgeCount(this.crashList);
    this.el.badge.textContent = String(count);
    this.el.badge.classList.toggle('hide', count === 0);
    const picker = this.el.picker;
    picker.replaceChildren();
    if (!this.crashList.length) {
      picker.append(el('option', { text: 'No crash dumps found', attrs: { value: '' } }));
      tab.title = 'No JVM crash dumps found';
      this.resetTab(tab);
      tab.crashPath = '';
      tab.crashContent = null;
      if (this.current === 'crash') this.render();
      return;
    }
    for (const c of this.crashList) {
      const opt = el('option', { text: crashEntryLabel(c) });
      opt.value = c.path;
      picker.append(opt);
    }
    const keep = this.crashList.some((c) => c.path === tab.crashPath) ? tab.crashPath : this.crashList[0].path;
    picker.value = keep;
    if (keep !== tab.crashPath) await this.loadCrash(keep);
    else if (this.current === 'crash') this.render();
  }

  async loadCrash(path) {
    const tab = this.tabs.crash;
    if (!path || path === tab.crashPath) return;
    tab.crashPath = path;
    let content;
    try {
      content = await callBackend(this.backend, 'GetCrashLog', path);
    } catch (err) {
      tab.error = messageOf(err) || 'crash log read failed';
      this.render();
      return;
    }
    tab.error = '';
    tab.crashContent = content;
    this.resetTab(tab);
    const name = content.name || 'crash';
    const { lines, partial } = splitChunk('', content.content || '');
    if (partial) lines.push(partial);
    this.append(tab, lines.map((l) => parseLine(l, name)));
    tab.title = crashTitle(content);
    if (this.current === 'crash') this.render();
  }

  async copyText() {
    const tab = this.tab();
    const full = async (method) => {
      const r = await callBackend(this.backend, method);
      return (r && r.content) || '';
    };
    if (tab.name === 'crash') {
      if (!tab.crashPath) return '';
      const r = await callBackend(this.backend, 'GetCrashLog', tab.crashPath);
      return (r && r.content) || '';
    }
    if (tab.name === 'client') return full('GetClientLogFull');
    if (tab.name === 'launcher') return full('GetLauncherLogFull');
    return linesText(tab.filtered);
  }

  // The clipboard is written while the click is still being handled (the
  // web view refuses a later write), with the text that arrives later.
  async copy() {
    const pending = this.copyText();
    const written = this.writeClipboard(pending.then((t) => t || Promise.reject(new Error('empty'))));
    try {
      const text = await pending;
      if (!text) {
        written.catch(() => {});
        this.notice('Nothing to copy in this log view yet.');
        return;
      }
      await written;
      const count = text.split('\n').filter((l, i, all) => l || i < all.length - 1).length;
      this.notice(`Copied · ${count} lines · ${formatSize(new TextEncoder().encode(text).length)}`, 2000);
    } catch (err) {
      written.catch(() => {});
      this.notice(`Copy failed: ${messageOf(err)}`);
    }
  }

  async exportLines() {
    const lines = this.tab().filtered;
    if (!lines.length) {
      this.notice('No log lines to export.');
      return;
    }
    try {
      const path = await callBackend(this.backend, 'SaveLogTail', linesText(lines));
      if (path) this.notice(`Saved to ${path}`);
    } catch (err) {
      this.notice(`Save failed: ${messageOf(err)}`);
    }
  }

  async upload() {
    if (!this.hasPermission(UPLOAD_PERMISSION)) return;
    this.notice('Uploading…');
    const pending = callBackend(this.backend, 'UploadClientLog');
    const written = this.writeClipboard(pending.then((u) => (u ? String(u) : Promise.reject(new Error('empty')))));
    try {
      const url = await pending;
      if (!url) {
        written.catch(() => {});
        this.notice('Upload returned no URL.');
        return;
      }
      await written;
      this.notice('Link copied!', 2500);
    } catch (err) {
      written.catch(() => {});
      this.notice(`Upload failed: ${messageOf(err)}`);
    }
  }
}

function userHasPermission(name) {
  return typeof window.morviUserHasPermission === 'function' && window.morviUserHasPermission(name);
}

// Writes the text a promise brings to the clipboard.
function writeClipboard(textPromise) {
  const blob = textPromise.then((t) => new Blob([t], { type: 'text/plain' }));
  return navigator.clipboard.write([new ClipboardItem({ 'text/plain': blob })]);
}

let workspace = null;

// Loader of the view: one workspace for the page, polled every 2 s while
// the view is shown.
export default function load(backend, life) {
  const section = document.querySelector('section.view[data-view="client-logs"]');
  if (!section) return null;
  if (!workspace) {
    workspace = new LogWorkspace(section, backend, {
      openView: (name) => {
        const item = document.querySelector(`.sidebar .item[data-view="${CSS.escape(name)}"]`);
        if (item) item.click();
      },
    });
    const runtime = getRuntime();
    if (runtime && typeof runtime.EventsOn === 'function') {
      runtime.EventsOn(events.BridgeLog, (message) => workspace.bridgeLine(message));
    }
  }
  life.every(POLL_MS, () => workspace.poll());
  return workspace;
}
