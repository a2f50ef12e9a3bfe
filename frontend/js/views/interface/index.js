// The interface editor view: a paged, filtered list of the game's
// interface definitions and, for the selected one, the visual editor
// (interface-visual.js) or the JSON view with its field table and raw
// text, and the deployment of its label texts through the deploy gate.
// Backend texts reach the page as text.
import { callBackend, hasMethod } from '../../backend.js';
import { el, messageOf } from '../../dom.js';
import { confirmDiscard, discardEdits, mountStage, setDialogs } from './interface-visual.js';

export const PER_PAGE = 200;
export const FILTER_DEBOUNCE_MS = 250;
export const SHORT_NAMES = Object.freeze({
  0: 'container', 1: 'text', 2: 'inv', 3: 'rect', 4: 'label', 5: 'sprite', 6: 'model', 7: 'inv-list', 8: 'tooltip',
});
const FILTER_LABELS = [['', 'All types'], ['0', '0 · Container'], ['1', '1 · Text (model?)'], ['2', '2 · Inventory'],
  ['3', '3 · Box'], ['4', '4 · Text / Label'], ['5', '5 · Sprite'], ['6', '6 · Model'], ['7', '7 · Item list'],
  ['8', '8 · Tooltip']];
const FIELD_KEYS = ['type', 'atActionType', 'contentType', 'parentId', 'width', 'height', 'opacity', 'hoverType',
  'isFilled', 'centerText', 'fontIndex', 'textShadow', 'textColor', 'spriteDisabledName', 'spriteEnabledName',
  'disabledMessage', 'enabledMessage', 'tooltip', 'modelZoom', 'modelRotation1', 'modelRotation2', 'mediaID',
  'scrollMax', 'isMouseoverTriggered', 'isInventoryInterface', 'usableItemInterface', 'invSpritePadX',
  'invSpritePadY', 'selectedActionName', 'spellName', 'spellUsableOn'];
const CHILDREN_SHOWN = 40;
const DEPLOY_QUESTION_TAIL = 'Only disabledMessage/enabledMessage are included. Other JSON fields stay staging-only. '
  + 'The live archive and CRC manifest are backed up first; the server rejects any change since this preview.';

export const shortName = (type) => SHORT_NAMES[type] ?? '?';
export const pageCount = (total) => Math.max(1, Math.ceil((Number(total) || 0) / PER_PAGE));

// A field's value as the table shows it: colours as eight hex digits.
export function fieldText(key, value) {
  if (typeof value === 'number' && /color$/i.test(key)) {
    return `#${(value >>> 0).toString(16).padStart(8, '0')}`;
  }
  return String(value);
}

// The deploy preview's gates in one line.
export function gateSummary(gates = {}) {
  const mark = (v) => (v === true ? '✓' : '✗');
  return `base ${mark(gates.base_round_trip)} · current ${mark(gates.current_text_only || gates.known_bootstrap)}`
    + ` · text-only ${mark(gates.candidate_text_only)} · round-trip ${mark(gates.candidate_round_trip)}`
    + ` · manifest ${mark(gates.manifest_matches_live)}`;
}

const button = (label, onClick, className = 'btn btn-sm') => {
  const b = el('button', { className, text: label, attrs: { type: 'button' } });
  b.addEventListener('click', onClick);
  return b;
};

export class InterfaceView {
  // options: dialogs { confirm }, later(fn, ms) -> handle, cancel(handle)
  constructor(section, backend, options = {}) {
    this.section = section;
    this.backend = backend;
    this.dialogs = options.dialogs || window;
    this.later = options.later || ((fn, ms) => setTimeout(fn, ms));
    this.cancel = options.cancel || ((h) => clearTimeout(h));
    setDialogs(this.dialogs);
    this.q = (id) => section.querySelector(`#${id}`);
    this.search = '';
    this.parent = '';
    this.typeFilter = '';
    this.topOnly = false;
    this.page = 1;
    this.total = 0;
    this.items = [];
    this.selectedId = null;
    this.mode = 'visual';
    this.detail = null;
    this.listSeq = 0;
    this.filterTimer = null;
  }

  call(name, ...args) {
    return callBackend(this.backend, name, ...args);
  }

