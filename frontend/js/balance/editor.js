// The balance editor that the item and NPC views share: a paged, searchable
// list of the game server's authoritative definitions of one kind, a form
// over a fixed set of fields of the selected one, saved as a draft pinned to
// the revision it was read at, and its verification and publication. Every
// text from the backend is shown as text.
import { callBackend } from '../backend.js';
import { el, messageOf } from '../dom.js';

export const PER_PAGE = 200;
export const SEARCH_DELAY_MS = 250;
export const UNAVAILABLE = 'The desktop backend is unavailable: authoritative definitions are edited in the launcher.';
export const NOT_CONFIRMED = 'publisher did not confirm the CFG cutover';

// The JSON text that decides whether the form differs from the saved values.
const textOf = (value) => JSON.stringify(value ?? {});
const copyOf = (value) => JSON.parse(textOf(value));
const short = (text) => String(text ?? '').slice(0, 12);
const lastSegment = (path) => String(path ?? '').split('/').filter(Boolean).pop() || '';
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The value an input's text stores under a field's rule.
export function fieldValue(field, input) {
  const text = input.value;
  switch (field.input) {
    case 'int': {
      let n = Number.parseInt(text === '' ? '0' : text, 10);
      if (!Number.isFinite(n)) n = 0;
      if (field.min !== undefined) n = Math.max(field.min, n);
      if (field.max !== undefined) n = Math.min(field.max, n);
      return n;
    }
    case 'float': {
      const n = Number(text === '' ? '0' : text);
      return Number.isFinite(n) ? n : 0;
    }
    case 'choice':
      return text === '' ? null : Number.parseInt(text, 10);
    case 'check':
      return input.checked === true;
    default:
      return field.maxLength ? text.slice(0, field.maxLength) : text;
  }
}

function inputFor(field, value) {
  if (field.input === 'choice') {
    const select = el('select', { attrs: { name: field.key } },
      ...field.choices.map(([v, label]) => el('option', { text: label, attrs: { value: v } })));
    select.value = value === null || value === undefined ? '' : String(value);
    return select;
  }
  if (field.input === 'check') {
    const box = el('input', { attrs: { type: 'checkbox', name: field.key } });
    box.checked = value === true;
    return box;
  }
  const attrs = { name: field.key };
  if (field.input === 'text') {
    attrs.type = 'text';
    if (field.maxLength) attrs.maxlength = field.maxLength;
  } else {
    attrs.type = 'number';
    attrs.step = field.input === 'int' ? '1' : 'any';
    if (field.min !== undefined) attrs.min = field.min;
    if (field.max !== undefined) attrs.max = field.max;
  }
  const input = el('input', { attrs });
  input.value = value === null || value === undefined ? '' : String(value);
  return input;
}

function statusBadge(status, invalidStatuses) {
  let style = 'clean';
  if (status === 'staged') style = 'staged';
  else if (invalidStatuses.includes(status)) style = 'invalid';
  return el('span', { className: `pill balance-status ${style}`, text: String(status ?? ''), dataset: { status: style } });
}

// The gate lines of a publication's question.
const gateLines = (gates) => (Array.isArray(gates) ? gates : [])
  .map((g) => `${g.name}: ${g.passed === true ? 'pass' : 'FAIL'}`);

// The reason a preview cannot be published, or '' when it can.
export function unsafeReason(preview) {
  if (preview && preview.safeToPublish === true && preview.planToken) return '';
  const failed = (Array.isArray(preview?.gates) ? preview.gates : []).filter((g) => g.passed !== true);
  return `Not safe to publish: ${failed.map((g) => g.detail).join(' ')}`;
}

// kind: "item" or "npc"; texts: the view's own wording (see the views);
// fields: the form's sections, each { title, fields: [...] }.
export class BalanceEditor {
  // options: available (the desktop backend is there), dialogs { confirm },
  // later(fn, ms) answering a cancel function.
  constructor(section, backend, config, options = {}) {
    this.section = section;
    this.backend = backend;
    this.config = config;
    this.kind = config.kind;
    this.texts = config.texts;
    this.available = options.available !== false;
    this.dialogs = options.dialogs || window;
    this.later = options.later || ((fn, ms) => {
      const t = setTimeout(fn, ms);
      return () => clearTimeout(t);
    });
    this.state = { search: '', page: 1, total: 0, items: [], selectedId: null, detail: null, working: null, publishing: false };
    this.listSerial = 0;
    this.detailSerial = 0;
    this.cancelSearch = null;
    this.q = (name) => section.querySelector(`#${this.kind}-${name}`);
  }

