// The visual interface editor: a widget tree drawn inside a game screen
// region, the tree of the root's children and a property sheet whose edits
// are saved in a batch. One editor per page; every backend text reaches
// the stage as text.
import { NOT_IN_THIS_BUILD, callBackend, hasMethod } from '../../backend.js';
import { el, escapeHTML } from '../../dom.js';

export { escapeHTML };

export const TYPE_LABELS = Object.freeze({
  0: 'Container', 1: 'ModelList', 2: 'Inventory', 3: 'Box', 4: 'Text', 5: 'Sprite', 6: 'Model', 7: 'Item List',
  8: 'Tooltip',
});
export const typeLabel = (type) => TYPE_LABELS[type] ?? '?';

export const REGIONS = Object.freeze([
  { name: 'Screen', width: 512, height: 334 },
  { name: 'Inventory', width: 190, height: 261 },
  { name: 'Chatbox', width: 479, height: 96 },
  { name: 'Fullscreen', width: 765, height: 503 },
]);

export const SLOT = 32;
// Definitions asked for at once.
export const LOADS_AT_ONCE = 6;
export const FONTS = Object.freeze([
  { size: 11, weight: 400 }, { size: 12, weight: 400 }, { size: 12, weight: 700 }, { size: 8, weight: 400 },
]);
const FONT_FACE = '"Lucida Console", Consolas, monospace';
const TEXT_FALLBACK = '#ffeb3b';

const COMMON_ROWS = [['id', 'interfaceId'], ['parentId', 'parentId'], ['type', 'type'], ['atActionType', 'atActionType'],
  ['contentType', 'contentType'], ['width', 'width'], ['height', 'height'], ['opacity', 'opacity'],
  ['hoverType', 'hoverType'], ['tooltip', 'tooltip']];
const TYPE_ROWS = {
  0: [['scrollMax', 'scrollMax'], ['mouseoverTriggered', 'isMouseoverTriggered']],
  1: [['scrollMax', 'scrollMax']],
  2: [['inventoryInterface', 'isInventoryInterface'], ['usableItemInterface', 'usableItemInterface'],
    ['invSpritePadX', 'invSpritePadX'], ['invSpritePadY', 'invSpritePadY'], ['selectedActionName', 'selectedActionName'],
    ['spellName', 'spellName'], ['spellUsableOn', 'spellUsableOn']],
  3: [['filled', 'isFilled'], ['disabledColor', 'disabledColor'], ['enabledColor', 'enabledColor'],
    ['mouseOverDisabledColor', 'anInt219'], ['mouseOverEnabledColor', 'anInt216']],
  4: [['disabledText', 'disabledMessage'], ['enabledText', 'enabledMessage'], ['centered', 'centerText'],
    ['shadowed', 'textShadow'], ['fontId', 'fontIndex'], ['textColor', 'textColor'], ['disabledColor', 'disabledColor'],
    ['enabledColor', 'enabledColor']],
  5: [['disabledSpriteName', 'spriteDisabledName'], ['enabledSpriteName', 'spriteEnabledName'],
    ['disabledSpriteId', 'anInt233']],
  6: [['modelZoom', 'modelZoom'], ['verticalRotation', 'modelRotation1'], ['horizontalRotation', 'modelRotation2'],
    ['disabledMediaType', 'defaultMediaType'], ['disabledMediaId', 'mediaID'], ['enabledMediaType', 'enabledMediaType'],
    ['enabledMediaId', 'enabledMediaId']],
  7: [['inventoryInterface', 'type7IsInventoryInterface'], ['centered', 'type7CenterText'],
    ['shadowed', 'type7TextShadow'], ['disabledColor', 'disabledColor'], ['invSpritePadX', 'invSpritePadX'],
    ['invSpritePadY', 'invSpritePadY']],
  8: [['disabledText', 'disabledMessage']],
};
export const propertyRows = (type) => [...COMMON_ROWS, ...(TYPE_ROWS[type] || [])];

const int = (v) => {
  const n = Number(v);
  return Number.isFinite(n) ? Math.trunc(n) : 0;
};

// "#rrggbb" of a colour value, or null for none (absent, or 0 as a 32-bit
// integer).
export function colorOf(value) {
  if (value === undefined || value === null || value === '') return null;
  const n = Number(value);
  if (!Number.isFinite(n) || (n | 0) === 0) return null;
  return `#${((n | 0) & 0xffffff).toString(16).padStart(6, '0')}`;
}

