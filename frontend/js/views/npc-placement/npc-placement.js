// The NPC placement editor: a paged, filtered list of static spawns, a
// pannable and zoomable world map (terrain underlay, region grid, a dot per
// spawn), an inspector holding the working copy of one placement, and the
// review queue where staged drafts are verified into a plan and published.
// Every reply is checked against the request that asked for it: a reply
// that is no longer the latest of its kind, or whose selection, working
// copy or plane changed meanwhile, is dropped. Backend texts go in as text.
import { callBackend } from '../../backend.js';
import { el, messageOf } from '../../dom.js';
import {
  diagnostics, drawable, FILTERS, fitPoints, frameEdit, gridLines, isMoved, MAX_COORDINATE, MAX_DESCRIPTION,
  MAX_NPC_ID, MAX_PLANE, movePreview, positionText, regionId, screenToWorld, shortRevision, sourceColour,
  walkTypeLabel, WALK_TYPES, wholeIn, workingFrom, worldToScreen, zoomAt, zoomLabel,
} from './geometry.js';
import { createPlacementUnderlay } from './placement-underlay.js';

export const SEARCH_DEBOUNCE_MS = 240;
export const VALIDATE_DEBOUNCE_MS = 280;
const PER_PAGE = 100;
const NPC_PER_PAGE = 10;
const DRAG_THRESHOLD = 3;
const DEPLOY_PERMISSION = 'game.cache-deploy';
const FIELD_ERROR = 'Enter a whole number within the displayed coordinate or identifier limits.';
const CODE_OWNED = 'This placement is controlled by a code-owned lifecycle and cannot be staged here.';
const PUBLISH_QUESTION_TAIL = 'The game thread will validate and commit the immutable MySQL revision, clear '
  + 'every active NPC entity, and rebuild static placements. Dynamic systems must recreate their NPCs. The '
  + 'previous database revision remains available for rollback.';

// The number fields of the inspector and their limits.
const NUMBER_FIELDS = [
  ['npc_id', 'NPC id', 0, MAX_NPC_ID], ['plane', 'Plane', 0, MAX_PLANE],
  ['x', 'World X', 0, MAX_COORDINATE], ['y', 'World Y', 0, MAX_COORDINATE],
];
const BOUND_FIELDS = [
  ['min_x', 'Min X', 0, MAX_COORDINATE], ['max_x', 'Max X', 0, MAX_COORDINATE],
  ['min_y', 'Min Y', 0, MAX_COORDINATE], ['max_y', 'Max Y', 0, MAX_COORDINATE],
];

const copy = (v) => (v == null ? v : JSON.parse(JSON.stringify(v)));
const text = (v) => (v == null ? '' : String(v));
const asArray = (v) => (Array.isArray(v) ? v : []);

function defaultHasPermission(name) {
  // Without the frame's permission test the permission is not granted.
  return typeof window.morviUserHasPermission === 'function' && window.morviUserHasPermission(name) === true;
}

function freshPicker() {
  return {
    search: '', page: 1, total: 0, items: [], loading: false, importing: false, error: '', selected: null,
    collapsed: false,
  };
}

export class PlacementEditor {
  // options: hasPermission(name), confirm(text), later(fn, ms) -> id, cancel(id), decode(url) for the
  // underlay's images.
  constructor(section, backend, options = {}) {
    this.section = section;
    this.backend = backend;
    this.hasPermission = options.hasPermission || defaultHasPermission;
    this.confirm = options.confirm || ((t) => window.confirm(t));
    this.later = options.later || ((fn, ms) => setTimeout(fn, ms));
    this.cancel = options.cancel || ((id) => clearTimeout(id));
    this.q = (id) => section.querySelector(`#${id}`);
    this.canvas = this.q('npCanvas');
    this.wrap = this.q('npCanvasWrap');
    this.s = {
      page: 1, total: 0, items: [], summary: {}, scope: {}, search: '', plane: -1, movement: 'all', source: 'all',
      draft: 'all', sourceRevision: '',
      selectedKey: null, detail: null, working: null, creating: false, validation: null,
      queue: null, queueSelected: new Set(), verifiedPlan: null,
      mapPoints: [], mapPlane: 0,
      map: { centerX: 3200, centerY: 3200, scale: 2.5 },
      dragging: false, moved: false, lastX: 0, lastY: 0, gesture: null, skipClick: false, editScale: null,
      picker: freshPicker(),
    };
    this.seq = { list: 0, map: 0, validation: 0, queue: 0, npcSearch: 0, npcChoice: 0, menu: 0 };
    this.timers = { search: null, validate: null, npc: null };
    this.size = { width: 1, height: 1, ratio: 1 };
    this.menuTarget = null;
    this.underlay = createPlacementUnderlay(backend, () => this.redraw(),
      (t) => { const n = this.q('npTerrainStatus'); if (n) n.textContent = t; }, { decode: options.decode });
  }

  call(name, ...args) {
    return callBackend(this.backend, name, ...args);
  }

  // ---- Page status -------------------------------------------------------
  status(message, kind = '') {
    const node = this.q('npStatus');
    if (!node) return;
    node.textContent = message;
    node.dataset.kind = kind;
  }

  queueStatus(message) {
    const node = this.q('npQueueStatus');
    if (node) node.textContent = message;
  }

  // ---- Opening -----------------------------------------------------------
  async open() {
    this.wire();
    await Promise.all([this.loadList(), this.loadMapPoints(undefined, true), this.loadQueue(), this.underlay.refresh()]);
    if (!this.s.selectedKey && !this.s.creating && this.s.items.length) await this.select(this.s.items[0].key);
  }

  hidden() {
    for (const key of Object.keys(this.timers)) {
      if (this.timers[key] !== null) this.cancel(this.timers[key]);
      this.timers[key] = null;
    }
    this.closeMenu(false);
  }

  wire() {
    if (this.wrap.dataset.wired === '1') return;
    this.wrap.dataset.wired = '1';
    const on = (id, type, fn) => this.q(id)?.addEventListener(type, fn);
    for (const [id, key] of [['npMovement', 'movement'], ['npSource', 'source'], ['npDraft', 'draft']]) {
      const select = this.q(id);
      select.replaceChildren(...FILTERS[key].map(([value, label]) => el('option', { text: label, attrs: { value } })));
      select.addEventListener('change', () => {
        this.s[key] = select.value;
        this.s.page = 1;
        this.loadList();
      });
    }
    on('npSearch', 'input', (e) => {
      if (this.timers.search !== null) this.cancel(this.timers.search);
      const typed = e.target.value;
      this.timers.search = this.later(() => {
        this.timers.search = null;
        this.s.search = typed.trim();
        this.s.page = 1;
        this.loadList();
      }, SEARCH_DEBOUNCE_MS);
    });
    on('npPlaneFilter', 'change', (e) => {
      this.s.plane = Number(e.target.value);
      this.s.page = 1;
      this.loadList();
      this.loadMapPoints(this.s.plane >= 0 ? this.s.plane : 0, true);
    });
    on('npPrev', 'click', () => {
      if (this.s.page <= 1) return;
      this.s.page -= 1;
      this.loadList();
    });
    on('npNext', 'click', () => {
      if (this.s.page >= this.pages()) return;
      this.s.page += 1;
      this.loadList();
    });
    on('npDetailsToggle', 'click', () => this.q('npScope').classList.toggle('hide'));
    on('npMapPlane', 'change', (e) => this.loadMapPoints(Number(e.target.value), false));
    for (const id of ['npTerrain', 'npGrid', 'npNames']) on(id, 'change', () => this.redraw());
    on('npZoomOut', 'click', () => this.zoom(0.75));
    on('npZoomIn', 'click', () => this.zoom(1.33));
    on('npFit', 'click', () => this.fitPlane());
    on('npFocus', 'click', () => this.focusSelected(true));
    on('npJump', 'submit', (e) => {
      e.preventDefault();
      const x = wholeIn(this.q('npJumpX').value, 0, MAX_COORDINATE);
      const y = wholeIn(this.q('npJumpY').value, 0, MAX_COORDINATE);
      if (x !== null && y !== null) this.centreOn(x, y);
    });
    on('npNew', 'click', () => this.newPlacement());
    on('npRefresh', 'click', () => this.refreshAll());
    on('npQueueToggle', 'click', () => {
      const queue = this.q('npQueue');
      queue.classList.toggle('hide');
      if (!queue.classList.contains('hide')) this.loadQueue();
    });
    on('npQueueRefresh', 'click', () => this.loadQueue());
    on('npSelectValid', 'click', () => {
      const next = new Set(asArray(this.s.queue?.items).filter((i) => i.status === 'staged').map((i) => text(i.id)));
      this.setTicked(next);
    });
    on('npVerify', 'click', () => this.verify());
    this.wireCanvas();
    this.wireMenu();
  }

