// The texture view: a paged browser of the game's textures and a pixel
// editor with the texture's settings, drafts kept by the backend, a review
// of the draft's publication plan, publication (for staff with the deploy
// permission) and export. Names and texts from the backend are shown as
// text; images come as PNG data URLs and are decoded on a canvas.
import { callBackend, hasMethod } from '../../backend.js';
import { el, messageOf } from '../../dom.js';
import {
  adjust, brush, channelPixels, colorBytes, floodFill, samePixels, stroke, transform,
} from './_texture-pixels.js';

export const PER_PAGE = 60;
export const MAX_IMPORT_BYTES = 262144;
export const MAX_IMPORT_SIDE = 4096;
const DEPLOY_PERMISSION = 'game.cache-deploy';
const ZOOMS = [1, 2, 4, 6, 8, 12, 16];
const UNDO_LIMIT = 50;
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

export const TEXTS = Object.freeze({
  unavailable: 'The launcher connection is unavailable.',
  saving: 'Saving texture draft…',
  discardDraft: 'Discard unsaved edits and the saved draft for this texture? The live texture stays available.',
  discardToOpen: 'Discard unsaved edits and open this texture? Saved drafts are retained.',
  review: 'Review the changes below, then publish when ready.',
  noChanges: 'This draft matches the live texture. There are no changes to publish.',
  pixelsReplaced: 'The image pixels will be replaced. ',
  notPublished: 'Publication did not complete.',
  stale: 'The live texture changed after this draft was saved. Export your work or discard the draft to reload.',
  tooLarge: 'PNG must be at most 256 KB.',
  notPng: 'Choose a valid PNG image.',
  tooWide: 'PNG dimensions must be at most 4096 × 4096.',
  reviewFirst: 'Review the draft before you publish it.',
  saveFirst: 'Save your edits and review them again before you publish.',
});

function userHasPermission(name) {
  return typeof window.morviUserHasPermission === 'function' && window.morviUserHasPermission(name);
}

// The width and height a PNG file's first 24 bytes declare: the signature,
// then the IHDR chunk; null for anything else.
export function pngHeaderSize(bytes) {
  if (!bytes || bytes.length < 24) return null;
  if (!PNG_SIGNATURE.every((b, i) => bytes[i] === b)) return null;
  const type = String.fromCharCode(bytes[12], bytes[13], bytes[14], bytes[15]);
  if (type !== 'IHDR') return null;
  const word = (at) => ((bytes[at] << 24) >>> 0) + (bytes[at + 1] << 16) + (bytes[at + 2] << 8) + bytes[at + 3];
  const width = word(16);
  const height = word(20);
  if (!width || !height) return null;
  return { width, height };
}

// The pixels of an image (a URL) drawn into a w × h canvas.
function decodeImage(url, w, h) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      const canvas = el('canvas');
      canvas.width = w;
      canvas.height = h;
      const ctx = canvas.getContext('2d');
      ctx.imageSmoothingEnabled = false;
      ctx.drawImage(img, 0, 0, w, h);
      resolve(new Uint8ClampedArray(ctx.getImageData(0, 0, w, h).data));
    };
    img.onerror = () => reject(new Error('The texture image could not be read.'));
    img.src = url;
  });
}

// The pixels as a PNG data URL.
function encodePng(pixels, w, h) {
  const canvas = el('canvas');
  canvas.width = w;
  canvas.height = h;
  canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(pixels), w, h), 0, 0);
  return canvas.toDataURL('image/png');
}

function sameFields(a, b) {
  const ka = Object.keys(a || {});
  const kb = Object.keys(b || {});
  return ka.length === kb.length && ka.every((k) => Object.hasOwn(b, k) && a[k] === b[k]);
}