// The CSS opacity of a widget: 0 is opaque, else (256 − o) / 256.
export function opacityOf(def) {
  const o = int(def?.opacity) & 255;
  return o === 0 ? '1' : ((256 - o) / 256).toFixed(3);
}

// The pixel size of an inventory or item list: slot columns and rows, each
// stepping by a slot and its pad.
export function inventorySize(def) {
  const cols = Math.max(1, int(def.width));
  const rows = Math.max(1, int(def.height));
  const padX = Math.max(0, int(def.invSpritePadX));
  const padY = Math.max(0, int(def.invSpritePadY));
  return { cols, rows, padX, padY, width: cols * (SLOT + padX), height: rows * (SLOT + padY) };
}

export const fontOf = (index) => FONTS[int(index)] || FONTS[0];
export const textLines = (message) => String(message ?? '').split(/\n|\\n/);

// The media of a model widget and its placeholder label.
export function modelMedia(def) {
  const pick = (...keys) => keys.map((k) => def[k]).find((v) => v !== undefined && v !== null);
  const type = int(pick('mediaType', 'disabledMediaType', 'defaultMediaType') ?? 0);
  const rawId = pick('mediaID', 'mediaId', 'disabledMediaId');
  const id = rawId === undefined ? -1 : int(rawId);
  let label;
  if (type === 0 || type === 2) label = 'player';
  else if (type === 1) label = id >= 0 ? `model #${id}` : 'model';
  else if (type === 4) label = id >= 0 ? `npc #${id}` : 'npc';
  else label = `model (type ${type})`;
  return { type, id, label };
}

// The editor of a property row, by the first rule that fits. A text value
// keeps a text field whatever its key, so that no text is turned into 0.
const BOOL_PREFIX = /^(is|has|filled|centered|shadowed|triggered|mouseover|usable)/i;
const NUMBER_PREFIX = /^(width|height|x|y|pad|zoom|rotation|font|scroll|action|content|hover|opacity|type|id|max|spell)/i;
export function editorKind(key, value) {
  if (typeof value === 'boolean' || BOOL_PREFIX.test(key)) return 'check';
  if (/color$/i.test(key)) return 'color';
  if (typeof value === 'number' || (typeof value !== 'string' && NUMBER_PREFIX.test(key))) return 'number';
  return 'text';
}

// The value an editor's input stands for.
export function editedValue(kind, input) {
  if (kind === 'check') return input.checked;
  if (kind === 'color') return /^#[0-9a-f]{6}$/i.test(input.value) ? parseInt(input.value.slice(1), 16) : 0;
  if (kind === 'number') {
    const n = parseInt(input.value, 10);
    return Number.isNaN(n) ? 0 : n;
  }
  return input.value;
}

// ---- The page's one editor --------------------------------------------------
const spriteCache = new Map(); // name -> Promise of a data URL or null
const avatarCache = new Map(); // user name -> Promise of the avatar
let previewModule = null;
const prefs = { regionIdx: 0, showTooltips: false, showModels: false, previewUsername: '' };
let editor = null;
let dialogs = typeof window !== 'undefined' ? window : { confirm: () => true };

// Sets where the editor asks its questions (a test's scripted dialogs).
export function setDialogs(d) {
  dialogs = d;
}

// Whether edits of the current editor are not saved.
export const hasUnsavedEdits = () => !!editor && editor.dirtyIds.size > 0;

// Forgets the current editor and its unsaved edits (once the user agreed).
export function discardEdits() {
  editor = null;
}

// True when nothing unsaved would be lost, or the user agrees to lose it.
export function confirmDiscard() {
  if (!hasUnsavedEdits()) return true;
  const n = editor.dirtyIds.size;
  return !!dialogs.confirm(`${n} edited widget${n === 1 ? ' is' : 's are'} not saved. Discard ${n === 1 ? 'it' : 'them'}?`);
}

function fetchSprite(backend, name) {
  if (!spriteCache.has(name)) {
    spriteCache.set(name, callBackend(backend, 'CacheFetchMediaSpritePng', name)
      .then((url) => (typeof url === 'string' && url ? url : null), () => null));
  }
  return spriteCache.get(name);
}

function fetchAvatar(backend, name) {
  if (!avatarCache.has(name)) {
    const p = callBackend(backend, 'GetPlayerAvatar', name, 'both');
    p.catch(() => avatarCache.delete(name));
    avatarCache.set(name, p);
  }
  return avatarCache.get(name);
}