  // ---- List, filters and statistics --------------------------------------
  pages() {
    return Math.max(1, Math.ceil(this.s.total / PER_PAGE));
  }

  async loadList({ preserve = true } = {}) {
    const n = ++this.seq.list;
    const s = this.s;
    this.q('npList').replaceChildren(el('div', { className: 'np-empty', text: 'Loading placements…' }));
    let reply;
    try {
      reply = await this.call('NpcPlacementList', s.search, s.page, PER_PAGE, s.plane, s.movement, s.source, s.draft);
    } catch (err) {
      if (n !== this.seq.list) return;
      const message = messageOf(err);
      this.setText('npLive', `Revision blocked: ${message || 'unavailable'}`);
      this.q('npList').replaceChildren(el('div', { className: 'np-empty np-error' },
        el('div', { text: 'Could not read the live placement revision:' }), el('div', { text: message })));
      return;
    }
    if (n !== this.seq.list) return;
    reply = reply || {};
    s.items = asArray(reply.items);
    s.total = Number(reply.total) || 0;
    if (reply.summary && typeof reply.summary === 'object') s.summary = reply.summary;
    if (reply.scope && typeof reply.scope === 'object') s.scope = reply.scope;
    if (typeof reply.source_revision === 'string') s.sourceRevision = reply.source_revision;
    const live = this.q('npLive');
    live.textContent = `Live MySQL ${shortRevision(s.sourceRevision)}`;
    live.title = s.sourceRevision;
    const keep = preserve && (!s.selectedKey || s.creating || s.items.some((i) => i.key === s.selectedKey));
    if (!keep) {
      s.selectedKey = null;
      s.detail = null;
      s.working = null;
      s.validation = null;
      this.renderInspector();
      this.redraw();
    }
    this.renderList();
    this.renderStats();
  }

  setText(id, value) {
    const node = this.q(id);
    if (node) node.textContent = value;
  }

  renderList() {
    const s = this.s;
    const list = this.q('npList');
    if (!s.items.length) {
      list.replaceChildren(el('div', { className: 'np-empty', text: 'No placements match these filters.' }));
    } else {
      list.replaceChildren(...s.items.map((item) => {
        const source = text(item.source);
        const row = el('button', {
          className: `np-row${item.key === s.selectedKey ? ' active' : ''}`,
          attrs: { type: 'button' }, dataset: { key: text(item.key) },
        },
        el('span', { className: `np-dot np-src-${source.replace(/[^a-z]/g, '')}`, attrs: { title: source } }),
        el('span', { className: 'np-row-id', text: `#${text(item.npc_id)}` }),
        el('span', { className: 'np-row-name', text: text(item.name) || '(unnamed NPC)' }),
        el('span', {
          className: 'np-row-pos',
          text: `${text(item.x)}, ${text(item.y)}, p${text(item.plane)} · ${text(item.description) || walkTypeLabel(item.walk_type)}`,
        }));
        if (item.draft_status && item.draft_status !== 'clean') {
          row.append(el('span', { className: 'pill np-chip', text: text(item.draft_status) }));
        }
        row.addEventListener('click', () => this.select(item.key));
        return row;
      }));
    }
    this.setText('npCount', `${s.total} results`);
    this.setText('npPage', `${s.page} / ${this.pages()}`);
    this.q('npPrev').disabled = s.page <= 1;
    this.q('npNext').disabled = s.page >= this.pages();
  }

  renderStats() {
    const sum = this.s.summary || {};
    const planes = sum.planes && typeof sum.planes === 'object' ? sum.planes : {};
    const keys = Object.keys(planes);
    const cards = [
      [text(sum.total ?? 0), `${text(sum.configured ?? 0)} configured`],
      [text(sum.fixed_facing ?? 0), 'negative walk type'],
      [text(sum.roaming ?? 0), 'walk types 0–2'],
      [String(keys.length), keys.map((p) => `p${p}:${text(planes[p])}`).join(' · ')],
      [text(sum.staged ?? 0), 'review queue'],
      [text(sum.viewer_excluded ?? 0), 'outside viewer limits'],
    ];
    this.q('npStats').replaceChildren(...cards.map(([value, note]) => el('div', { className: 'np-stat' },
      el('strong', { text: value }), el('span', { text: note }))));
    this.setText('npQueueCount', text(sum.staged ?? 0));
    const scope = this.s.scope || {};
    const fill = (id, items) => this.q(id).replaceChildren(...asArray(items).map((t) => el('li', { text: text(t) })));
    fill('npScopeManaged', scope.managed);
    fill('npScopeExcluded', scope.excluded);
    // The plane filter, keeping the current choice.
    const select = this.q('npPlaneFilter');
    const options = [el('option', { text: 'All planes', attrs: { value: '-1' } })];
    for (const p of keys) options.push(el('option', { text: `Plane ${p} · ${text(planes[p])}`, attrs: { value: p } }));
    if (this.s.plane >= 0 && !keys.includes(String(this.s.plane))) {
      options.push(el('option', { text: `Plane ${this.s.plane}`, attrs: { value: String(this.s.plane) } }));
    }
    select.replaceChildren(...options);
    select.value = String(this.s.plane);
  }

  // ---- Map points --------------------------------------------------------
  ensureMapPlaneOption(plane) {
    const select = this.q('npMapPlane');
    if (![...select.options].some((o) => Number(o.value) === plane)) {
      select.append(el('option', { text: String(plane), attrs: { value: String(plane) } }));
    }
    select.value = String(plane);
  }

  async loadMapPoints(plane, fit) {
    const s = this.s;
    const target = plane ?? (s.plane >= 0 ? s.plane : s.mapPlane);
    this.ensureMapPlaneOption(target);
    s.mapPlane = target;
    const n = ++this.seq.map;
    let reply;
    try {
      reply = await this.call('NpcPlacementMap', target);
    } catch (err) {
      if (n !== this.seq.map || s.mapPlane !== target) return;
      s.mapPoints = [];
      this.q('npMapNote').classList.remove('hide');
      this.setText('npCaption', `map unavailable · ${messageOf(err)}`);
      this.redraw();
      return;
    }
    if (n !== this.seq.map || s.mapPlane !== target) return;
    s.mapPoints = asArray(reply?.points).filter((p) => drawable(p));
    this.q('npMapNote').classList.toggle('hide', s.mapPoints.length > 0);
    this.setText('npCaption',
      `plane ${target} · ${s.mapPoints.length} spawns · right-click NPC to duplicate · drag to move`);
    if (fit) this.fitPlane();
    else this.redraw();
  }

  // ---- Selection and creation --------------------------------------------
  async select(key, { focus = true } = {}) {
    const s = this.s;
    this.closeMenu(false);
    this.resetPicker();
    s.creating = false;
    s.selectedKey = key;
    s.detail = null;
    s.working = null;
    s.validation = null;
    s.editScale = null;
    this.renderList();
    this.q('npInspector').replaceChildren(el('div', { className: 'np-empty', text: 'Loading placement…' }));
    this.redraw();
    let reply;
    try {
      reply = await this.call('NpcPlacementGet', key);
    } catch (err) {
      if (s.selectedKey !== key || s.creating) return;
      this.q('npInspector').replaceChildren(el('div', { className: 'np-empty np-error' },
        el('div', { text: 'Could not load placement:' }), el('div', { text: messageOf(err) })));
      return;
    }
    if (s.selectedKey !== key || s.creating) return;
    s.detail = reply || {};
    const draft = s.detail.draft;
    const from = draft && draft.operation === 'update' && draft.placement ? draft.placement : s.detail.placement;
    s.working = workingFrom(from || {});
    if (typeof s.detail.source_revision === 'string' && s.detail.source_revision) {
      s.sourceRevision = s.detail.source_revision;
    }
    this.renderInspector();
    if (s.working.plane !== s.mapPlane) this.loadMapPoints(s.working.plane, false);
    if (focus) {
      if (isMoved(this.stored(), s.working)) this.frameEditView();
      else this.centreOn(s.working.x, s.working.y);
    }
    this.redraw();
    this.scheduleValidation();
  }