export class TextureView {
  // options: hasPermission(p), dialogs { confirm }
  constructor(section, backend, options = {}) {
    this.section = section;
    this.backend = backend;
    this.hasPermission = options.hasPermission || userHasPermission;
    this.dialogs = options.dialogs || window;
    this.q = (id) => section.querySelector(`#${id}`);
    this.page = 1;
    this.search = '';
    this.filter = 'all';
    this.total = 0;
    this.items = [];
    this.selected = null;
    this.listRequest = 0;
    this.detailRequest = 0;
    this.busy = false;
    this.detail = null;
    this.fields = {};
    this.pixels = null;
    this.livePixels = null;
    this.width = 0;
    this.height = 0;
    this.saved = null;
    this.undo = [];
    this.redo = [];
    this.tool = 'pan';
    this.zoom = 2;
    this.channel = 'color';
    this.tiled = false;
    this.original = false;
    this.plan = null;
    this.thumbnails = new Map();
    this.stroking = null;
    this.wire();
  }

  wire() {
    const on = (id, type, fn) => this.q(id)?.addEventListener(type, fn);
    let typing = null;
    on('tex-search', 'input', (e) => {
      clearTimeout(typing);
      typing = setTimeout(() => {
        this.search = e.target.value.trim();
        this.page = 1;
        this.loadList();
      }, 250);
    });
    on('tex-filter', 'change', (e) => {
      this.filter = e.target.value;
      this.page = 1;
      this.loadList();
    });
    on('tex-prev', 'click', () => this.goToPage(this.page - 1));
    on('tex-next', 'click', () => this.goToPage(this.page + 1));
    for (const b of this.section.querySelectorAll('[data-tool]')) {
      b.addEventListener('click', () => this.setTool(b.dataset.tool));
    }
    for (const b of this.section.querySelectorAll('[data-transform]')) {
      b.addEventListener('click', () => this.applyTransform(b.dataset.transform));
    }
    on('tex-zoom-in', 'click', () => this.stepZoom(1));
    on('tex-zoom-out', 'click', () => this.stepZoom(-1));
    on('tex-channel', 'change', (e) => { this.channel = e.target.value; this.draw(); });
    on('tex-tiled', 'change', (e) => { this.tiled = e.target.checked; this.draw(); });
    on('tex-original', 'change', (e) => { this.original = e.target.checked; this.draw(); });
    on('tex-undo', 'click', () => this.stepHistory(this.undo, this.redo));
    on('tex-redo', 'click', () => this.stepHistory(this.redo, this.undo));
    on('tex-adjust', 'click', () => this.applyAdjust());
    on('tex-import', 'change', (e) => {
      const file = e.target.files && e.target.files[0];
      e.target.value = '';
      if (file) this.importFile(file);
    });
    on('tex-save', 'click', () => this.save());
    on('tex-discard', 'click', () => this.discard());
    on('tex-review', 'click', () => this.review());
    on('tex-publish', 'click', () => this.publish());
    on('tex-export-png', 'click', () => this.exportAs('png'));
    on('tex-export-json', 'click', () => this.exportAs('json'));
    const canvas = this.q('tex-canvas');
    canvas?.addEventListener('pointerdown', (e) => this.pointerDown(e));
    canvas?.addEventListener('pointermove', (e) => this.pointerMove(e));
    for (const type of ['pointerup', 'pointerleave', 'pointercancel']) {
      canvas?.addEventListener(type, () => { this.stroking = null; });
    }
  }

  applyGates() {
    this.q('tex-publish')?.classList.toggle('hide', !this.hasPermission(DEPLOY_PERMISSION));
  }

  setStatus(text, error = false) {
    const status = this.q('tex-status');
    if (!status) return;
    status.textContent = text;
    status.classList.toggle('error', error);
  }

  available() {
    if (hasMethod(this.backend, 'CacheBrowseTextures')) return true;
    this.setStatus(TEXTS.unavailable, true);
    return false;
  }