function modelPreviewModule() {
  previewModule ??= import('../../_model-preview.js').catch((err) => {
    previewModule = null;
    throw err;
  });
  return previewModule;
}

class Stage {
  constructor(host, rootId, backend) {
    this.host = host;
    this.backend = backend;
    this.rootId = rootId;
    this.rootDef = null;
    this.childDefs = new Map();
    this.asked = new Map(); // id -> pending load
    this.failed = new Set();
    this.selectedId = null;
    this.selectedDef = null;
    this.dirtyIds = new Set();
    this.generation = 0;
    this.previews = [];
    this.running = 0;
    this.waiting = [];
  }

  // Runs `fn` (which answers a promise) once fewer than LOADS_AT_ONCE of
  // the earlier ones are still running.
  limited(fn) {
    return new Promise((resolve, reject) => {
      const run = () => {
        this.running += 1;
        Promise.resolve().then(fn).then(resolve, reject).finally(() => {
          this.running -= 1;
          this.waiting.shift()?.();
        });
      };
      if (this.running < LOADS_AT_ONCE) run();
      else this.waiting.push(run);
    });
  }

  // A definition, from the loaded ones or the backend (each id asked for
  // once); null when it cannot be had.
  load(id) {
    if (this.childDefs.has(id)) return Promise.resolve(this.childDefs.get(id));
    if (!this.asked.has(id)) {
      this.asked.set(id, this.limited(() => callBackend(this.backend, 'CacheGetInterface', id)).then((detail) => {
        let def = detail && detail.def && typeof detail.def === 'object' ? detail.def : null;
        if (!def || !Object.keys(def).length) {
          def = detail && typeof detail.json === 'string' && detail.json ? JSON.parse(detail.json) : {};
        }
        this.childDefs.set(id, def);
        return def;
      }).catch(() => {
        this.failed.add(id);
        return null;
      }));
    }
    return this.asked.get(id);
  }

  set(part, text, kind = '') {
    const node = this.host.querySelector(`.iv-${part}`);
    if (!node) return;
    node.textContent = text;
    if (part === 'status') node.className = `iv-status${kind ? ` ${kind}` : ''}`;
  }

  // ---- Drawing ------------------------------------------------------------
  draw() {
    const root = this.rootDef;
    const w = Math.max(32, int(root.width));
    const h = Math.max(32, int(root.height));
    const region = REGIONS[prefs.regionIdx] || REGIONS[0];
    const regionSelect = el('select', { className: 'iv-region' }, ...REGIONS.map((r, i) => {
      const o = el('option', { text: `${r.name} (${r.width}×${r.height})`, attrs: { value: i } });
      o.selected = i === prefs.regionIdx;
      return o;
    }));
    regionSelect.addEventListener('change', () => {
      prefs.regionIdx = int(regionSelect.value);
      this.draw();
    });
    const models = el('input', { attrs: { type: 'checkbox' }, className: 'iv-models' });
    models.checked = prefs.showModels;
    models.addEventListener('change', () => {
      prefs.showModels = models.checked;
      this.draw();
    });
    const user = el('input', { className: 'iv-username', attrs: { type: 'text', placeholder: 'player username…' } });
    user.value = prefs.previewUsername;
    user.classList.toggle('hide', !prefs.showModels);
    user.addEventListener('change', () => {
      const name = user.value.trim();
      if (name === prefs.previewUsername) return;
      prefs.previewUsername = name;
      avatarCache.delete(name);
      this.draw();
    });
    const tips = el('input', { attrs: { type: 'checkbox' }, className: 'iv-tooltips' });
    tips.checked = prefs.showTooltips;
    tips.addEventListener('change', () => {
      prefs.showTooltips = tips.checked;
      this.draw();
    });
    const save = el('button', { className: 'btn btn-sm iv-save', attrs: { type: 'button' } });
    save.addEventListener('click', () => this.saveDirty());
    const toolbar = el('div', { className: 'iv-toolbar' },
      el('label', {}, 'Region: ', regionSelect),
      el('span', { className: 'iv-root-info', text: `#${root.interfaceId ?? this.rootId} · ${typeLabel(root.type)} · ${w}×${h}` }),
      el('label', {}, models, ' 3D models'), user,
      el('label', {}, tips, ' Tooltips'), save,
      el('span', { className: 'iv-status' }));
    this.viewport = el('div', { className: 'iv-viewport' });
    this.viewport.style.width = `${region.width}px`;
    this.viewport.style.height = `${region.height}px`;
    this.host.replaceChildren(toolbar, el('div', { className: 'iv-body' }, this.viewport,
      el('div', { className: 'iv-panels' },
        el('div', { className: 'iv-panel' }, el('div', { className: 'section-title', text: 'Tree' }),
          el('div', { className: 'iv-tree' })),
        el('div', { className: 'iv-panel' }, el('div', { className: 'section-title', text: 'Properties' }),
          el('div', { className: 'iv-props' })))));
    this.updateSaveButton();
    this.drawRoot();
    this.drawTree();
    this.drawProps();
  }

