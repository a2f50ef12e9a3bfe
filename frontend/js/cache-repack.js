// The full cache repack panel: the raw sprite workspace, the newest build
// with its progress, the folder import and the verified download of a
// finished build. The cache hub and the sprite editor embed it. Everything
// the backend or the user's files supply is shown as text.
import { callBackend, hasMethod } from './backend.js';
import * as events from './bindings/events.js';
import { el, messageOf } from './dom.js';

export const POLL_MS = 5000;
const MIB = 1048576;

export const TEXT = Object.freeze({
  title: 'Full cache repack',
  notNative: 'The cache repacker requires the current native launcher.',
  noRaw: 'Using current published PNG sprites and saved indexed-group edits.',
  ready: 'Ready to repack the complete cache and both sprite formats.',
  failed: 'Cache build failed. Resolve the reported input and repack again.',
  choose: 'Choose a raw sprite folder to import.',
  saving: 'Saving and verifying the full cache download…',
  saveCanceled: 'Save canceled. The verified build is still available.',
});

const mib = (bytes) => (Number(bytes || 0) / MIB).toFixed(1);
const active = (job) => !!job && (job.status === 'queued' || job.status === 'running');
const verified = (job) => !!job && job.status === 'complete' && job.verified === true;

// The panel's message for a job (or none).
export function jobMessage(job) {
  if (!job) return TEXT.ready;
  if (active(job)) return `${job.phase ?? ''} · ${job.done ?? 0} / ${job.total ?? 0}`;
  if (job.status === 'complete') {
    return `Verified: ${job.numeric_files ?? 0} numeric files, ${job.named_files ?? 0} named files, `
      + `${job.groups ?? 0} indexed groups · ${mib(job.bytes)} MiB. Save the build to download it.`;
  }
  return (typeof job.error === 'string' && job.error) || TEXT.failed;
}

// The raw workspace's line of a "list" answer.
export function rawLine(raw) {
  const files = Number(raw && raw.files) || 0;
  if (files <= 0) return TEXT.noRaw;
  return `${files} imported raw files · ${mib(raw.bytes)} MiB`;
}

// The line after a folder import.
export function importedLine(result) {
  const files = Number(result.files) || 0;
  const ignored = Number(result.ignored) || 0;
  const skipped = ignored > 0 ? `; skipped ${ignored} other files` : '';
  return `Imported ${files} raw files${skipped}. Repack the full cache to compile them.`;
}

export class RepackPanel {
  // options: onEvent(name, cb) to hear the import's progress events.
  constructor(root, backend, options = {}) {
    this.backend = backend;
    this.onEvent = options.onEvent || (() => {});
    this.job = null;
    this.busy = false;
    this.pollFailed = false;
    this.native = hasMethod(backend, 'MorviCacheRepackAction');
    // Only classes and element references: the cache hub and the sprite
    // editor each hold a panel, and both can be in the page at once.
    const button = (name, text) => el('button', { className: `btn btn-sm ${name}`, text, attrs: { type: 'button' } });
    this.buttons = {
      start: button('repack-start', 'Repack full cache'),
      import: button('repack-import', 'Import raw sprites'),
      reset: button('repack-reset', 'Reset raw imports'),
      remove: button('repack-delete', 'Delete build'),
      save: button('repack-save', 'Save verified cache ZIP'),
      refresh: button('repack-refresh', 'Refresh'),
    };
    this.raw = el('div', { className: 'card-note repack-raw' });
    this.message = el('div', { className: 'repack-message' });
    this.bar = el('progress', { className: 'repack-bar hide', attrs: { max: '1', value: '0' } });
    this.card = el('div', { className: 'card repack-panel' },
      el('div', { className: 'card-head', text: TEXT.title }),
      this.raw, this.message, this.bar,
      el('div', { className: 'repack-actions' }, ...Object.values(this.buttons)));
    root.replaceChildren(this.card);
    this.buttons.start.addEventListener('click', () => this.start());
    this.buttons.import.addEventListener('click', () => this.importFolder());
    this.buttons.reset.addEventListener('click', () => this.act('clear-import', ''));
    this.buttons.remove.addEventListener('click', () => this.job && this.act('delete', this.job.id));
    this.buttons.save.addEventListener('click', () => this.save());
    this.buttons.refresh.addEventListener('click', () => this.refresh());
    this.onEvent(events.RepackImport, (p) => {
      if (p && this.importing) this.say(`Importing raw sprites · ${p.done ?? 0} / ${p.total ?? 0}`);
    });
    if (!this.native) this.say(TEXT.notNative);
    this.gate();
  }