  // Runs one action at a time; its failure is shown in the status line.
  async run(action) {
    if (this.busy) return;
    this.busy = true;
    try {
      await action();
    } catch (err) {
      this.setStatus(messageOf(err) || 'The action failed.', true);
    } finally {
      this.busy = false;
    }
  }

  // ---- The list -------------------------------------------------------

  lastPage() {
    return Math.max(1, Math.ceil(this.total / PER_PAGE));
  }

  goToPage(page) {
    if (page < 1 || page > this.lastPage() || page === this.page) return;
    this.page = page;
    this.loadList();
  }

  async loadList() {
    if (!this.available()) return;
    const request = ++this.listRequest;
    let list;
    try {
      list = await callBackend(this.backend, 'CacheBrowseTextures', this.search, this.filter, this.page, PER_PAGE);
    } catch (err) {
      if (request === this.listRequest) this.setStatus(messageOf(err), true);
      return;
    }
    if (request !== this.listRequest) return;
    this.total = Number(list?.total) || 0;
    this.items = Array.isArray(list?.items) ? list.items : [];
    if (this.page > this.lastPage()) {
      // The list shrank under the page: show the last one.
      this.page = this.lastPage();
      await this.loadList();
      return;
    }
    this.renderList();
  }

  renderList() {
    this.q('tex-total').textContent = `${this.total} textures`;
    this.q('tex-page').textContent = `${this.page} / ${this.lastPage()}`;
    this.q('tex-prev').disabled = this.page <= 1;
    this.q('tex-next').disabled = this.page >= this.lastPage();
    this.q('tex-items').replaceChildren(...this.items.map((item) => {
      const id = Number(item.id);
      const row = el('button', {
        className: `tex-item${id === this.selected ? ' selected' : ''}`,
        attrs: { type: 'button' },
        dataset: { id },
      });
      const thumb = this.thumbnails.get(id);
      if (thumb) row.append(el('img', { attrs: { src: thumb, alt: '' } }));
      row.append(el('span', { text: `#${id}` }), el('span', { text: String(item.name ?? '') }));
      const status = String(item.draft_status ?? '');
      if (status && status !== 'live') {
        row.append(el('span', { className: `pill ${status === 'draft' ? 'warn' : 'err'}`, text: status }));
      }
      row.addEventListener('click', () => this.open(id));
      return row;
    }));
  }

  // ---- A texture ------------------------------------------------------

  hasUnsavedEdits() {
    if (!this.saved) return false;
    return !sameFields(this.fields, this.saved.fields) || !samePixels(this.pixels, this.saved.pixels);
  }

  async open(id) {
    if (this.busy) return;
    if (this.hasUnsavedEdits() && id !== this.selected && !this.dialogs.confirm(TEXTS.discardToOpen)) return;
    await this.run(() => this.load(id));
  }

  // Reads the texture and its pixels (the draft's when it has new ones).
  async load(id) {
    const request = ++this.detailRequest;
    const detail = await callBackend(this.backend, 'CacheGetTexture', id);
    if (request !== this.detailRequest) return;
    const w = Number(detail?.image?.width) || 0;
    const h = Number(detail?.image?.height) || 0;
    const liveUrl = await callBackend(this.backend, 'CacheFetchTexturePng', id, false);
    const draftUrl = detail.draft_status !== 'live' && detail.image_changed
      ? await callBackend(this.backend, 'CacheFetchTexturePng', id, true) : null;
    const livePixels = await decodeImage(liveUrl, w, h);
    const pixels = draftUrl ? await decodeImage(draftUrl, w, h) : new Uint8ClampedArray(livePixels);
    if (request !== this.detailRequest) return;
    this.selected = id;
    this.width = w;
    this.height = h;
    this.livePixels = livePixels;
    this.thumbnails.set(id, liveUrl);
    this.adopt(detail, pixels);
    this.undo = [];
    this.redo = [];
    this.renderList();
    if (detail.draft_status === 'live' || detail.draft_status === 'draft') {
      this.setStatus(`Texture #${id} loaded from the live cache${detail.draft_status === 'draft' ? ' with your saved draft' : ''}`);
    } else {
      this.setStatus(TEXTS.stale, true);
    }
  }