  // Binds the controls once and loads the list.
  open() {
    if (!this.available) {
      this.q('list')?.replaceChildren(el('div', { className: 'balance-empty', text: UNAVAILABLE }));
      return Promise.resolve();
    }
    this.q('search')?.addEventListener('input', (e) => this.searchTyped(e.target.value));
    this.q('prev')?.addEventListener('click', () => this.goToPage(this.state.page - 1));
    this.q('next')?.addEventListener('click', () => this.goToPage(this.state.page + 1));
    this.q('save')?.addEventListener('click', () => this.save());
    this.q('discard')?.addEventListener('click', () => this.discard());
    this.q('publish')?.addEventListener('click', () => this.verifyAndPublish());
    this.renderActions();
    return this.loadList();
  }

  searchTyped(text) {
    this.cancelSearch?.();
    this.cancelSearch = this.later(() => {
      this.cancelSearch = null;
      this.state.search = String(text).trim();
      this.state.page = 1;
      this.loadList();
    }, SEARCH_DELAY_MS);
  }

  pageCount() {
    return Math.max(1, Math.ceil(this.state.total / PER_PAGE));
  }

  goToPage(page) {
    if (page < 1 || page > this.pageCount() || page === this.state.page) return Promise.resolve();
    this.state.page = page;
    return this.loadList();
  }

  get dirty() {
    const { detail, working } = this.state;
    return !!detail && textOf(working) !== textOf(detail.definition);
  }

  get stale() {
    return this.state.detail?.status === 'stale';
  }

  // How the question about unsaved edits names the open record.
  recordLabel() {
    const { selectedId, working } = this.state;
    const name = isObject(working) && typeof working.name === 'string' && working.name ? working.name : '(no name)';
    return `${this.texts.noun} #${selectedId} “${name}”`;
  }

  // Whether unsaved edits may go: asks, naming the record.
  mayDropEdits() {
    if (!this.dirty) return true;
    return this.dialogs.confirm(`${this.recordLabel()} has unsaved changes. Discard them?`) === true;
  }

  async loadList() {
    const serial = ++this.listSerial;
    const list = this.q('list');
    list?.replaceChildren(el('div', { className: 'balance-empty', text: 'Loading gameserver definitions…' }));
    const { search, page } = this.state;
    let reply;
    try {
      reply = await callBackend(this.backend, 'MorviDefinitionList', this.kind, search, page, PER_PAGE);
    } catch (err) {
      if (serial !== this.listSerial) return;
      list?.replaceChildren(el('div', { className: 'balance-error', text: `${this.texts.listFailed}${messageOf(err)}` }));
      if (this.texts.sourceUnavailable) this.setSource(this.texts.sourceUnavailable, 'err');
      return;
    }
    if (serial !== this.listSerial) return;
    this.state.items = Array.isArray(reply?.items) ? reply.items : [];
    this.state.total = Number.isFinite(reply?.total) ? reply.total : 0;
    this.setSource(`gameserver CFG · ${short(reply?.sourceRevision)}`, this.texts.sourceOkStyle);
    this.renderList();
  }

  setSource(text, style) {
    const badge = this.q('source');
    if (!badge) return;
    badge.textContent = text;
    badge.className = `pill balance-source${style ? ` ${style}` : ''}`;
  }

  renderList() {
    const { items, search, page, total, selectedId } = this.state;
    const list = this.q('list');
    if (list) {
      if (!items.length) {
        list.replaceChildren(el('div', { className: 'balance-empty', text: 'No authoritative definitions match.' }));
      } else {
        list.replaceChildren(...items.map((item) => this.listRow(item, item.id === selectedId)));
      }
    }
    const pages = this.pageCount();
    const pager = this.q('page');
    if (pager) pager.textContent = `page ${page}/${pages} (${Number(total).toLocaleString()})`;
    const prev = this.q('prev');
    const next = this.q('next');
    if (prev) prev.disabled = page <= 1;
    if (next) next.disabled = page >= pages;
    const note = this.q('search-note');
    if (note) note.textContent = search ? `${this.texts.filtered}“${search}”` : this.texts.unfiltered;
  }