  drawRoot() {
    const region = REGIONS[prefs.regionIdx] || REGIONS[0];
    const w = Math.max(32, int(this.rootDef.width));
    const h = Math.max(32, int(this.rootDef.height));
    for (const p of this.previews.splice(0)) p.dispose?.();
    this.generation += 1;
    const node = this.widget(this.rootDef, Math.max(0, (region.width - w) / 2), Math.max(0, (region.height - h) / 2),
      { width: w, height: h });
    this.viewport.replaceChildren(...(node ? [node] : []));
  }

  widget(def, x, y, size) {
    const type = int(def.type);
    if (type === 8 && !prefs.showTooltips) return null;
    const width = size ? size.width : (typeof def.width === 'number' ? def.width : 0);
    const height = size ? size.height : (typeof def.height === 'number' ? def.height : 0);
    const id = int(def.interfaceId);
    const box = el('div', {
      className: `iv-widget iv-type-${type}${id === this.selectedId ? ' selected' : ''}`,
      attrs: { title: `#${id} · ${typeLabel(type)} · ${width}×${height}` },
      dataset: { id, opacity: opacityOf(def) },
    });
    Object.assign(box.style, { left: `${x}px`, top: `${y}px`, width: `${width}px`, height: `${height}px`,
      opacity: opacityOf(def) });
    box.addEventListener('click', (e) => {
      e.stopPropagation();
      this.select(id);
    });
    const gen = this.generation;
    switch (type) {
      case 0: this.drawContainer(box, def, gen); break;
      case 2: case 7: this.drawInventory(box, def, type); break;
      case 3: {
        const color = colorOf(def.disabledColor) || '#000000';
        if (def.isFilled) box.style.background = color;
        else box.style.border = `1px solid ${color}`;
        break;
      }
      case 4: this.drawText(box, def); break;
      case 5: this.drawSprite(box, def); break;
      case 6: this.drawModel(box, def, width, height, gen); break;
      case 8: box.append(el('span', { text: String(def.disabledMessage || '(tooltip)') })); break;
      default: box.classList.add('iv-unknown'); box.append(el('span', { text: `? type=${def.type}` }));
    }
    return box;
  }

  drawContainer(box, def, gen) {
    const children = Array.isArray(def.children) ? def.children : [];
    children.forEach((childId, i) => {
      this.load(int(childId)).then((child) => {
        if (!child || gen !== this.generation) return;
        const x = Array.isArray(def.childX) ? int(def.childX[i]) : 0;
        const y = Array.isArray(def.childY) ? int(def.childY[i]) : 0;
        const node = this.widget(child, x, y);
        if (node) box.append(node);
      });
    });
  }

  drawInventory(box, def) {
    const s = inventorySize(def);
    box.style.width = `${s.width}px`;
    box.style.height = `${s.height}px`;
    const sprites = Array.isArray(def.inv2Sprites) ? def.inv2Sprites : [];
    for (let row = 0; row < s.rows; row += 1) {
      for (let col = 0; col < s.cols; col += 1) {
        const slot = sprites[row * s.cols + col];
        if (!slot || !slot.present || !slot.name) continue;
        const cell = el('div', { className: 'iv-slot' });
        Object.assign(cell.style, { left: `${col * (SLOT + s.padX) + int(slot.x)}px`,
          top: `${row * (SLOT + s.padY) + int(slot.y)}px` });
        const name = String(slot.name);
        if (name.startsWith('#')) {
          cell.classList.add('iv-red');
          cell.textContent = `noncanonical ${name}`;
        } else {
          cell.textContent = name.split(',')[0].slice(0, 9);
          this.spriteInto(cell, name, () => {});
        }
        box.append(cell);
      }
    }
  }