  // Takes a detail the backend answered as what is saved.
  adopt(detail, pixels) {
    this.detail = detail;
    this.fields = { ...(detail.fields || {}) };
    this.pixels = pixels;
    this.saved = { fields: { ...this.fields }, pixels: new Uint8ClampedArray(pixels) };
    this.setPlan(null);
    this.renderFields();
    this.draw();
  }

  renderFields() {
    const box = this.q('tex-fields');
    const schema = Array.isArray(this.detail?.schema) ? this.detail.schema : [];
    box.replaceChildren(...schema.map((f) => {
      const key = String(f.key ?? '');
      const input = el('input', {
        attrs: { type: 'number', step: 1, min: f.min ?? '', max: f.max ?? '' },
        dataset: { key },
      });
      input.value = String(this.fields[key] ?? '');
      input.addEventListener('input', () => {
        const v = Number(input.value);
        if (input.value.trim() !== '' && Number.isInteger(v)) this.fields[key] = v;
      });
      const label = el('label', {}, el('span', { text: String(f.label || key) }), input);
      if (f.help) label.append(el('small', { text: String(f.help) }));
      return label;
    }));
  }

  // ---- Drawing --------------------------------------------------------

  shownPixels() {
    const source = this.original && this.livePixels ? this.livePixels : this.pixels;
    return channelPixels(source, this.channel);
  }

  draw() {
    const canvas = this.q('tex-canvas');
    if (!canvas || !this.pixels || !this.width) return;
    const w = this.width;
    const h = this.height;
    const tiles = this.tiled ? 3 : 1;
    canvas.width = w * tiles;
    canvas.height = h * tiles;
    canvas.style.width = `${w * tiles * this.zoom}px`;
    canvas.style.height = `${h * tiles * this.zoom}px`;
    const ctx = canvas.getContext('2d');
    const image = new ImageData(this.shownPixels(), w, h);
    for (let ty = 0; ty < tiles; ty += 1) {
      for (let tx = 0; tx < tiles; tx += 1) ctx.putImageData(image, tx * w, ty * h);
    }
    this.q('tex-zoom').textContent = `${this.zoom}×`;
    this.q('tex-stage')?.classList.toggle('pan', this.tool === 'pan');
  }

  setTool(tool) {
    this.tool = tool;
    for (const b of this.section.querySelectorAll('[data-tool]')) b.classList.toggle('active', b.dataset.tool === tool);
    this.q('tex-stage')?.classList.toggle('pan', tool === 'pan');
  }

  stepZoom(step) {
    const at = ZOOMS.indexOf(this.zoom);
    this.zoom = ZOOMS[Math.min(ZOOMS.length - 1, Math.max(0, (at < 0 ? 1 : at) + step))];
    this.draw();
  }

  colour() {
    const alpha = Math.min(255, Math.max(0, Math.round(Number(this.q('tex-alpha')?.value) || 0)));
    return colorBytes(this.q('tex-color')?.value, alpha);
  }

  brushSize() {
    return Math.min(32, Math.max(1, Math.round(Number(this.q('tex-size')?.value) || 1)));
  }

  // The texture pixel under a pointer event (the tiles repeat it).
  pixelAt(e) {
    const canvas = this.q('tex-canvas');
    const rect = canvas.getBoundingClientRect();
    if (!rect.width || !rect.height) return null;
    const x = Math.floor(((e.clientX - rect.left) / rect.width) * canvas.width);
    const y = Math.floor(((e.clientY - rect.top) / rect.height) * canvas.height);
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return null;
    return { x: x % this.width, y: y % this.height };
  }