  // The stored placement of the selection (null while creating).
  stored() {
    const p = this.s.detail?.placement;
    return p ? { ...p, x: Number(p.x), y: Number(p.y), plane: Number(p.plane) } : null;
  }

  editable() {
    const s = this.s;
    if (s.creating) return !!s.working;
    return !!s.working && s.detail?.placement?.editable !== false;
  }

  startCreation(source) {
    const s = this.s;
    this.closeMenu(false);
    this.resetPicker();
    s.creating = true;
    s.selectedKey = null;
    s.detail = null;
    s.validation = null;
    s.working = workingFrom(source);
    this.renderList();
    this.renderInspector();
    this.scheduleValidation();
    this.redraw();
  }

  newPlacement() {
    const { centerX, centerY } = this.s.map;
    const tile = (v) => {
      const r = Math.max(0, Math.round(v));
      return !Number.isFinite(r) || r === 0 ? 3200 : r;
    };
    this.startCreation({ npc_id: 1, x: tile(centerX), y: tile(centerY), plane: this.s.mapPlane, walk_type: 2,
      description: '' });
  }

  cancelCreation() {
    this.s.creating = false;
    this.s.working = null;
    this.s.validation = null;
    this.renderInspector();
    this.redraw();
  }

  // ---- Inspector ---------------------------------------------------------
  renderInspector() {
    const s = this.s;
    const box = this.q('npInspector');
    if (!s.working) {
      box.replaceChildren(el('div', { className: 'np-empty', text: 'Select a placement or create a new one.' }));
      this.renderMovePreview();
      return;
    }
    const readOnly = !s.creating && s.detail?.placement?.editable === false;
    const p = s.detail?.placement || {};
    const draft = s.detail?.draft;
    const head = s.creating
      ? el('div', { className: 'np-insp-head' }, el('h3', { text: 'New static placement' }),
        el('span', { className: 'np-sub', text: 'will be added to the database-managed layout' }),
        el('span', { className: 'pill', text: 'new' }))
      : el('div', { className: 'np-insp-head' },
        el('h3', { text: `#${text(p.npc_id)} ${text(p.name) || '(unnamed)'}` }),
        el('span', { className: 'np-sub',
          text: `${text(p.source)} provenance · order ${text(s.detail?.source_line_number) || '—'} · ${shortRevision(p.record_sha256)}` }),
        el('span', { className: 'pill', text: text(p.draft_status) || 'clean' }));
    const parts = [head];
    if (readOnly) parts.push(el('div', { className: 'np-note', text: CODE_OWNED }));

    const identity = el('fieldset', { className: 'np-section' }, el('legend', { text: 'Identity & tile' }));
    if (!readOnly) identity.append(this.renderPicker());
    for (const [name, label, lo, hi] of NUMBER_FIELDS) identity.append(this.numberField(name, label, lo, hi, readOnly));
    const description = el('input', { attrs: { type: 'text', maxlength: MAX_DESCRIPTION, id: 'npField-description' } });
    description.value = s.working.description;
    description.disabled = readOnly;
    description.addEventListener('input', () => this.editField('description', description.value));
    identity.append(el('label', { className: 'np-field' }, el('span', { text: 'Description / source note' }), description));
    parts.push(identity);

    const movement = el('fieldset', { className: 'np-section' }, el('legend', { text: 'Movement & facing' }));
    const walk = el('select', { attrs: { id: 'npField-walk_type' } },
      ...WALK_TYPES.map(([v, label]) => el('option', { text: label, attrs: { value: String(v) } })));
    if (!WALK_TYPES.some(([v]) => v === s.working.walk_type)) {
      walk.append(el('option', { text: walkTypeLabel(s.working.walk_type), attrs: { value: String(s.working.walk_type) } }));
    }
    walk.value = String(s.working.walk_type);
    walk.disabled = readOnly;
    walk.addEventListener('change', () => this.editField('walk_type', walk.value));
    movement.append(el('label', { className: 'np-field' }, el('span', { text: 'Runtime walk type' }), walk));
    const bounds = el('input', { attrs: { type: 'checkbox', id: 'npField-bounds' } });
    bounds.checked = s.working.bounds_enabled;
    bounds.disabled = readOnly;
    bounds.addEventListener('change', () => this.applyBounds(bounds.checked ? 2 : 0));
    movement.append(el('label', { className: 'np-check' }, bounds, el('span', { text: 'Explicit roaming bounds' })));
    if (!readOnly) {
      const presets = el('div', { className: 'np-presets' });
      for (const [label, radius] of [['±2', 2], ['±5', 5], ['±10', 10], ['Tile', 0]]) {
        const b = el('button', { className: 'btn btn-sm', text: label, attrs: { type: 'button' } });
        b.addEventListener('click', () => this.applyBounds(radius));
        presets.append(b);
      }
      movement.append(presets);
    }
    if (s.working.bounds_enabled) {
      for (const [name, label, lo, hi] of BOUND_FIELDS) movement.append(this.numberField(name, label, lo, hi, readOnly));
    }
    parts.push(movement);

    parts.push(el('fieldset', { className: 'np-section' }, el('legend', { text: 'Spatial diagnostics' }),
      el('dl', { className: 'np-diag', attrs: { id: 'npDiag' } })));
    parts.push(el('fieldset', { className: 'np-section' }, el('legend', { text: 'Validation' }),
      el('ul', { className: 'np-issues', attrs: { id: 'npIssues' } })));
    if (!readOnly) {
      const actions = el('div', { className: 'np-actions' });
      const validate = el('button', { className: 'btn btn-sm', text: 'Validate', attrs: { type: 'button' } });
      validate.addEventListener('click', () => this.runValidation());
      const stage = el('button', {
        className: 'btn btn-sm btn-primary', text: draft ? 'Replace staged draft' : 'Stage change',
        attrs: { type: 'button', id: 'npStage' },
      });
      stage.addEventListener('click', () => this.stage());
      actions.append(validate, stage);
      if (s.creating) {
        const cancel = el('button', { className: 'btn btn-sm', text: 'Cancel new placement', attrs: { type: 'button' } });
        cancel.addEventListener('click', () => this.cancelCreation());
        actions.append(cancel);
      } else {
        const del = el('button', { className: 'btn btn-sm btn-danger', text: 'Stage deletion', attrs: { type: 'button' } });
        del.addEventListener('click', () => this.stageDeletion());
        actions.append(del);
      }
      parts.push(actions);
    }
    box.replaceChildren(...parts);
    this.renderDiagnostics();
    this.renderIssues();
    this.renderMovePreview();
  }

  numberField(name, label, lo, hi, readOnly) {
    const input = el('input', { attrs: { type: 'number', min: lo, max: hi, step: 1, required: '', id: `npField-${name}` } });
    input.value = String(this.s.working[name]);
    input.disabled = readOnly;
    input.addEventListener('input', () => this.editField(name, input.value));
    return el('label', { className: 'np-field' }, el('span', { text: label }), input);
  }

  fieldValue(name) {
    const input = this.q(`npField-${name}`);
    return input ? input.value : String(this.s.working?.[name] ?? '');
  }

  writeFields() {
    for (const [name] of [...NUMBER_FIELDS, ...BOUND_FIELDS]) {
      const input = this.q(`npField-${name}`);
      if (input) input.value = String(this.s.working[name]);
    }
  }