  start() {
    if (!hasMethod(this.backend, 'CacheListInterfaces')) {
      this.q('if-list')?.replaceChildren(el('div', { className: 'if-bad',
        text: 'The desktop backend is not available (mock mode): interfaces can only be browsed in the launcher.' }));
      return null;
    }
    const type = this.q('if-type');
    type?.replaceChildren(...FILTER_LABELS.map(([value, text]) => el('option', { text, attrs: { value } })));
    type?.addEventListener('change', () => {
      this.typeFilter = type.value;
      this.page = 1;
      this.loadList();
    });
    const top = this.q('if-top');
    top?.addEventListener('change', () => {
      this.topOnly = top.checked;
      this.page = 1;
      this.loadList();
    });
    for (const id of ['if-search', 'if-parent']) {
      this.q(id)?.addEventListener('input', () => {
        if (this.filterTimer !== null) this.cancel(this.filterTimer);
        this.filterTimer = this.later(() => {
          this.filterTimer = null;
          this.search = (this.q('if-search')?.value || '').trim();
          this.parent = (this.q('if-parent')?.value || '').trim();
          this.page = 1;
          this.loadList();
        }, FILTER_DEBOUNCE_MS);
      });
    }
    this.q('if-prev')?.addEventListener('click', () => {
      if (this.page > 1) {
        this.page -= 1;
        this.loadList();
      }
    });
    this.q('if-next')?.addEventListener('click', () => {
      if (this.page < pageCount(this.total)) {
        this.page += 1;
        this.loadList();
      }
    });
    this.q('if-deploy')?.addEventListener('click', () => this.deploy());
    return this.loadList();
  }

  async loadList() {
    const seq = ++this.listSeq;
    const list = this.q('if-list');
    list?.replaceChildren(el('div', { text: 'Loading…' }));
    let reply;
    try {
      reply = await this.call('CacheListInterfaces', this.search, this.parent, this.typeFilter, this.topOnly,
        this.page, PER_PAGE);
    } catch (err) {
      if (seq === this.listSeq) list?.replaceChildren(el('div', { className: 'if-bad', text: `Couldn't load: ${messageOf(err)}` }));
      return;
    }
    if (seq !== this.listSeq) return;
    this.total = Number(reply?.total) || 0;
    this.items = Array.isArray(reply?.items) ? reply.items : [];
    this.renderList();
  }

  renderList() {
    const list = this.q('if-list');
    if (list) {
      if (!this.items.length) {
        list.replaceChildren(el('div', { text: 'No matches.' }));
      } else {
        list.replaceChildren(...this.items.map((row) => {
          const id = Number(row.id);
          const b = el('button', { className: `if-row${id === this.selectedId ? ' selected' : ''}`,
            attrs: { type: 'button' }, dataset: { id } },
          el('strong', { text: `#${row.id}` }), el('span', { text: shortName(row.type) }),
          el('span', { text: `↑${row.parent}` }));
          if (Number(row.parent) === id) {
            b.append(el('span', { className: 'if-badge', text: 'ROOT', attrs: { title: 'Top-level interface (parentId == id)' } }));
          }
          b.append(el('span', { text: String(row.label ?? '').slice(0, 36) }));
          if (row.has_children) b.append(el('span', { text: '▸' }));
          b.addEventListener('click', () => this.select(id));
          return b;
        }));
      }
    }
    const pages = pageCount(this.total);
    const pager = this.q('if-page');
    if (pager) pager.textContent = `page ${this.page}/${pages} (${this.total.toLocaleString()})`;
    const prev = this.q('if-prev');
    if (prev) prev.disabled = this.page <= 1;
    const next = this.q('if-next');
    if (next) next.disabled = this.page >= pages;
    const parts = [];
    if (this.search) parts.push(`“${this.search}”`);
    if (this.parent) parts.push(`parent=${this.parent}`);
    const status = this.q('if-search-status');
    if (status) status.textContent = parts.length ? parts.join(', ') : '—';
  }

  // Opens another interface; unsaved visual edits are asked about first.
  select(id) {
    if (!confirmDiscard()) return false;
    discardEdits();
    this.selectedId = id;
    this.section.querySelectorAll('.if-row').forEach((r) => r.classList.toggle('selected', Number(r.dataset.id) === id));
    const deploy = this.q('if-deploy');
    if (deploy) deploy.disabled = false;
    this.deployStatus('');
    return this.showDetail();
  }

