// The object editor: object definitions of the game's own cache (fields,
// TOML edit and save, publication through the deploy gate) and of the Harn
// reference set (its models in 3-D, and the import of one of them into the
// game's models as a new model or in place of one).
import { callBackend, getNativeBackend, hasMethod } from '../../backend.js';
import { el, localTime, messageOf } from '../../dom.js';
import { base64ToBytes, parseModel } from '../../_model-codec.js';
import { createModelPreview } from '../../_model-preview.js';
import { modelFromRuntime } from '../../_reference-model.js';

export const PER_PAGE = 200;
export const SEARCH_DEBOUNCE_MS = 250;
export const MOCK_TEXT = 'The launcher backend is not available here (mock mode).';
const GATES = [['rebuild', 'rebuild_faithful'], ['decode', 'archive_decodes'], ['semantic', 'semantic_ok'],
  ['manifest', 'manifest_matches_live']];

// The models an object's preview shows: every id when the two lists differ
// in length; else the ids of type 10 when there is one, else of the first
// type.
export function modelsToShow(fields) {
  const ids = Array.isArray(fields && fields.modelIds) ? fields.modelIds : [];
  const types = Array.isArray(fields && fields.modelTypes) ? fields.modelTypes : [];
  if (ids.length !== types.length) return [...ids];
  if (!ids.length) return [];
  const shown = types.includes(10) ? 10 : types[0];
  return ids.filter((_, i) => types[i] === shown);
}