  remember() {
    this.undo.push(new Uint8ClampedArray(this.pixels));
    if (this.undo.length > UNDO_LIMIT) this.undo.shift();
    this.redo = [];
  }

  stepHistory(from, to) {
    if (!from.length || !this.pixels) return;
    to.push(new Uint8ClampedArray(this.pixels));
    this.pixels = from.pop();
    this.draw();
  }

  editable() {
    return !!this.pixels && !this.busy && !this.original;
  }

  pointerDown(e) {
    if (!this.editable() || this.tool === 'pan') return;
    const p = this.pixelAt(e);
    if (!p) return;
    if (this.tool === 'picker') {
      const i = (p.y * this.width + p.x) * 4;
      const hex = (v) => v.toString(16).padStart(2, '0');
      this.q('tex-color').value = `#${hex(this.pixels[i])}${hex(this.pixels[i + 1])}${hex(this.pixels[i + 2])}`;
      this.q('tex-alpha').value = String(this.pixels[i + 3]);
      return;
    }
    this.remember();
    if (this.tool === 'fill') {
      floodFill(this.pixels, this.width, this.height, p.x, p.y, this.colour());
    } else {
      brush(this.pixels, this.width, this.height, p.x, p.y, this.brushSize(), this.colour());
      this.stroking = p;
    }
    this.draw();
  }

  pointerMove(e) {
    if (!this.stroking || this.tool !== 'brush' || !this.editable()) return;
    const p = this.pixelAt(e);
    if (!p) return;
    stroke(this.pixels, this.width, this.height, this.stroking, p, this.brushSize(), this.colour());
    this.stroking = p;
    this.draw();
  }

  applyTransform(op) {
    if (!this.editable()) return;
    let next;
    try {
      next = transform(this.pixels, this.width, this.height, op);
    } catch (err) {
      this.setStatus(messageOf(err), true);
      return;
    }
    this.remember();
    this.pixels = next;
    this.draw();
  }

  applyAdjust() {
    if (!this.editable()) return;
    const brightness = Number(this.q('tex-brightness')?.value) || 0;
    const contrast = Number(this.q('tex-contrast')?.value);
    this.remember();
    adjust(this.pixels, brightness, Number.isFinite(contrast) ? contrast : 100);
    this.draw();
  }

  // ---- Import ---------------------------------------------------------

  async importFile(file) {
    if (!this.pixels) return;
    await this.run(async () => {
      if (file.size > MAX_IMPORT_BYTES) throw new Error(TEXTS.tooLarge);
      const head = new Uint8Array(await file.slice(0, 24).arrayBuffer());
      const size = pngHeaderSize(head);
      if (!size) throw new Error(TEXTS.notPng);
      if (size.width > MAX_IMPORT_SIDE || size.height > MAX_IMPORT_SIDE) throw new Error(TEXTS.tooWide);
      if ((size.width !== this.width || size.height !== this.height) && !this.q('tex-resize')?.checked) {
        throw new Error(`PNG is ${size.width} × ${size.height}; this texture is ${this.width} × ${this.height}. `
          + 'Enable resizing and import again.');
      }
      const url = URL.createObjectURL(file);
      let pixels;
      try {
        pixels = await decodeImage(url, this.width, this.height);
      } catch {
        throw new Error(TEXTS.notPng);
      } finally {
        URL.revokeObjectURL(url);
      }
      this.remember();
      this.pixels = pixels;
      this.draw();
      this.setStatus(`Imported ${file.name}. Save the draft to keep it.`);
    });
  }

  // ---- Draft, review, publish, export --------------------------------