  setMode(mode) {
    if (mode === this.mode) return null;
    if (!confirmDiscard()) return null;
    discardEdits();
    this.mode = mode;
    return this.showDetail();
  }

  showDetail() {
    const detail = this.q('if-detail');
    if (!detail || this.selectedId === null) return null;
    const modeButton = (mode, label) => button(label, () => this.setMode(mode),
      `btn btn-sm${this.mode === mode ? ' active' : ''}`);
    const caption = this.mode === 'json' ? 'Raw JSON + field table'
      : 'Live render of the widget tree, with the tree and the property sheet';
    const body = el('div', { className: 'if-detail-body' });
    detail.replaceChildren(el('div', { className: 'if-modebar' }, 'View:', modeButton('json', 'JSON'),
      modeButton('visual', 'Visual'), el('span', { className: 'iv-muted', text: caption })), body);
    const id = this.selectedId;
    if (this.mode === 'visual') return mountStage(body, id, this.backend);
    body.replaceChildren(el('div', { text: `Loading #${id}…` }));
    return this.call('CacheGetInterface', id).then((d) => {
      if (this.selectedId !== id || this.mode !== 'json') return;
      this.detail = d || {};
      this.renderJson(body, this.detail);
    }, (err) => {
      if (this.selectedId === id) body.replaceChildren(el('div', { className: 'if-bad', text: `Couldn't load: ${messageOf(err)}` }));
    });
  }

  renderJson(body, detail) {
    const def = detail.def && typeof detail.def === 'object' ? detail.def : {};
    const id = this.selectedId;
    const size = `${def.width ?? '?'}×${def.height ?? '?'}`;
    const head = el('div', { className: 'if-json-head' },
      el('strong', { text: `Interface #${id}` }), ' ',
      el('span', { text: `type ${def.type ?? '?'} · ${shortName(def.type)}` }), ' ', el('span', { text: size }));
    if (typeof def.parentId === 'number' && def.parentId >= 0) {
      head.append(' ', button(`parent #${def.parentId}`, () => this.select(def.parentId)));
    }
    const rows = FIELD_KEYS.filter((k) => ![undefined, null, '', 0, false].includes(def[k]))
      .map((k) => el('tr', {}, el('td', { text: k }), el('td', { text: fieldText(k, def[k]) })));
    const parts = [head, el('table', { className: 'if-fields' }, ...rows)];
    const actions = (Array.isArray(def.inv2Actions) && def.inv2Actions.some((a) => a) ? def.inv2Actions
      : Array.isArray(def.type7Actions) ? def.type7Actions : []).filter((a) => a);
    if (actions.length) {
      parts.push(el('div', {}, 'Actions: ', ...actions.map((a) => el('span', { className: 'if-chip', text: String(a) }))));
    }
    if (Array.isArray(def.inv2Sprites) && def.inv2Sprites.length) {
      parts.push(el('div', {}, 'Inv sprite slots: ', ...def.inv2Sprites.map((s, i) => {
        const present = s && s.present;
        const name = present ? (s.name || '—') : '∅';
        return el('span', { className: `if-chip${present ? ' if-ok' : ''}`, text: `${i}: ${name}` });
      })));
    }
    const children = Array.isArray(def.children) ? def.children : [];
    if (children.length) {
      const shown = children.slice(0, CHILDREN_SHOWN).map((c) => button(`#${c}`, () => this.select(Number(c))));
      const more = children.length > CHILDREN_SHOWN ? [el('span', { text: `+${children.length - CHILDREN_SHOWN} more…` })] : [];
      parts.push(el('div', {}, `Children (${children.length}): `, ...shown, ...more));
    }
    const raw = el('div', { className: 'if-raw-box' });
    parts.push(el('div', { className: 'section-title', text: 'Raw JSON' }), raw);
    body.replaceChildren(...parts);
    this.renderRaw(raw, detail);
  }