  drawText(box, def) {
    const font = fontOf(def.fontIndex);
    const color = colorOf(def.textColor) || colorOf(def.disabledColor) || TEXT_FALLBACK;
    textLines(def.disabledMessage).forEach((line, i) => {
      const node = el('div', { className: 'iv-line', text: line });
      Object.assign(node.style, {
        top: `${i * font.size}px`, fontSize: `${font.size}px`, fontWeight: String(font.weight), fontFamily: FONT_FACE,
        color, textAlign: def.centerText ? 'center' : 'left', textShadow: def.textShadow ? '1px 1px 0 #000' : 'none',
      });
      box.append(node);
    });
  }

  placeholder(box, name, reason) {
    box.classList.add('iv-red');
    box.title = `HARN sprite reference "${name}" could not be previewed: ${reason}.`;
    box.replaceChildren(el('span', { text: name }), el('span', { className: 'iv-reason', text: reason }));
  }

  spriteInto(holder, name, onMissing) {
    if (!hasMethod(this.backend, 'CacheFetchMediaSpritePng')) {
      onMissing(NOT_IN_THIS_BUILD);
      return;
    }
    fetchSprite(this.backend, name).then((url) => {
      if (!url) {
        onMissing('named asset not found');
        return;
      }
      const img = el('img', { className: 'iv-sprite', attrs: { src: url, alt: '' } });
      holder.replaceChildren(img);
    });
  }

  drawSprite(box, def) {
    const name = String(def.spriteDisabledName || def.spriteEnabledName || '').trim();
    if (name.startsWith('#')) {
      this.placeholder(box, name, 'noncanonical numeric override');
      return;
    }
    box.append(el('span', { text: `${name} loading…` }));
    if (!name) {
      this.placeholder(box, '(sprite)', 'named asset not found');
      return;
    }
    this.spriteInto(box, name, (reason) => this.placeholder(box, name, reason));
  }

  drawModel(box, def, width, height, gen) {
    const media = modelMedia(def);
    const label = el('span', { className: 'iv-model-label', text: `▲ ${media.label}` });
    box.append(label);
    if (!prefs.showModels) return;
    const preview = (set, onFail) => {
      modelPreviewModule().then((m) => {
        if (gen !== this.generation) return;
        const holder = el('div', { className: 'iv-model' });
        box.replaceChildren(holder);
        const p = m.createModelPreview(holder, this.backend, { height: height || 120 });
        this.previews.push(p);
        return p.render(set);
      }).catch(() => onFail());
    };
    if (media.type === 0 || media.type === 2) {
      const name = prefs.previewUsername;
      if (!name) {
        label.textContent = '▲ player (set username↑)';
        return;
      }
      label.textContent = '▲ player · loading…';
      fetchAvatar(this.backend, name).then((avatar) => {
        if (gen !== this.generation) return;
        const small = width <= 100 && height <= 120;
        const models = small ? avatar?.head : (avatar?.full || avatar?.head);
        const ids = Array.isArray(models?.modelIds) ? models.modelIds : [];
        if (!ids.length) {
          label.textContent = '▲ player (no models)';
          return;
        }
        preview({ modelIds: ids, recolorOriginal: models.recolorOriginal || [], recolorTarget: models.recolorTarget || [] },
          () => {
            box.replaceChildren(label);
            label.textContent = '▲ player (render error)';
          });
      }, () => {});
    } else if (media.type === 1 && media.id >= 0) {
      preview({ modelIds: [media.id], recolorOriginal: [], recolorTarget: [] }, () => {
        box.replaceChildren(label);
        label.title = NOT_IN_THIS_BUILD;
      });
    }
  }

  // ---- Tree and properties ------------------------------------------------
  drawTree() {
    const tree = this.host.querySelector('.iv-tree');
    if (!tree) return;
    const row = (id, def, depth, mark, extra) => {
      const dirty = this.dirtyIds.has(id);
      const r = el('div', {
        className: `iv-tree-row${id === this.selectedId ? ' selected' : ''}${dirty ? ' dirty' : ''}`,
        dataset: { id },
      }, `${mark} `, def ? `${typeLabel(def.type)} #${id}` : `› #${id} loading…`, extra ? ` ${extra}` : '',
      ...(dirty ? [el('span', { className: 'iv-dirty-mark', text: ' ●' })] : []));
      r.style.paddingLeft = `${4 + 12 * depth}px`;
      r.addEventListener('click', () => this.select(id));
      if (depth > 0) {
        r.addEventListener('dblclick', () => {
          if (def && int(def.type) === 0) mountStage(this.host, id, this.backend);
        });
      }
      return r;
    };
    const rows = [row(this.rootId, this.rootDef, 0, '◉')];
    const children = Array.isArray(this.rootDef.children) ? this.rootDef.children : [];
    children.forEach((raw, i) => {
      const id = int(raw);
      const x = Array.isArray(this.rootDef.childX) ? int(this.rootDef.childX[i]) : 0;
      const y = Array.isArray(this.rootDef.childY) ? int(this.rootDef.childY[i]) : 0;
      const def = this.childDefs.get(id) || null;
      rows.push(row(id, def, 1, '•', `(${x},${y})`));
      if (!def && !this.failed.has(id) && !this.asked.has(id)) {
        this.load(id).then((got) => {
          if (got && editor === this) this.drawTree();
        });
      }
    });
    tree.replaceChildren(...rows);
  }