  listRow(item, selected) {
    const row = el('button', {
      className: `balance-row${selected ? ' selected' : ''}`,
      attrs: { type: 'button' },
      dataset: { id: item.id },
    });
    if (this.config.icons) {
      const icon = el('img', {
        className: 'balance-icon',
        attrs: { src: `/_morvi/item-icons/${encodeURIComponent(item.id)}.png`, width: 40, height: 40, alt: '' },
      });
      icon.addEventListener('error', () => icon.classList.add('hide'));
      row.append(icon);
    }
    row.append(el('span', { className: 'balance-id', text: `#${item.id}` }),
      el('span', { className: 'balance-name', text: item.name || '(no name)' }));
    if (item.status !== 'clean') row.append(statusBadge(item.status, this.texts.invalidStatuses));
    row.addEventListener('click', () => this.select(item.id));
    return row;
  }

  // Opens a record, once unsaved edits of the open one may go.
  async select(id) {
    if (id === this.state.selectedId && this.state.detail) return true;
    if (!this.mayDropEdits()) return false;
    await this.loadDetail(id);
    return true;
  }

  async loadDetail(id) {
    const serial = ++this.detailSerial;
    this.setNote(`${this.texts.loadingDetail}${id}…`);
    let detail;
    try {
      detail = await callBackend(this.backend, 'MorviDefinitionGet', this.kind, id);
    } catch (err) {
      if (serial === this.detailSerial) this.setNote(this.texts.detailFailed(id, messageOf(err)), 'err');
      return;
    }
    if (serial !== this.detailSerial) return;
    this.setNote('');
    this.showDetail(detail);
  }

  showDetail(detail) {
    this.state.detail = detail;
    this.state.selectedId = detail.id;
    this.state.working = copyOf(isObject(detail.definition) ? detail.definition : {});
    this.section.querySelectorAll('.balance-row').forEach((row) => {
      row.classList.toggle('selected', Number(row.dataset.id) === detail.id);
    });
    this.renderDetail();
  }

  setNote(text, style = '') {
    const note = this.q('detail-note');
    if (!note) return;
    note.textContent = text;
    note.className = `balance-note${style ? ` ${style}` : ''}`;
  }

  setStatus(text, style = '') {
    const line = this.q('status');
    if (!line) return;
    line.textContent = text;
    line.className = `balance-status-line${style ? ` ${style}` : ''}`;
  }

  renderDetail() {
    const { detail, working } = this.state;
    const body = this.q('detail');
    if (!body || !detail) return;
    const files = (Array.isArray(detail.sourceFiles) ? detail.sourceFiles : [])
      .map((f) => `${lastSegment(f.path)} ${short(f.sha256)}`).join(' · ');
    const head = el('div', { className: 'balance-head' },
      el('span', { className: 'balance-title', text: working.name || '(no name)' }),
      el('span', { className: 'balance-id', text: `#${detail.id}` }),
      statusBadge(detail.status, this.texts.invalidStatuses),
      el('span', { className: 'balance-revision', text: `record ${short(detail.liveRecordRevision)}` }));
    const parts = [head, el('div', { className: 'balance-files', text: files })];
    if (this.stale) {
      parts.push(el('div', { className: 'balance-stale',
        text: 'The CFG changed after this draft was saved. Discard it and reload before editing.' }));
    }
    for (const section of this.config.sections) parts.push(this.formSection(section));
    if (this.config.ownerSection) parts.push(this.config.ownerSection(detail));
    body.replaceChildren(...parts);
    const effect = this.q('effect');
    if (effect) effect.textContent = String(detail.publicationEffect ?? '');
    this.renderActions();
  }

  formSection(section) {
    const grid = el('div', { className: 'balance-fields' });
    for (const field of section.fields) {
      const input = inputFor(field, this.state.working[field.key]);
      input.id = `${this.kind}-field-${field.key}`;
      const store = () => {
        this.state.working[field.key] = fieldValue(field, input);
        this.renderActions();
      };
      input.addEventListener(field.input === 'check' || field.input === 'choice' ? 'change' : 'input', store);
      const label = el('label', { className: `balance-field${field.wide ? ' wide' : ''}`, attrs: { for: input.id } },
        field.input === 'check' ? '' : el('span', { className: 'balance-label', text: field.label }), input);
      if (field.input === 'check') label.append(el('span', { className: 'balance-label', text: field.label }));
      if (field.hint) label.append(el('span', { className: 'balance-hint', text: field.hint }));
      grid.append(label);
    }
    return el('div', { className: 'balance-section' },
      el('div', { className: 'section-title', text: section.title }), grid);
  }