  say(text) {
    this.message.textContent = text;
  }

  gate() {
    const b = this.buttons;
    const running = active(this.job);
    const off = !this.native || this.busy;
    b.refresh.disabled = off;
    b.start.disabled = off || running;
    b.import.disabled = off || running;
    b.reset.disabled = off || running;
    b.remove.disabled = off || !this.job;
    b.save.disabled = off || !verified(this.job);
  }

  showJob(job) {
    this.job = job && typeof job === 'object' ? job : null;
    this.say(jobMessage(this.job));
    const running = active(this.job);
    this.bar.classList.toggle('hide', !running);
    if (running) {
      const total = Number(this.job.total) || 0;
      this.bar.max = total > 0 ? total : 1;
      this.bar.value = total > 0 ? Math.min(Number(this.job.done) || 0, total) : 0;
    }
    this.gate();
  }

  call(action, id = '', payload = '{}') {
    return callBackend(this.backend, 'MorviCacheRepackAction', action, id, payload);
  }

  // Runs one action with every button off, then draws its outcome.
  async run(work) {
    if (!this.native || this.busy) return;
    this.busy = true;
    this.gate();
    try {
      await work();
    } catch (err) {
      this.say(messageOf(err));
    } finally {
      this.busy = false;
      this.gate();
    }
  }

  async load() {
    const list = await this.call('list');
    this.raw.textContent = rawLine(list && list.raw_import);
    const jobs = Array.isArray(list && list.jobs) ? list.jobs : [];
    this.pollFailed = false;
    this.showJob(jobs[0] || null);
  }

  refresh() {
    return this.run(() => this.load());
  }

  start() {
    return this.run(async () => this.showJob(await this.call('start')));
  }

  act(action, id) {
    return this.run(() => this.call(action, id).then(() => this.load()));
  }

  importFolder() {
    return this.run(async () => {
      this.say(TEXT.choose);
      this.importing = true;
      let result;
      try {
        result = await callBackend(this.backend, 'MorviImportRawSpriteFolder');
      } finally {
        this.importing = false;
      }
      await this.load();
      if (result) this.say(importedLine(result));
    });
  }

  save() {
    if (!verified(this.job)) return Promise.resolve();
    const { id } = this.job;
    return this.run(async () => {
      this.say(TEXT.saving);
      const path = await callBackend(this.backend, 'MorviSaveCacheRepack', id);
      this.say(path ? `Full cache build saved: ${path}` : TEXT.saveCanceled);
    });
  }

  // One tick of the poll: the newest job's status, only while it runs.
  async poll() {
    if (!this.native || this.busy || this.pollFailed || !active(this.job)) return;
    try {
      this.showJob(await this.call('status', this.job.id));
    } catch (err) {
      this.pollFailed = true;
      this.say(`Could not read build status: ${messageOf(err)}. Refresh to reconnect.`);
    }
  }
}

// Builds the panel in `root`, loads it, and polls the running job every 5 s
// while the view that holds it is shown.
export function mountRepackPanel(root, backend, life, options = {}) {
  const panel = new RepackPanel(root, backend, options);
  if (panel.native) panel.refresh();
  life?.every(POLL_MS, () => panel.poll());
  return panel;
}