  async save() {
    if (!this.detail) return;
    await this.run(async () => {
      const id = this.selected;
      this.setStatus(TEXTS.saving);
      const png = samePixels(this.pixels, this.saved.pixels) ? '' : encodePng(this.pixels, this.width, this.height);
      const fields = { ...this.fields };
      const pixels = new Uint8ClampedArray(this.pixels);
      const detail = await callBackend(this.backend, 'CacheSaveTexture', id, this.detail.revision, fields, png);
      this.detail = detail;
      this.fields = { ...(detail.fields || fields) };
      this.saved = { fields: { ...this.fields }, pixels };
      this.setPlan(null);
      this.renderFields();
      this.setStatus(`Draft for texture #${id} saved. Review it when ready to publish.`);
      this.loadList();
    });
  }

  async discard() {
    if (!this.detail || this.busy) return;
    if (!this.dialogs.confirm(TEXTS.discardDraft)) return;
    await this.run(async () => {
      const id = this.selected;
      if (this.detail.draft_status !== 'live') {
        await callBackend(this.backend, 'CacheDiscardTexture', id, this.detail.revision);
      }
      await this.load(id);
      this.loadList();
    });
  }

  setPlan(plan) {
    this.plan = plan;
    const box = this.q('tex-plan');
    if (!box) return;
    box.classList.toggle('hide', !plan);
    if (!plan) return;
    const operations = Array.isArray(plan.operations) ? plan.operations : [];
    const changes = Array.isArray(plan.field_changes) ? plan.field_changes : [];
    const none = !operations.length && !changes.length && !plan.image_changed;
    this.q('tex-plan-note').textContent = none ? TEXTS.noChanges : TEXTS.review;
    const shown = (v) => (v === null || v === undefined ? '—' : String(v));
    this.q('tex-plan-summary').textContent = none ? ''
      : `${plan.image_changed ? TEXTS.pixelsReplaced : ''}${changes.length} setting change${changes.length === 1 ? '' : 's'}.`;
    this.q('tex-plan-items').replaceChildren(
      ...changes.map((c) => el('li', { text: `${String(c.field ?? '')}: ${shown(c.before)} → ${shown(c.after)}` })),
      ...operations.map((o) => el('li', { text: `${String(o.path ?? '')} (${Number(o.bytes) || 0} bytes)` })),
    );
  }

  async review() {
    if (!this.detail) return;
    await this.run(async () => {
      const plan = await callBackend(this.backend, 'CachePreviewTexture', this.selected, this.detail.revision);
      this.setPlan(plan);
      this.setStatus('');
    });
  }

  async publish() {
    if (!this.detail || this.busy) return;
    if (!this.plan || !this.plan.plan_token) {
      this.setStatus(TEXTS.reviewFirst, true);
      return;
    }
    if (this.hasUnsavedEdits()) {
      this.setStatus(TEXTS.saveFirst, true);
      return;
    }
    await this.run(async () => {
      const id = this.selected;
      const result = await callBackend(this.backend, 'CachePublishTexture', id, this.plan.plan_token);
      if (!result || result.published !== true) throw new Error(TEXTS.notPublished);
      this.livePixels = new Uint8ClampedArray(this.pixels);
      if (result.detail && typeof result.detail === 'object') this.adopt(result.detail, this.pixels);
      else this.setPlan(null);
      this.setStatus(`Texture #${id} published. Rollback backup: ${String(result.backup ?? '')}`);
      this.loadList();
    });
  }

  async exportAs(kind) {
    if (!this.detail) return;
    await this.run(async () => {
      const id = this.selected;
      const payload = kind === 'png'
        ? encodePng(this.pixels, this.width, this.height)
        : JSON.stringify({ id, cache_path: this.detail.cache_path, fields: this.fields }, null, 2);
      const path = await callBackend(this.backend, 'CacheExportTexture', id, kind, payload);
      if (path) this.setStatus(`Exported texture #${id}.`);
    });
  }
}

export default function load(backend, life) {
  const section = document.querySelector('section.view[data-view="texture"]');
  if (!section) return null;
  const view = new TextureView(section, backend);
  view.applyGates();
  view.loadList();
  life.on('shown', () => view.applyGates());
  return view;
}