  editField(name, raw) {
    const s = this.s;
    const w = s.working;
    if (!w) return;
    if (name === 'npc_id') this.cancelNpcChoice();
    if (name === 'description') {
      w.description = raw;
    } else {
      const n = raw === '' ? NaN : Number(raw);
      if (!Number.isFinite(n)) {
        this.scheduleValidation();
        this.renderMovePreview();
        return;
      }
      const planeBefore = w.plane;
      w[name] = n;
      if ((name === 'x' || name === 'y') && w.bounds_enabled) {
        const lo = name === 'x' ? 'min_x' : 'min_y';
        const hi = name === 'x' ? 'max_x' : 'max_y';
        w[lo] = Math.min(w[lo], n);
        w[hi] = Math.max(w[hi], n);
        for (const f of [lo, hi]) {
          const input = this.q(`npField-${f}`);
          if (input) input.value = String(w[f]);
        }
      }
      if ((name === 'x' || name === 'y' || name === 'plane') && drawable(w)) {
        if (w.plane !== planeBefore) this.loadMapPoints(w.plane, false);
        this.frameEditView();
      }
    }
    this.renderDiagnostics();
    this.scheduleValidation();
    this.redraw();
  }

  applyBounds(radius) {
    const w = this.s.working;
    if (!w) return;
    w.bounds_enabled = radius > 0;
    w.min_x = w.x - radius;
    w.max_x = w.x + radius;
    w.min_y = w.y - radius;
    w.max_y = w.y + radius;
    this.renderInspector();
    this.scheduleValidation();
    this.redraw();
  }

  renderDiagnostics() {
    const dl = this.q('npDiag');
    if (!dl || !this.s.working) return;
    dl.replaceChildren(...diagnostics(this.s.working).flatMap(([label, value]) =>
      [el('dt', { text: label }), el('dd', { text: value })]));
    this.renderMovePreview();
  }

  renderIssues() {
    const list = this.q('npIssues');
    const v = this.s.validation;
    if (list) {
      const issues = asArray(v?.issues);
      if (!v) list.replaceChildren();
      else if (!issues.length) list.replaceChildren(el('li', { className: 'np-ok', text: 'No blocking issues detected.' }));
      else {
        list.replaceChildren(...issues.map((i) => el('li', {
          className: i.severity === 'error' ? 'np-issue-error' : 'np-issue',
          text: `${text(i.path)} · ${text(i.message)}`,
        })));
      }
    }
    const stage = this.q('npStage');
    if (stage) stage.disabled = (!!v && v.ok !== true) || this.s.picker.importing;
  }

  fieldsValid() {
    return wholeIn(this.fieldValue('x'), 0, MAX_COORDINATE) !== null
      && wholeIn(this.fieldValue('y'), 0, MAX_COORDINATE) !== null;
  }

  renderMovePreview() {
    const node = this.q('npMovePreview');
    if (!node) return;
    const s = this.s;
    const line = movePreview({ working: s.working, stored: this.stored(), creating: s.creating,
      fieldsValid: !s.working || this.fieldsValid(), mapPlane: s.mapPlane });
    node.textContent = line.text;
    node.classList.toggle('changed', line.changed);
  }

  // ---- Validation --------------------------------------------------------
  scheduleValidation() {
    if (this.timers.validate !== null) this.cancel(this.timers.validate);
    this.timers.validate = this.later(() => {
      this.timers.validate = null;
      this.runValidation();
    }, VALIDATE_DEBOUNCE_MS);
  }

  localCheck() {
    const fields = [...NUMBER_FIELDS, ...(this.s.working.bounds_enabled ? BOUND_FIELDS : [])];
    for (const [name, , lo, hi] of fields) {
      if (wholeIn(this.fieldValue(name), lo, hi) === null) {
        return { ok: false, issues: [{ path: name, severity: 'error', message: FIELD_ERROR }] };
      }
    }
    return null;
  }

  // The validation of the working copy now; null when a newer one overtook it.
  async runValidation() {
    const s = this.s;
    if (!s.working) return null;
    const n = ++this.seq.validation;
    const local = this.localCheck();
    let result = local;
    if (!local) {
      try {
        const reply = await this.call('NpcPlacementValidate', copy(s.working), s.creating ? '' : text(s.selectedKey));
        result = { ...(reply || {}), ok: reply?.ok === true, issues: asArray(reply?.issues) };
      } catch (err) {
        result = { ok: false, issues: [{ path: 'service', severity: 'error', message: messageOf(err) }] };
      }
    }
    if (n !== this.seq.validation) return null;
    s.validation = result;
    this.renderIssues();
    return result;
  }

  // ---- Staging -----------------------------------------------------------
  draftArgs() {
    const d = this.s.detail?.draft;
    return [d?.id == null ? '' : String(d.id), d?.revision == null ? '' : String(d.revision)];
  }

  async stage() {
    const s = this.s;
    if (!s.working) return;
    if (s.picker.importing) {
      this.status('Wait for the NPC data to load before staging.', 'error');
      return;
    }
    if (this.timers.validate !== null) {
      this.cancel(this.timers.validate);
      this.timers.validate = null;
    }
    const judged = await this.runValidation();
    if (!judged) return;
    if (!judged.ok) {
      this.status('Resolve validation errors before staging.', 'error');
      return;
    }
    const creating = s.creating;
    const key = creating ? '' : text(s.selectedKey);
    this.status('Staging placement against the current MySQL revision…');
    let reply;
    try {
      reply = await this.call('NpcPlacementStage', creating ? 'create' : 'update', key, copy(s.working),
        s.sourceRevision, ...this.draftArgs());
      if (reply && reply.ok === false) {
        s.validation = { ...reply, ok: false, issues: asArray(reply.issues) };
        this.renderInspector();
        throw new Error('Placement validation failed.');
      }
    } catch (err) {
      this.status(`Stage failed: ${messageOf(err)}`, 'error');
      return;
    }
    this.status(`Staged ${creating ? 'new placement' : key}. Review it in the queue.`, 'success');
    s.creating = false;
    await Promise.all([this.loadQueue(), this.loadList(), this.loadMapPoints()]);
    if (creating) {
      s.working = null;
      s.validation = null;
      this.renderInspector();
      this.redraw();
    } else {
      await this.select(key, { focus: false });
    }
  }

  async stageDeletion() {
    const s = this.s;
    const p = this.stored();
    if (s.creating || !p || p.editable === false) return;
    const key = text(s.selectedKey);
    const question = `Stage deletion of NPC #${text(p.npc_id)} at ${p.x}, ${p.y}, plane ${p.plane}?\n\n`
      + 'Nothing changes live until a verified publish.';
    if (!this.confirm(question)) return;
    try {
      await this.call('NpcPlacementStage', 'delete', key, null, s.sourceRevision, ...this.draftArgs());
    } catch (err) {
      this.status(`Could not stage deletion: ${messageOf(err)}`, 'error');
      return;
    }
    this.status('Deletion staged. Review it in the queue.', 'success');
    await Promise.all([this.loadQueue(), this.loadList()]);
    await this.select(key, { focus: false });
  }

  // ---- NPC picker --------------------------------------------------------
  resetPicker() {
    if (this.timers.npc !== null) this.cancel(this.timers.npc);
    this.timers.npc = null;
    this.seq.npcSearch += 1;
    this.seq.npcChoice += 1;
    this.s.picker = freshPicker();
  }

  cancelNpcChoice() {
    const picker = this.s.picker;
    this.seq.npcChoice += 1;
    picker.selected = null;
    picker.importing = false;
    this.renderPickerState();
  }

  renderPicker() {
    const picker = this.s.picker;
    const input = el('input', {
      attrs: { type: 'search', maxlength: 80, id: 'npNpcSearch', placeholder: 'Name or ID', 'aria-label': 'Find NPC by name or ID' },
    });
    input.value = picker.search;
    input.addEventListener('input', () => this.typeNpcSearch(input.value));
    return el('div', { className: 'np-picker' },
      el('label', { className: 'np-field' }, el('span', { text: 'Find NPC by name or ID' }), input),
      el('div', { className: 'np-hint', text: 'Choose a match to fill the NPC ID and description at your selected tile.' }),
      el('div', { className: 'np-picker-status', attrs: { id: 'npNpcStatus' } }),
      el('div', { className: 'np-picker-rows', attrs: { id: 'npNpcRows' } }),
      el('div', { className: 'np-picker-chosen', attrs: { id: 'npNpcChosen' } }));
  }