  renderRaw(raw, detail) {
    const text = typeof detail.json === 'string' && detail.json ? detail.json : JSON.stringify(detail.def || {}, null, 2);
    const view = el('textarea', { className: 'if-raw', attrs: { readonly: '' } });
    view.value = text;
    raw.replaceChildren(view, button('Edit JSON', () => this.editRaw(raw, detail, text)));
  }

  editRaw(raw, detail, text) {
    const editor = el('textarea', { className: 'if-raw if-raw-edit' });
    editor.value = text;
    const status = el('span', { className: 'if-save-status' });
    const save = button('Save', async () => {
      status.className = 'if-save-status';
      status.textContent = 'Saving…';
      const typed = editor.value;
      let parsed;
      try {
        parsed = JSON.parse(typed);
      } catch (err) {
        status.className = 'if-save-status if-bad';
        status.textContent = `Invalid JSON: ${err.message}`;
        return;
      }
      try {
        const res = await this.call('CacheSaveInterface', this.selectedId, typed);
        const fresh = { ...detail, json: typed, def: parsed };
        this.detail = fresh;
        this.renderJson(raw.closest('.if-detail-body'), fresh);
        const line = this.section.querySelector('.if-save-status-line') || el('div', { className: 'if-save-status-line if-ok' });
        line.textContent = `Saved (${res?.size ?? 0} bytes, sha ${String(res?.sha256 ?? '').slice(0, 8)}…)`;
        this.section.querySelector('.if-raw-box')?.append(line);
      } catch (err) {
        status.className = 'if-save-status if-bad';
        status.textContent = `Save failed: ${messageOf(err)}`;
      }
    }, 'btn btn-sm btn-primary');
    raw.replaceChildren(editor, el('div', { className: 'if-deploy' }, save,
      button('Cancel', () => this.renderRaw(raw, this.detail || detail)), status));
  }

  // ---- Deploying label texts ------------------------------------------------
  deployStatus(text, kind = '') {
    const s = this.q('if-deploy-status');
    if (!s) return;
    s.textContent = text;
    s.className = `if-deploy-status${kind ? ` ${kind}` : ''}`;
  }

  async deploy() {
    const id = this.selectedId;
    if (id === null || !hasMethod(this.backend, 'CacheDeployPreview')) {
      this.deployStatus('deploy unavailable', 'error');
      return;
    }
    const b = this.q('if-deploy');
    if (b) b.disabled = true;
    try {
      this.deployStatus('Previewing…');
      let preview;
      try {
        preview = await this.call('CacheDeployPreview', 'interface', [id]);
      } catch (err) {
        this.deployStatus(`preview failed: ${messageOf(err)}`, 'error');
        return;
      }
      const summary = gateSummary(preview?.gates || {});
      if (!preview?.safe_to_publish) {
        this.deployStatus(preview?.publish_blocker || `not safe (${summary})`, 'error');
        return;
      }
      if (!preview.pending_edits) {
        this.deployStatus(`#${id} label already live ✓`, 'success');
        return;
      }
      if (!preview.plan_token) {
        this.deployStatus('verified plan was not issued', 'error');
        return;
      }
      const question = `Deploy interface #${id} label text to Morvi archive 22?\n\nGates: ${summary}\n`
        + `Archive: ${String(preview.live_archive_sha256 ?? '').slice(0, 16)} → `
        + `${String(preview.planned_archive_sha256 ?? '').slice(0, 16)}\n\n${DEPLOY_QUESTION_TAIL}`;
      if (!this.dialogs.confirm(question)) {
        this.deployStatus('cancelled');
        return;
      }
      this.deployStatus('Publishing…');
      try {
        const res = await this.call('CacheDeployPublishPlan', 'interface', [id], preview.plan_token);
        if (res && res.published === false) {
          throw new Error(res.error || 'publisher did not replace the archive-22 pair');
        }
        this.deployStatus(`Published #${id} label ✓`, 'success');
      } catch (err) {
        this.deployStatus(`publish failed: ${messageOf(err)}`, 'error');
      }
    } finally {
      if (b) b.disabled = false;
    }
  }
}

export default function load(backend) {
  const section = document.querySelector('section.view[data-view="interface"]');
  if (!section) return null;
  const view = new InterfaceView(section, backend);
  view.start();
  return view;
}