// One field's value as the table shows it.
export function fieldText(value) {
  if (Array.isArray(value)) return `[${value.map(fieldText).join(', ')}]`;
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (value && typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

const isEmptyValue = (v) => v === null || v === undefined || v === '' || (Array.isArray(v) && !v.length);

export function gateLine(gates) {
  const g = gates || {};
  return GATES.map(([label, key]) => `${label} ${g[key] ? '✓' : '✗'}`).join(' · ');
}

export class ObjectView {
  // options: mock, later(fn, ms), dialogs { confirm }, three, life
  constructor(section, backend, options = {}) {
    this.section = section;
    this.backend = backend;
    this.options = options;
    this.mock = options.mock ?? !getNativeBackend();
    this.later = options.later || ((fn, ms) => setTimeout(fn, ms));
    this.dialogs = options.dialogs || window;
    this.q = (id) => section.querySelector(`#${id}`);
    this.search = '';
    this.page = 1;
    this.total = 0;
    this.items = [];
    this.selectedId = null;
    this.source = 'morvi';
    this.fetchedAt = '';
    this.previews = [];
    this.comparison = [];
    this.plan = null;
    this.listSeq = 0;
    this.detailSeq = 0;
    this.publishing = false;
    this.detail = null;
    this.q('object-search')?.addEventListener('input', (e) => {
      clearTimeout(this.searchTimer);
      this.searchTimer = this.later(() => {
        this.search = e.target.value;
        this.page = 1;
        this.loadList();
      }, SEARCH_DEBOUNCE_MS);
    });
    this.q('object-source')?.addEventListener('change', (e) => this.setSource(e.target.value));
    this.q('object-prev')?.addEventListener('click', () => this.goPage(this.page - 1));
    this.q('object-next')?.addEventListener('click', () => this.goPage(this.page + 1));
    this.q('object-refresh')?.addEventListener('click', () => this.refreshReference());
  }

  set(id, text) {
    const node = this.q(id);
    if (node) node.textContent = text;
  }

  get pages() {
    return Math.max(1, Math.ceil(this.total / PER_PAGE));
  }

  goPage(page) {
    if (page < 1 || page > this.pages) return;
    this.page = page;
    this.loadList();
  }

  setSource(source) {
    this.source = source === 'reference' ? 'reference' : 'morvi';
    this.page = 1;
    this.selectedId = null;
    this.detailSeq++;
    this.clearDetail();
    this.q('object-refresh')?.classList.toggle('hide', this.source !== 'reference');
    return this.loadList();
  }

  async loadList() {
    const rows = this.q('object-rows');
    if (this.mock) {
      rows?.replaceChildren(el('div', { className: 'mv-empty', text: MOCK_TEXT }));
      return;
    }
    const seq = ++this.listSeq;
    const source = this.source;
    rows?.replaceChildren(el('div', { className: 'mv-empty', text: 'Loading objects…' }));
    const method = source === 'reference' ? 'CacheListReferenceObjects' : 'CacheListLocs';
    let list;
    try {
      list = await callBackend(this.backend, method, this.search, this.page, PER_PAGE);
    } catch (err) {
      if (seq === this.listSeq) rows?.replaceChildren(el('div', { className: 'mv-empty', text: `Couldn't load objects: ${messageOf(err)}` }));
      return;
    }
    if (seq !== this.listSeq) return;
    this.showList(list);
  }

  showList(list) {
    const rows = this.q('object-rows');
    this.total = Number(list && list.total) || 0;
    this.items = Array.isArray(list && list.items) ? list.items : [];
    this.set('object-page', `page ${this.page}/${this.pages}`);
    if (this.source === 'reference') {
      this.fetchedAt = (list && list.fetched_at) || '';
      this.set('object-fetched', this.fetchedAt ? `Harn cache fetched ${localTime(this.fetchedAt)}` : '');
    } else {
      this.set('object-fetched', '');
    }
    if (!this.items.length) {
      rows?.replaceChildren(el('div', { className: 'mv-empty', text: 'No matches.' }));
      return;
    }
    rows?.replaceChildren(...this.items.map((item) => {
      const row = el('button', { className: 'mv-row', attrs: { type: 'button', role: 'listitem' }, dataset: { id: item.id } },
        el('span', { className: 'mv-row-id', text: `#${item.id}` }),
        el('span', { className: 'mv-row-kind', text: item.name ? String(item.name) : '(unnamed)' }));
      row.addEventListener('click', () => this.open(item.id));
      return row;
    }));
  }

  async refreshReference() {
    this.set('object-fetched', 'Refreshing Harn World cache…');
    try {
      const list = await callBackend(this.backend, 'CacheRefreshReferenceObjects');
      if (this.source !== 'reference') return;
      this.page = 1;
      this.showList(list);
    } catch (err) {
      this.set('object-fetched', `Refresh failed: ${messageOf(err)}`);
    }
  }

  disposePreviews() {
    for (const p of this.previews) p.dispose();
    this.previews = [];
  }

  disposeComparison() {
    for (const p of this.comparison) p.dispose();
    this.comparison = [];
  }

  clearDetail() {
    this.disposePreviews();
    this.disposeComparison();
    this.plan = null;
    this.detail = null;
    this.q('object-detail')?.replaceChildren(el('div', { className: 'mv-empty', text: 'Pick an object to preview its models.' }));
  }

  async open(id) {
    const seq = ++this.detailSeq;
    const source = this.source;
    this.selectedId = id;
    this.disposePreviews();
    this.disposeComparison();
    this.plan = null;
    const box = this.q('object-detail');
    box?.replaceChildren(el('div', { className: 'mv-empty', text: `Loading #${id}…` }));
    let detail;
    try {
      detail = await callBackend(this.backend, source === 'reference' ? 'CacheGetReferenceObject' : 'CacheGetLoc', id);
    } catch (err) {
      if (seq === this.detailSeq && source === this.source) box?.replaceChildren(el('div', { className: 'mv-empty', text: `Couldn't load: ${messageOf(err)}` }));
      return;
    }
    if (seq !== this.detailSeq || source !== this.source) return;
    this.detail = { id, toml: detail.toml || '', fields: detail.fields || {} };
    this.drawDetail();
  }

  drawDetail() {
    const box = this.q('object-detail');
    if (!box || !this.detail) return;
    this.disposePreviews();
    const { id, fields } = this.detail;
    const table = el('dl', { className: 'mv-kv object-fields' });
    for (const [k, v] of Object.entries(fields)) {
      if (isEmptyValue(v)) continue;
      table.append(el('dt', { text: k }), el('dd', { text: fieldText(v) }));
    }
    const models = modelsToShow(fields);
    const stage = el('div', { className: 'object-previews' });
    const parts = [el('h3', { text: `#${id} ${fields.name ? String(fields.name) : '(unnamed)'}` }), table, stage];
    if (!models.length) stage.append(el('div', { className: 'mv-empty', text: 'Pick an object to preview its models.' }));
    if (this.source === 'morvi') parts.push(this.gameActions());
    else parts.push(this.importForm(models));
    box.replaceChildren(...parts);
    for (const modelId of models) {
      const host = el('div', { className: 'object-preview' });
      stage.append(host);
      const preview = createModelPreview(host, this.backend, {
        height: 220, life: this.options.life, three: this.options.three,
        loadModel: this.source === 'reference' ? (m) => this.referenceModel(m) : undefined,
      });
      this.previews.push(preview);
      preview.render({ modelIds: [modelId] });
    }
  }

  async referenceModel(id) {
    return modelFromRuntime(await callBackend(this.backend, 'CacheGetReferenceModel', id));
  }


  // ---- Game source: edit, save, publish ----------------------------------

  gameActions() {
    const status = el('div', { className: 'mv-note object-status', attrs: { role: 'status' } });
    const edit = el('button', { className: 'btn btn-sm', text: 'Edit', attrs: { type: 'button' } });
    const publish = el('button', { className: 'btn btn-sm btn-primary', text: 'Publish', attrs: { type: 'button' } });
    edit.addEventListener('click', () => this.showEditor());
    publish.addEventListener('click', () => this.publish(status));
    return el('div', { className: 'object-actions' }, edit, publish, status);
  }

  showEditor() {
    const box = this.q('object-detail');
    if (!box || !this.detail) return;
    this.disposePreviews();
    const text = el('textarea', { className: 'object-toml', attrs: { rows: 16, spellcheck: 'false', 'aria-label': 'TOML' } });
    text.value = this.detail.toml;
    const status = el('div', { className: 'mv-note object-status', attrs: { role: 'status' } });
    const save = el('button', { className: 'btn btn-sm btn-primary', text: 'Save', attrs: { type: 'button' } });
    const cancel = el('button', { className: 'btn btn-sm', text: 'Cancel', attrs: { type: 'button' } });
    save.addEventListener('click', () => this.saveToml(text.value, status));
    cancel.addEventListener('click', () => this.drawDetail());
    box.replaceChildren(el('h3', { text: `#${this.detail.id}` }), text, el('div', { className: 'object-actions' }, save, cancel, status));
  }

  async saveToml(toml, status) {
    const id = this.detail.id;
    status.textContent = 'Saving…';
    try {
      const saved = await callBackend(this.backend, 'CacheSaveLoc', id, toml);
      if (!this.detail || this.detail.id !== id) return;
      this.detail = { id, toml, fields: (saved && saved.fields) || this.detail.fields };
      this.drawDetail();
      this.setStatus(`Saved (${saved && saved.size} bytes, sha ${String((saved && saved.sha256) || '').slice(0, 8)}…)`);
    } catch (err) {
      status.textContent = `Save failed: ${messageOf(err)}`;
    }
  }

  setStatus(text) {
    const node = this.section.querySelector('.object-status');
    if (node) node.textContent = text;
  }

  async publish(status) {
    const id = this.detail.id;
    const say = (t) => { status.textContent = t; };
    if (!hasMethod(this.backend, 'CacheDeployPreview') || !hasMethod(this.backend, 'CacheDeployPublish')) {
      say('deploy unavailable in this build');
      return;
    }
    say('Previewing…');
    let preview;
    try {
      preview = await callBackend(this.backend, 'CacheDeployPreview', 'loc', [id]);
    } catch (err) {
      say(`preview failed: ${messageOf(err)}`);
      return;
    }
    const gates = gateLine(preview && preview.gates);
    if (!preview || preview.safe_to_publish !== true) {
      say(`not safe to publish (${gates})`);
      return;
    }
    const edits = preview.pending_edits;
    const change = edits ? `${edits} change(s)` : 'no change vs live';
    const name = this.detail.fields.name ? ` (${this.detail.fields.name})` : '';
    const ok = this.dialogs.confirm(`Publish object #${id}${name} to live?\n\n${gates}\n${change}\n\n`
      + 'Only this object is in scope. The live archive is backed up first.');
    if (!ok) {
      say('cancelled');
      return;
    }
    say('Publishing…');
    try {
      const r = await callBackend(this.backend, 'CacheDeployPublish', 'loc', [id]);
      if (r && r.published) say(`Published #${id} to live ✓ (${r.elapsed_ms}ms)`);
      else if (r && r.refused) say('server refused: a safety gate failed');
      else say(`publish did not complete: ${(r && r.error) || 'unknown'}`);
    } catch (err) {
      say(`publish failed: ${messageOf(err)}`);
    }
  }

  // ---- Reference source: import ----------------------------------------------

  importForm(models) {
    const source = el('select', { className: 'object-import-source', attrs: { 'aria-label': 'Source model' } });
    for (const m of models) source.append(el('option', { text: `Harn model #${m}`, attrs: { value: m } }));
    const mode = el('select', { className: 'object-import-mode', attrs: { 'aria-label': 'Import mode' } },
      el('option', { text: 'as a new model', attrs: { value: 'new' } }),
      el('option', { text: 'in place of a model', attrs: { value: 'replace' } }));
    const target = el('input', { className: 'object-import-target hide', attrs: { type: 'number', min: 0, placeholder: 'Morvi model id', 'aria-label': 'Target model id' } });
    mode.addEventListener('change', () => target.classList.toggle('hide', mode.value !== 'replace'));
    const previewButton = el('button', { className: 'btn btn-sm', text: 'Preview import', attrs: { type: 'button' } });
    const status = el('div', { className: 'mv-note object-import-status', attrs: { role: 'status' } });
    const summary = el('div', { className: 'object-import-summary' });
    const compare = el('div', { className: 'object-compare' });
    const publish = el('button', { className: 'btn btn-sm btn-primary hide object-import-publish', text: 'Import', attrs: { type: 'button' } });
    const cancel = el('button', { className: 'btn btn-sm hide object-import-cancel', text: 'Cancel', attrs: { type: 'button' } });
    const form = { source, mode, target, status, summary, compare, publish, cancel };
    previewButton.addEventListener('click', () => this.previewImport(form));
    publish.addEventListener('click', () => this.publishImport(form));
    cancel.addEventListener('click', () => this.cancelImport(form));
    if (!models.length) previewButton.disabled = true;
    return el('div', { className: 'object-import card' }, el('h3', { text: 'Import into Morvi' }),
      el('div', { className: 'object-actions' }, source, mode, target, previewButton), status, summary, compare,
      el('div', { className: 'object-actions' }, publish, cancel));
  }

  cancelImport(form) {
    this.disposeComparison();
    this.plan = null;
    form.summary.replaceChildren();
    form.publish.classList.add('hide');
    form.cancel.classList.add('hide');
    form.cancel.textContent = 'Cancel';
    form.status.textContent = '';
  }

  async previewImport(form) {
    const objectId = this.detail.id;
    const modelId = Number(form.source.value);
    const mode = form.mode.value;
    let target = -1;
    if (mode === 'replace') {
      const raw = form.target.value.trim();
      target = Number(raw);
      if (raw === '' || !Number.isInteger(target) || target < 0) {
        form.status.textContent = 'Enter the existing Morvi model ID to replace.';
        return;
      }
    }
    this.disposeComparison();
    this.plan = null;
    form.summary.replaceChildren();
    form.publish.classList.add('hide');
    form.status.textContent = 'Validating model geometry and materials…';
    let plan;
    try {
      plan = await callBackend(this.backend, 'CachePreviewModelImport', objectId, modelId, mode, target);
    } catch (err) {
      form.status.textContent = `Import preview failed: ${messageOf(err)}`;
      return;
    }
    if (!plan || !plan.safe_to_publish || !plan.plan_token) {
      form.status.textContent = 'Import validation did not pass.';
      return;
    }
    this.plan = plan;
    const name = plan.source_name || 'object';
    const lines = mode === 'replace'
      ? [`Morvi model #${plan.target_model_id} will be replaced by Harn World model #${plan.source_model_id} (${name}).`,
        'Every object or item using it will use the new geometry.',
        'A rollback copy is saved before replacement.']
      : [`Import Harn World model #${plan.source_model_id} (${name}) as new Morvi model #${plan.target_model_id}.`];
    if (plan.identical) lines.push('This model already contains identical geometry bytes.');
    form.summary.replaceChildren(...lines.map((t) => el('p', { text: t })));
    form.status.textContent = 'Geometry, texture dependencies and destination verified. Preview expires after 15 minutes.';
    form.compare.replaceChildren();
    const pairs = [];
    if (plan.existing_mesh) pairs.push(['Current', plan.existing_mesh]);
    pairs.push(['Imported', plan.mesh]);
    for (const [label, mesh] of pairs) {
      const host = el('div', { className: 'object-preview' }, el('div', { className: 'mv-note', text: label }));
      form.compare.append(host);
      const model = modelFromRuntime(mesh);
      const preview = createModelPreview(host, this.backend, { height: 280, life: this.options.life, three: this.options.three, loadModel: async () => model });
      this.comparison.push(preview);
      preview.render({ modelIds: [Number(mesh && mesh.id) || 0] });
    }
    form.publish.classList.remove('hide');
    form.cancel.classList.remove('hide');
    form.cancel.textContent = 'Cancel';
  }

  async publishImport(form) {
    if (!this.plan || this.publishing) return;
    const plan = this.plan;
    this.publishing = true;
    form.publish.disabled = true;
    form.status.textContent = 'Importing model into Morvi…';
    try {
      const r = await callBackend(this.backend, 'CachePublishModelImport', plan.plan_token);
      if (!r || r.published !== true) throw new Error('The import did not complete.');
      const tail = plan.mode === 'new'
        ? `Use modelIds = [${r.target_model_id}] in your Morvi object's definition.`
        : 'The existing model slot has been replaced.';
      form.status.textContent = `Imported as Morvi model #${r.target_model_id}. ${tail}`;
      form.publish.classList.add('hide');
      form.cancel.textContent = 'Close';
    } catch (err) {
      const text = messageOf(err);
      form.status.textContent = text === 'The import did not complete.' ? text : `Import failed: ${text} Preview again before retrying.`;
      form.publish.classList.add('hide');
    } finally {
      this.plan = null;
      this.publishing = false;
      form.publish.disabled = false;
    }
  }

  dispose() {
    this.disposePreviews();
    this.disposeComparison();
  }
}

export default function load(backend, life) {
  const section = document.querySelector('section.view[data-view="object"]');
  if (!section) return null;
  const view = new ObjectView(section, backend, { life });
  section.objectView = view;
  view.loadList();
  life.on('left', () => view.dispose());
  return view;
}