  renderActions() {
    const { detail, publishing } = this.state;
    const dirty = this.dirty;
    const save = this.q('save');
    if (save) {
      save.disabled = !detail || this.stale || !dirty || publishing;
      save.textContent = dirty ? 'Save CFG draft •' : 'Save CFG draft';
    }
    const discard = this.q('discard');
    if (discard) discard.disabled = !detail || !detail.draft || publishing;
    const publish = this.q('publish');
    if (publish) publish.disabled = !detail || detail.status !== 'staged' || publishing;
  }

  // What changes besides the list after a save or discard.
  afterChange() {
    return this.loadList();
  }

  async save() {
    const { detail } = this.state;
    if (!detail || !this.dirty || this.stale || this.state.publishing) return;
    this.setStatus('Saving revision-pinned CFG draft…');
    let saved;
    try {
      saved = await callBackend(this.backend, 'MorviDefinitionSave', this.kind, detail.id,
        this.state.working, detail.revision);
    } catch (err) {
      this.setStatus(`Save failed: ${messageOf(err)}`, 'err');
      return;
    }
    this.showDetail(saved);
    this.setStatus('Authoritative CFG draft saved.', 'ok');
    await this.afterChange();
  }

  async discard() {
    const { detail } = this.state;
    if (!detail || !detail.draft) return;
    if (this.dialogs.confirm(`Discard the CFG draft for ${this.texts.noun} #${detail.id}?`) !== true) return;
    this.setStatus('Discarding draft…');
    let fresh;
    try {
      fresh = await callBackend(this.backend, 'MorviDefinitionDiscard', this.kind, detail.id, detail.revision);
    } catch (err) {
      this.setStatus(`Discard failed: ${messageOf(err)}`, 'err');
      return;
    }
    this.showDetail(fresh);
    this.setStatus('Draft discarded.', 'ok');
    await this.afterChange();
  }

  // Previews the ids; answers the plan when it may be published, else null
  // with the reason in the status line.
  async verify(ids, failedText) {
    this.setStatus('Checking exact CFG hashes, parser round-trip, publisher, and zero-player gate…');
    let preview;
    try {
      preview = await callBackend(this.backend, 'MorviDefinitionPreview', this.kind, ids);
    } catch (err) {
      this.setStatus(`${failedText}${messageOf(err)}`, 'err');
      return null;
    }
    const reason = unsafeReason(preview);
    if (reason) {
      this.setStatus(reason, 'err');
      return null;
    }
    return preview;
  }

  setPublishing(on) {
    this.state.publishing = on;
    this.renderActions();
  }

  // The selected record's "Verify and publish".
  async verifyAndPublish() {
    const { detail } = this.state;
    if (!detail || this.state.publishing || detail.status !== 'staged') return;
    this.setPublishing(true);
    try {
      const plan = await this.verify([detail.id], this.texts.verifyFailed);
      if (plan) await this.publish(plan);
    } finally {
      this.setPublishing(false);
    }
  }

  // Asks, publishes the plan and reloads; answers whether it was published.
  async publish(plan) {
    if (this.dialogs.confirm(this.texts.publishQuestion(plan, gateLines(plan.gates))) !== true) {
      this.setStatus('Publication canceled.');
      return false;
    }
    this.setStatus('Publishing authoritative CFG and verifying game startup…');
    let publication;
    try {
      publication = await callBackend(this.backend, 'MorviDefinitionPublish', plan.planToken);
      if (!publication || publication.published !== true) throw new Error(NOT_CONFIRMED);
    } catch (err) {
      this.setStatus(`Publish failed: ${messageOf(err)}`, 'err');
      return false;
    }
    this.setStatus(this.texts.published(plan, publication), 'ok');
    await this.afterPublish();
    return true;
  }

  async afterPublish() {
    const id = this.state.selectedId;
    await Promise.all([this.loadList(), id === null ? null : this.loadDetail(id)]);
  }

  // The view's life cycle: leaving with unsaved edits asks.
  attach(life) {
    life.beforeLeave(() => this.mayDropEdits());
    life.on('left', () => {
      this.cancelSearch?.();
      this.cancelSearch = null;
    });
  }
}

// The closing sentence of a publication's question.
export const publishWarning = (files) =>
  `This backs up ${files} and restarts only the game service. The plan fails if a player connects or a source hash changes.`;