  typeNpcSearch(typed) {
    const picker = this.s.picker;
    if (this.timers.npc !== null) this.cancel(this.timers.npc);
    this.timers.npc = null;
    this.seq.npcSearch += 1;
    this.seq.npcChoice += 1;
    Object.assign(picker, {
      search: typed.trim(), page: 1, items: [], total: 0, error: '', importing: false, collapsed: false,
      loading: typed.trim() !== '',
    });
    this.renderPickerState();
    if (picker.search) {
      this.timers.npc = this.later(() => {
        this.timers.npc = null;
        this.searchNpcs();
      }, SEARCH_DEBOUNCE_MS);
    }
  }

  async searchNpcs() {
    const picker = this.s.picker;
    const n = ++this.seq.npcSearch;
    const working = this.s.working;
    picker.loading = true;
    this.renderPickerState();
    let reply;
    try {
      reply = await this.call('MorviDefinitionList', 'npc', picker.search, picker.page, NPC_PER_PAGE);
    } catch (err) {
      if (n !== this.seq.npcSearch || this.s.working !== working) return;
      picker.loading = false;
      picker.error = `Could not search NPCs: ${messageOf(err)}`;
      this.renderPickerState();
      return;
    }
    if (n !== this.seq.npcSearch || this.s.working !== working) return;
    picker.loading = false;
    picker.items = asArray(reply?.items).filter((r) => Number.isInteger(r?.id) && r.id >= 0);
    picker.total = Number(reply?.total) || 0;
    this.renderPickerState();
  }

  renderPickerState() {
    const picker = this.s.picker;
    const status = this.q('npNpcStatus');
    const rows = this.q('npNpcRows');
    if (!status || !rows) return;
    let line = '';
    if (picker.error) line = picker.error;
    else if (picker.importing) line = 'Loading NPC data…';
    else if (picker.loading) line = 'Searching NPCs…';
    else if (!picker.collapsed && picker.search) {
      line = `${picker.total} ${picker.total === 1 ? 'match' : 'matches'}`;
      if (picker.total > 0) line += ` · page ${picker.page} / ${Math.ceil(picker.total / NPC_PER_PAGE)}`;
    }
    status.textContent = line;
    const children = [];
    if (!picker.collapsed) {
      for (const row of picker.items) {
        const name = text(row.name).replace(/_/g, ' ') || '(unnamed NPC)';
        const draftNote = row.status === 'staged' || row.status === 'stale' ? ' · name has a draft' : '';
        const use = el('button', { className: 'btn btn-sm', text: 'Use NPC', attrs: { type: 'button' } });
        use.disabled = picker.importing;
        use.addEventListener('click', () => this.chooseNpc(row.id));
        children.push(el('div', { className: 'np-picker-row' },
          el('span', { text: `${name} #${row.id}${draftNote}` }), use));
      }
      if (picker.search && !picker.error && !picker.loading && !picker.items.length) {
        children.push(el('div', { className: 'np-empty', text: 'No NPCs found. Try another name or ID.' }));
      }
      if (picker.total > NPC_PER_PAGE) {
        const busy = picker.loading || picker.importing;
        const prev = el('button', { className: 'btn btn-sm', text: 'Previous NPCs', attrs: { type: 'button' } });
        const next = el('button', { className: 'btn btn-sm', text: 'Next NPCs', attrs: { type: 'button' } });
        prev.disabled = busy || picker.page <= 1;
        next.disabled = busy || picker.page >= Math.ceil(picker.total / NPC_PER_PAGE);
        prev.addEventListener('click', () => { picker.page -= 1; this.searchNpcs(); });
        next.addEventListener('click', () => { picker.page += 1; this.searchNpcs(); });
        children.push(el('div', { className: 'np-picker-pager' }, prev, next));
      }
    }
    rows.replaceChildren(...children);
    const chosen = this.q('npNpcChosen');
    if (chosen) chosen.textContent = picker.selected ? `Using ${picker.selected.name} · #${picker.selected.id}` : '';
    this.renderIssues();
  }

  async chooseNpc(id) {
    const picker = this.s.picker;
    const n = ++this.seq.npcChoice;
    const working = this.s.working;
    picker.importing = true;
    picker.error = '';
    this.renderPickerState();
    let name;
    try {
      const reply = await this.call('MorviDefinitionGet', 'npc', id);
      const live = reply?.liveDefinition;
      if (!reply || reply.kind !== 'npc' || reply.id !== id || !live || typeof live.name !== 'string' || !live.name.trim()) {
        throw new Error('This NPC has no valid live identity.');
      }
      name = live.name.trim().replace(/_/g, ' ');
    } catch (err) {
      if (n !== this.seq.npcChoice || this.s.working !== working) return;
      picker.importing = false;
      picker.error = `Could not use this NPC: ${messageOf(err)}`;
      this.renderPickerState();
      return;
    }
    if (n !== this.seq.npcChoice || this.s.working !== working) return;
    const note = name.slice(0, MAX_DESCRIPTION);
    const previous = picker.selected?.note;
    working.npc_id = id;
    if (!working.description.trim() || working.description === previous) working.description = note;
    picker.selected = { id, name, note };
    picker.importing = false;
    picker.collapsed = true;
    this.s.validation = null;
    this.renderInspector();
    this.renderPickerState();
    this.q('npField-npc_id')?.focus();
    this.scheduleValidation();
  }

  // ---- Queue and publication ---------------------------------------------
  async loadQueue() {
    const s = this.s;
    const n = ++this.seq.queue;
    const panel = this.q('npQueue');
    panel.setAttribute('aria-busy', 'true');
    let reply;
    try {
      reply = await this.call('NpcPlacementStaging');
    } catch (err) {
      if (n !== this.seq.queue) return;
      panel.setAttribute('aria-busy', 'false');
      this.queueStatus(`Queue unavailable: ${messageOf(err)}`);
      return;
    }
    if (n !== this.seq.queue) return;
    panel.setAttribute('aria-busy', 'false');
    s.queue = reply || {};
    const ids = new Set(asArray(s.queue.items).map((i) => text(i.id)));
    s.queueSelected = new Set([...s.queueSelected].filter((id) => ids.has(id)));
    s.verifiedPlan = null;
    this.q('npPlan').classList.add('hide');
    if (s.queue.summary && s.queue.summary.total !== undefined) this.setText('npQueueCount', text(s.queue.summary.total));
    this.renderQueue();
  }

  renderQueue() {
    const s = this.s;
    const items = asArray(s.queue?.items);
    const list = this.q('npQueueList');
    if (!items.length) {
      list.replaceChildren(el('div', { className: 'np-empty', text: 'No staged placement changes.' }));
      this.q('npPlan').classList.add('hide');
      return;
    }
    list.replaceChildren(...items.map((item) => {
      const id = text(item.id);
      const p = item.placement || {};
      const box = el('input', { attrs: { type: 'checkbox', 'aria-label': `Select ${id}` } });
      box.checked = s.queueSelected.has(id);
      box.disabled = item.status !== 'staged';
      box.addEventListener('change', () => {
        const next = new Set(s.queueSelected);
        if (box.checked) next.add(id);
        else next.delete(id);
        this.setTicked(next);
      });
      const discard = el('button', { className: 'btn btn-sm', text: 'Discard', attrs: { type: 'button' } });
      discard.addEventListener('click', () => this.discard(item));
      return el('div', { className: 'np-queue-row', dataset: { id } }, box,
        el('span', { className: 'pill', text: text(item.status) }),
        el('span', { className: 'np-queue-what',
          text: `${text(item.operation)} #${text(p.npc_id)} · ${text(p.npc_name) || '(unnamed)'}` }),
        el('span', { className: 'np-queue-where',
          text: `${text(p.x)}, ${text(p.y)}, p${text(p.plane)} · by ${text(item.actor_name)} · ${text(item.saved_at)}` }),
        discard);
    }));
  }

  setTicked(next) {
    const s = this.s;
    const same = next.size === s.queueSelected.size && [...next].every((id) => s.queueSelected.has(id));
    s.queueSelected = next;
    if (!same) {
      s.verifiedPlan = null;
      this.q('npPlan').classList.add('hide');
    }
    this.renderQueue();
  }

  async discard(item) {
    if (!this.confirm('Discard this staged placement change?')) return;
    try {
      await this.call('NpcPlacementDiscard', text(item.id), text(item.revision));
    } catch (err) {
      this.queueStatus(`Discard failed: ${messageOf(err)}`);
      return;
    }
    this.queueStatus('Placement draft discarded.');
    await Promise.all([this.loadQueue(), this.loadList()]);
    if (this.s.selectedKey && !this.s.creating) await this.select(this.s.selectedKey, { focus: false });
  }