  async select(id) {
    const def = id === this.rootId ? this.rootDef : await this.load(id);
    if (!def || editor !== this) return;
    this.selectedId = id;
    this.selectedDef = def;
    this.host.querySelectorAll('.iv-widget.selected').forEach((n) => n.classList.remove('selected'));
    this.host.querySelectorAll(`.iv-widget[data-id="${id}"]`).forEach((n) => n.classList.add('selected'));
    this.drawTree();
    this.drawProps();
  }

  drawProps() {
    const box = this.host.querySelector('.iv-props');
    if (!box) return;
    const def = this.selectedDef;
    if (!def) {
      box.replaceChildren(el('div', { className: 'iv-muted', text: 'Nothing selected.' }));
      return;
    }
    const id = this.selectedId;
    const rows = propertyRows(int(def.type)).map(([label, key]) => {
      const kind = editorKind(key, def[key]);
      let input;
      if (kind === 'check') {
        input = el('input', { attrs: { type: 'checkbox' } });
        input.checked = def[key] === true;
      } else if (kind === 'color') {
        input = el('input', { attrs: { type: 'color' } });
        input.value = colorOf(def[key]) || '#000000';
      } else {
        input = el('input', { attrs: { type: 'text', inputmode: kind === 'number' ? 'numeric' : 'text' } });
        input.value = def[key] === undefined || def[key] === null ? '' : String(def[key]);
      }
      input.dataset.key = key;
      const changed = () => this.edit(id, def, key, editedValue(kind, input));
      input.addEventListener('input', changed);
      input.addEventListener('change', changed);
      return el('label', { className: 'iv-prop' }, el('span', { text: label }), input);
    });
    box.replaceChildren(el('div', { className: 'iv-prop-head', text: `#${id} ${typeLabel(def.type)}` }), ...rows);
  }

  edit(id, def, key, value) {
    if (def[key] === value) return;
    def[key] = value;
    this.dirtyIds.add(id);
    this.updateSaveButton();
    this.drawRoot();
    this.drawTree();
  }

  updateSaveButton() {
    const b = this.host.querySelector('.iv-save');
    if (!b) return;
    const n = this.dirtyIds.size;
    b.textContent = n ? `Save ${n} dirty` : 'Save dirty';
    b.disabled = n === 0;
  }

  async saveDirty() {
    this.set('status', 'saving…');
    let saved = 0;
    let failed = 0;
    for (const id of [...this.dirtyIds]) {
      const def = id === this.rootId ? this.rootDef : this.childDefs.get(id);
      if (!def) {
        failed += 1;
        continue;
      }
      try {
        await callBackend(this.backend, 'CacheSaveInterface', id, JSON.stringify(def, null, 2));
        this.dirtyIds.delete(id);
        saved += 1;
      } catch {
        failed += 1;
      }
    }
    if (failed) this.set('status', `saved ${saved}, failed ${failed}`, 'error');
    else this.set('status', `saved ${saved}`, 'success');
    this.updateSaveButton();
    this.drawTree();
  }
}

// Mounts the editor on `host` with `rootId` as its root. Unsaved edits of
// the editor before are kept unless the user agrees to drop them: then
// nothing is mounted and the answer is null.
export async function mountStage(host, rootId, backend) {
  if (!confirmDiscard()) return null;
  const stage = new Stage(host, int(rootId), backend);
  editor = stage;
  const def = await stage.load(stage.rootId);
  if (editor !== stage) return null;
  if (!def) {
    host.replaceChildren(el('div', { className: 'load-error', text: `Couldn't load #${stage.rootId}` }));
    return stage;
  }
  stage.rootDef = def;
  stage.selectedId = stage.rootId;
  stage.selectedDef = def;
  stage.draw();
  return stage;
}