  async verify() {
    const s = this.s;
    const ids = [...s.queueSelected];
    if (!ids.length) {
      this.queueStatus('Select at least one staged draft.');
      return;
    }
    this.queueStatus(`Verifying ${ids.length} anchored operation(s)…`);
    let plan;
    try {
      plan = (await this.call('NpcPlacementPreview', ids)) || {};
    } catch (err) {
      s.verifiedPlan = null;
      this.q('npPlan').classList.add('hide');
      this.queueStatus(`Verification failed: ${messageOf(err)}`);
      return;
    }
    s.verifiedPlan = plan.safe_to_publish === true ? plan : null;
    this.renderPlan(plan);
    this.queueStatus(s.verifiedPlan ? 'Verified plan ready. Review reload impact before publishing.'
      : 'The selected plan is blocked.');
  }

  renderPlan(plan) {
    const panel = this.q('npPlan');
    const granted = this.hasPermission(DEPLOY_PERMISSION);
    const gates = asArray(plan.gates).map((g) => el('li', { className: g.passed === false ? 'np-gate-failed' : 'np-gate' },
      el('strong', { text: `${g.passed === false ? '✗' : '✓'} ${text(g.name).replace(/_/g, ' ')}` }),
      el('span', { text: text(g.detail) })));
    const warnings = asArray(plan.warnings).map((w) => el('li', { className: 'np-warning', text: text(w) }));
    const facts = [
      ['Source revision', shortRevision(plan.expected_revision)],
      ['Candidate revision', shortRevision(plan.candidate_revision)],
      ['Operations', text(plan.operation_count)],
      ['Spawn count', `${text(plan.before_count)} → ${text(plan.after_count)}`],
    ];
    const box = el('input', { attrs: { type: 'checkbox', id: 'npPublishAck' } });
    box.disabled = !granted;
    const publish = el('button', {
      className: 'btn btn-danger', attrs: { type: 'button', id: 'npPublish' },
      text: granted ? 'Publish & reload live NPCs' : 'Requires cache deploy permission',
    });
    const sync = () => {
      publish.disabled = !(box.checked && granted && this.s.verifiedPlan === plan);
    };
    box.addEventListener('change', sync);
    publish.addEventListener('click', () => this.publish(box, publish));
    sync();
    panel.replaceChildren(
      el('ul', { className: 'np-gates' }, ...gates),
      el('ul', { className: 'np-warnings' }, ...warnings),
      el('dl', { className: 'np-plan-facts' }, ...facts.flatMap(([k, v]) => [el('dt', { text: k }), el('dd', { text: v })])),
      el('label', { className: 'np-check' }, box,
        el('span', { text: 'I understand every active NPC entity and its transient state will reset' })),
      publish);
    panel.classList.remove('hide');
  }

  async publish(box, button) {
    const s = this.s;
    const plan = s.verifiedPlan;
    if (!plan || !box.checked || !this.hasPermission(DEPLOY_PERMISSION)) return;
    const n = plan.operation_count ?? s.queueSelected.size;
    if (!this.confirm(`Apply ${n} verified placement operation(s) now?\n\n${PUBLISH_QUESTION_TAIL}`)) return;
    button.disabled = true;
    this.queueStatus('Applying signed plan on the game thread…');
    let reply;
    try {
      reply = (await this.call('NpcPlacementPublish', text(plan.plan_token), true)) || {};
    } catch (err) {
      s.verifiedPlan = null;
      button.disabled = true;
      this.queueStatus(`Publish failed: ${messageOf(err)}. Verify again before retrying.`);
      return;
    }
    s.verifiedPlan = null;
    s.queueSelected = new Set();
    const runtime = reply.runtime || {};
    this.queueStatus(`Applied revision ${shortRevision(reply.source_revision)}. Recovery ${text(runtime.backup_id) || 'revision retained'}; ${text(runtime.configured_spawns ?? 'all')} static spawns reloaded.`);
    this.status('Live NPC placements reloaded. The world-map atlas will refresh with the next cache publication.', 'success');
    s.working = null;
    s.selectedKey = null;
    s.detail = null;
    s.validation = null;
    s.creating = false;
    this.renderInspector();
    await Promise.all([this.loadQueue(), this.loadList({ preserve: false }), this.loadMapPoints(undefined, true)]);
  }

  async refreshAll() {
    this.status('Refreshing placements and map…');
    await Promise.all([this.loadList(), this.loadMapPoints(), this.loadQueue(), this.underlay.refresh()]);
    this.status('Placements and map refreshed.', 'success');
  }

  // ---- Map view ----------------------------------------------------------
  measure() {
    const box = this.wrap.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, box.width);
    const height = Math.max(1, box.height);
    const bw = Math.max(1, Math.round(width * ratio));
    const bh = Math.max(1, Math.round(height * ratio));
    if (this.canvas.width !== bw) this.canvas.width = bw;
    if (this.canvas.height !== bh) this.canvas.height = bh;
    this.size = { width, height, ratio };
  }

  toScreen(x, y) {
    return worldToScreen(this.s.map, this.size.width, this.size.height, x, y);
  }

  toWorld(sx, sy) {
    return screenToWorld(this.s.map, this.size.width, this.size.height, sx, sy);
  }

  setMap(next) {
    Object.assign(this.s.map, next);
    this.setText('npZoom', zoomLabel(this.s.map.scale));
    this.redraw();
  }

  zoom(factor, ax, ay) {
    this.s.editScale = null;
    this.setMap(zoomAt(this.s.map, this.size.width, this.size.height, factor, ax, ay));
  }

  fitPlane() {
    const fit = fitPoints(this.s.mapPoints, this.size.width, this.size.height);
    if (fit) this.setMap(fit);
    else this.redraw();
  }

  centreOn(x, y) {
    const next = { centerX: x, centerY: y };
    if (this.s.map.scale < 1.5) next.scale = 3;
    this.setMap(next);
  }

  async focusSelected(changePlane) {
    const w = this.s.working;
    if (!w || !drawable(w)) return;
    if (changePlane && w.plane !== this.s.mapPlane) await this.loadMapPoints(w.plane, false);
    this.centreOn(w.x, w.y);
  }

  frameEditView() {
    const s = this.s;
    const w = s.working;
    const points = [w];
    const stored = this.stored();
    if (stored && drawable(stored) && stored.plane === w.plane) points.push(stored);
    if (s.editScale === null) s.editScale = s.map.scale;
    this.setMap(frameEdit(points, this.size.width, this.size.height, s.editScale));
  }

  redraw() {
    if (this.frame) return;
    const raf = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (fn) => setTimeout(fn, 0);
    this.frame = raf(() => {
      this.frame = null;
      this.draw();
    });
  }

  // The point under the working copy's marker or dot: { point, editable } or null.
  pick(sx, sy) {
    const s = this.s;
    const w = s.working;
    if (w && drawable(w) && w.plane === s.mapPlane) {
      const at = this.toScreen(w.x, w.y);
      if (Math.hypot(at.x - sx, at.y - sy) <= 11) {
        const key = s.creating ? null : s.selectedKey;
        return { point: { ...w, key, working: true }, editable: this.editable() };
      }
    }
    let best = null;
    let bestDistance = 9;
    for (const p of s.mapPoints) {
      if (p.plane !== s.mapPlane) continue;
      const at = this.toScreen(p.x, p.y);
      const d = Math.hypot(at.x - sx, at.y - sy);
      if (d < bestDistance) {
        best = p;
        bestDistance = d;
      }
    }
    return best ? { point: best, editable: best.editable !== false } : null;
  }

  draw() {
    const canvas = this.canvas;
    if (!canvas || !canvas.getContext) return;
    this.measure();
    const { width: W, height: H, ratio } = this.size;
    const ctx = canvas.getContext('2d');
    const s = this.s;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    const bg = ctx.createLinearGradient(0, 0, W, H);
    bg.addColorStop(0, '#101117');
    bg.addColorStop(1, '#0b0c10');
    ctx.fillStyle = bg;
    ctx.fillRect(0, 0, W, H);
    this.underlay.draw(ctx, s.map, W, H, s.mapPlane, (x, y) => this.toScreen(x, y), this.q('npTerrain').checked);
    if (this.q('npGrid').checked) this.drawGrid(ctx, W, H);
    this.drawDots(ctx, W, H);
    this.drawSelection(ctx, W, H);
    this.renderMovePreview();
    this.drawnAt = { ...s.map };
  }

  drawGrid(ctx, W, H) {
    const grid = gridLines(this.s.map, W, H);
    if (!grid) return;
    const line = (k, vertical) => {
      const region = k % 64 === 0;
      ctx.strokeStyle = region ? 'rgba(155,92,246,.18)' : 'rgba(255,255,255,.035)';
      ctx.lineWidth = region ? 1 : 0.5;
      ctx.beginPath();
      if (vertical) {
        const { x } = this.toScreen(k - 0.5, 0);
        ctx.moveTo(x, 0);
        ctx.lineTo(x, H);
      } else {
        const { y } = this.toScreen(0, k - 0.5);
        ctx.moveTo(0, y);
        ctx.lineTo(W, y);
      }
      ctx.stroke();
    };
    for (const k of grid.xs) line(k, true);
    for (const k of grid.ys) line(k, false);
  }

  drawDots(ctx, W, H) {
    const s = this.s;
    const names = this.q('npNames').checked && s.map.scale >= 2;
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = '#111';
    for (const p of s.mapPoints) {
      if (p.plane !== s.mapPlane) continue;
      const at = this.toScreen(p.x, p.y);
      if (at.x < -8 || at.y < -8 || at.x > W + 8 || at.y > H + 8) continue;
      ctx.beginPath();
      ctx.arc(at.x, at.y, p.key === s.selectedKey ? 4 : 2.2, 0, Math.PI * 2);
      ctx.fillStyle = sourceColour(p.source);
      ctx.fill();
      ctx.stroke();
      if (names) {
        const label = text(p.name) || `NPC ${text(p.npc_id)}`;
        ctx.font = '10px sans-serif';
        ctx.lineWidth = 3;
        ctx.strokeStyle = '#101117';
        ctx.strokeText(label, at.x + 7, at.y - 5);
        ctx.fillStyle = '#fff';
        ctx.fillText(label, at.x + 7, at.y - 5);
        ctx.lineWidth = 1.5;
        ctx.strokeStyle = '#111';
      }
    }
  }

  label(ctx, W, H, content, x, y, colour) {
    ctx.font = 'bold 11px sans-serif';
    const width = ctx.measureText(content).width;
    const lx = Math.min(Math.max(x + 12, 6), W - 6 - width);
    const ly = Math.min(Math.max(y, 15), H - 8);
    ctx.lineWidth = 4;
    ctx.strokeStyle = '#101117';
    ctx.strokeText(content, lx, ly);
    ctx.fillStyle = colour;
    ctx.fillText(content, lx, ly);
  }

  drawSelection(ctx, W, H) {
    const s = this.s;
    const selectedPoint = s.mapPoints.find((p) => p.key === s.selectedKey);
    const target = s.working || selectedPoint;
    if (!target || !drawable(target) || target.plane !== s.mapPlane) {
      this.drawMoved(ctx, W, H);
      return;
    }
    if (target.bounds_enabled) {
      const a = this.toScreen(target.min_x - 0.5, target.max_y + 0.5);
      const b = this.toScreen(target.max_x + 0.5, target.min_y - 0.5);
      ctx.fillStyle = 'rgba(239,59,59,.08)';
      ctx.fillRect(a.x, a.y, b.x - a.x, b.y - a.y);
      ctx.strokeStyle = 'rgba(239,91,91,.75)';
      ctx.lineWidth = 1;
      ctx.strokeRect(a.x, a.y, b.x - a.x, b.y - a.y);
    }
    this.drawMoved(ctx, W, H);
    const at = this.toScreen(target.x, target.y);
    ctx.beginPath();
    ctx.arc(at.x, at.y, 7, 0, Math.PI * 2);
    ctx.strokeStyle = '#fff';
    ctx.lineWidth = 2;
    ctx.stroke();
    ctx.beginPath();
    ctx.arc(at.x, at.y, 10, 0, Math.PI * 2);
    ctx.strokeStyle = '#ef3b3b';
    ctx.lineWidth = 1;
    ctx.stroke();
    const moved = s.working && isMoved(this.stored(), s.working);
    if (s.working && (moved || s.creating)) {
      ctx.beginPath();
      ctx.arc(at.x, at.y, 5, 0, Math.PI * 2);
      ctx.fillStyle = '#70e1aa';
      ctx.fill();
      this.label(ctx, W, H, `${s.creating ? 'New ' : 'Proposed '}${positionText(s.working)}`, at.x, at.y - 15, '#70e1aa');
    }
  }

  drawMoved(ctx, W, H) {
    const s = this.s;
    const stored = this.stored();
    if (!s.working || !isMoved(stored, s.working) || stored.plane !== s.mapPlane) return;
    const from = this.toScreen(stored.x, stored.y);
    if (s.working.plane === s.mapPlane) {
      const to = this.toScreen(s.working.x, s.working.y);
      ctx.save();
      ctx.setLineDash([4, 4]);
      ctx.strokeStyle = '#ffdc7b';
      ctx.lineWidth = 2;
      ctx.beginPath();
      ctx.moveTo(from.x, from.y);
      ctx.lineTo(to.x, to.y);
      ctx.stroke();
      ctx.restore();
    }
    ctx.beginPath();
    ctx.arc(from.x, from.y, 5, 0, Math.PI * 2);
    ctx.fillStyle = '#eebd6f';
    ctx.fill();
    ctx.strokeStyle = '#111';
    ctx.lineWidth = 2;
    ctx.stroke();
    this.label(ctx, W, H, `Current ${positionText(stored)}`, from.x, from.y + 16, '#eebd6f');
  }

  // ---- Gestures ----------------------------------------------------------
  canvasPoint(e) {
    const box = this.canvas.getBoundingClientRect();
    return { x: e.clientX - box.left, y: e.clientY - box.top };
  }

  moveWorkingTo(wx, wy) {
    const w = this.s.working;
    if (!w) return;
    const clamp = (v) => Math.min(MAX_COORDINATE, Math.max(0, Math.round(v)));
    const x = clamp(wx);
    const y = clamp(wy);
    if (w.bounds_enabled) {
      const dx = x - w.x;
      const dy = y - w.y;
      w.min_x += dx;
      w.max_x += dx;
      w.min_y += dy;
      w.max_y += dy;
    }
    w.x = x;
    w.y = y;
    w.plane = this.s.mapPlane;
    this.writeFields();
    this.renderDiagnostics();
    this.scheduleValidation();
    this.redraw();
  }

  cancelGesture() {
    const g = this.s.gesture;
    if (!g) return;
    this.s.gesture = null;
    this.s.dragging = false;
    if (g.before && this.s.working) {
      Object.assign(this.s.working, g.before);
      this.writeFields();
      this.renderDiagnostics();
      this.renderInspector();
      this.scheduleValidation();
    }
    this.redraw();
  }

  async pointerDown(e) {
    const s = this.s;
    if (e.button !== 0 || s.dragging) return;
    this.canvas.focus();
    const at = this.canvasPoint(e);
    const picked = this.pick(at.x, at.y);
    const kind = picked && picked.editable ? 'placement' : 'pan';
    const g = {
      kind, pointer: e.pointerId, startX: at.x, startY: at.y, world: this.toWorld(at.x, at.y), picked,
      ready: false, released: false, pending: null, before: null,
    };
    s.gesture = g;
    s.dragging = true;
    s.moved = false;
    s.lastX = at.x;
    s.lastY = at.y;
    s.skipClick = kind === 'placement';
    this.canvas.setPointerCapture?.(e.pointerId);
    if (kind !== 'placement') return;
    const key = picked.point.key;
    if (!picked.point.working && key !== s.selectedKey) await this.select(key, { focus: false });
    if (s.gesture !== g) return;
    if (this.editable()) {
      g.before = copy(s.working);
      g.origin = { x: picked.point.x, y: picked.point.y };
      g.ready = true;
      if (g.pending) this.dragTo(g, g.pending);
      if (g.released) this.endGesture();
    } else {
      g.kind = 'readonly';
    }
  }

  dragTo(g, at) {
    const world = this.toWorld(at.x, at.y);
    this.moveWorkingTo(g.origin.x + (world.x - g.world.x), g.origin.y + (world.y - g.world.y));
  }

  pointerMove(e) {
    const s = this.s;
    const at = this.canvasPoint(e);
    const hover = this.pick(at.x, at.y);
    const world = this.toWorld(at.x, at.y);
    const rx = Math.round(world.x);
    const ry = Math.round(world.y);
    this.setText('npCursor', hover
      ? `${text(hover.point.name) || `NPC ${text(hover.point.npc_id)}`} · ${hover.point.x}, ${hover.point.y} · p${s.mapPlane}`
      : `x ${rx} · y ${ry} · region ${regionId(rx, ry)}`);
    this.canvas.classList.toggle('np-hover', !!hover && hover.editable);
    const g = s.gesture;
    if (!g || e.pointerId !== g.pointer) return;
    if (!s.moved && Math.hypot(at.x - g.startX, at.y - g.startY) > DRAG_THRESHOLD) s.moved = true;
    if (g.kind === 'pan') {
      this.setMap({
        centerX: s.map.centerX - (at.x - s.lastX) / s.map.scale,
        centerY: s.map.centerY + (at.y - s.lastY) / s.map.scale,
      });
    } else if (g.kind === 'placement' && s.moved) {
      if (g.ready) this.dragTo(g, at);
      else g.pending = at;
    }
    s.lastX = at.x;
    s.lastY = at.y;
  }

  endGesture() {
    this.s.gesture = null;
    this.s.dragging = false;
  }

  wireCanvas() {
    const c = this.canvas;
    c.addEventListener('pointerdown', (e) => this.pointerDown(e));
    c.addEventListener('pointermove', (e) => this.pointerMove(e));
    c.addEventListener('pointerup', (e) => {
      const g = this.s.gesture;
      if (!g || e.pointerId !== g.pointer) return;
      if (g.kind === 'placement' && !g.ready) {
        g.released = true;
        return;
      }
      this.endGesture();
    });
    c.addEventListener('pointercancel', () => this.cancelGesture());
    c.addEventListener('lostpointercapture', () => {
      if (this.s.gesture && !this.s.gesture.released) this.cancelGesture();
    });
    c.addEventListener('click', (e) => {
      const s = this.s;
      const skip = s.skipClick || s.moved;
      s.skipClick = false;
      if (skip) return;
      const at = this.canvasPoint(e);
      const picked = this.pick(at.x, at.y);
      if (picked && !picked.point.working && picked.point.key !== s.selectedKey) this.select(picked.point.key, { focus: false });
    });
    c.addEventListener('dblclick', (e) => {
      if (!this.editable()) return;
      const at = this.canvasPoint(e);
      const world = this.toWorld(at.x, at.y);
      this.moveWorkingTo(world.x, world.y);
    });
    c.addEventListener('wheel', (e) => {
      e.preventDefault();
      const at = this.canvasPoint(e);
      this.zoom(e.deltaY < 0 ? 1.25 : 0.8, at.x, at.y);
      this.closeMenu(false);
    }, { passive: false });
    c.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      if (this.s.dragging) return;
      const at = this.canvasPoint(e);
      const picked = this.pick(at.x, at.y);
      if (picked) this.openMenu(picked, e.clientX, e.clientY);
      else this.closeMenu(false);
    });
    c.addEventListener('keydown', (e) => this.canvasKey(e));
    if (typeof ResizeObserver === 'function') {
      this.resizer = new ResizeObserver(() => {
        this.closeMenu(false);
        this.redraw();
      });
      this.resizer.observe(this.wrap);
    }
  }

  canvasKey(e) {
    const s = this.s;
    if (e.key === 'Escape' && s.gesture) {
      e.preventDefault();
      this.cancelGesture();
      return;
    }
    if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      const w = s.working;
      if (w && drawable(w) && w.plane === s.mapPlane) {
        const at = this.toScreen(w.x, w.y);
        const box = this.canvas.getBoundingClientRect();
        this.openMenu({ point: { ...w, key: s.creating ? null : s.selectedKey, working: true }, editable: this.editable() },
          box.left + at.x, box.top + at.y);
      }
      return;
    }
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const pan = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] }[e.key];
    if (pan) {
      e.preventDefault();
      this.setMap({ centerX: s.map.centerX + (32 * pan[0]) / s.map.scale, centerY: s.map.centerY + (32 * pan[1]) / s.map.scale });
    } else if (e.key === '+' || e.key === '=') {
      e.preventDefault();
      this.zoom(1.25);
    } else if (e.key === '-') {
      e.preventDefault();
      this.zoom(0.8);
    } else if (e.key === 'Home') {
      e.preventDefault();
      this.focusSelected(false);
    }
  }

  // ---- Context menu and duplication --------------------------------------
  wireMenu() {
    const menu = this.q('npMenu');
    const button = this.q('npMenuDuplicate');
    button.addEventListener('click', () => this.duplicate());
    menu.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' || e.key === 'Tab') {
        e.preventDefault();
        this.closeMenu(true);
      } else if (['ArrowUp', 'ArrowDown', 'Home', 'End'].includes(e.key)) {
        e.preventDefault();
        button.focus();
      }
    });
    document.addEventListener('pointerdown', (e) => {
      if (!menu.classList.contains('hide') && !menu.contains(e.target)) this.closeMenu(false);
    }, true);
    window.addEventListener('resize', () => this.closeMenu(false));
    window.addEventListener('blur', () => this.closeMenu(false));
  }

  openMenu(picked, clientX, clientY) {
    const menu = this.q('npMenu');
    const p = picked.point;
    this.seq.menu += 1;
    this.menuTarget = { ...picked, id: this.seq.menu };
    this.setText('npMenuTitle', `NPC #${text(p.npc_id)} · ${p.x}, ${p.y} · p${p.plane}`);
    let hint = 'Stage this new placement before duplicating it.';
    if (!picked.editable) hint = 'This placement is controlled by a code-owned lifecycle.';
    else if (p.key) hint = 'Copy onto this tile, then drag the green dot to a new location.';
    this.setText('npMenuHint', hint);
    const button = this.q('npMenuDuplicate');
    button.textContent = 'Duplicate placement';
    button.disabled = !(picked.editable && p.key);
    menu.classList.remove('hide');
    const box = menu.getBoundingClientRect();
    const host = this.wrap.getBoundingClientRect();
    const x = Math.min(Math.max(clientX, 8), window.innerWidth - box.width - 8);
    const y = Math.min(Math.max(clientY, 8), window.innerHeight - box.height - 8);
    menu.style.left = `${x - host.left}px`;
    menu.style.top = `${y - host.top}px`;
    (button.disabled ? menu : button).focus?.();
  }

  closeMenu(focusCanvas) {
    const menu = this.q('npMenu');
    if (!menu || menu.classList.contains('hide')) return;
    menu.classList.add('hide');
    this.menuTarget = null;
    this.seq.menu += 1;
    if (focusCanvas) this.canvas.focus();
  }

  async duplicate() {
    const target = this.menuTarget;
    if (!target || !target.editable || !target.point.key) return;
    const button = this.q('npMenuDuplicate');
    button.textContent = 'Loading placement…';
    button.disabled = true;
    let source;
    try {
      if (target.point.key === this.s.selectedKey && this.s.working) {
        source = copy(this.s.working);
      } else {
        const reply = await this.call('NpcPlacementGet', target.point.key);
        if (!this.menuTarget || this.menuTarget.id !== target.id) return;
        if (!reply?.placement || reply.placement.editable === false) throw new Error('This placement cannot be duplicated.');
        source = workingFrom(reply.placement);
      }
    } catch (err) {
      if (!this.menuTarget || this.menuTarget.id !== target.id) return;
      this.closeMenu(false);
      this.status(`Could not duplicate placement: ${messageOf(err)}`, 'error');
      return;
    }
    this.startCreation(source);
    this.canvas.focus();
    const w = this.s.working;
    this.status(`Duplicated NPC #${w.npc_id} at ${w.x}, ${w.y}, plane ${w.plane}. Drag the green dot, then stage and review the new placement.`, 'success');
  }
}

