// The sprite group editor: a browser of the indexed sprite groups, a canvas
// editor of one group's frames against its palette (pencil, eraser, fill,
// pick; undo of whole-project snapshots, one per stroke), and the project's
// save, import, export and reviewed publication through the launcher.
// Everything from the backend is shown as text; frames are drawn from the
// project's own bytes.
import { callBackend, hasMethod } from '../../backend.js';
import { el, messageOf } from '../../dom.js';
import {
  BINARY_NAME_PATTERN, History, KEY_PATTERN, MAX_FILE_BYTES, MAX_PIXELS, MAX_SIDE, TEXT,
  addColor, applySize, base64ToBytes, blankFrame, bytesToBase64, cellText, clearFrame, cloneProject,
  disableAlpha, enableAlpha, expandToCanvas, fill, flipH, flipV, fromDocument, hasPartialAlpha,
  infoLine, lineCells, newProject, nextZoom, pageLabel, paint, paletteTable, pick, projectProblem,
  recolor, renderFrameInto, rotate, toDocument, wheelZoom,
} from './model.js';

export const PER_PAGE = 50;
export const SEARCH_DEBOUNCE_MS = 200;
export const PREVIEWS_AT_ONCE = 4;
export const PREVIEW_MARGIN = '70px';

export const MESSAGES = {
  noApi: 'The Sprite Editor API is not installed yet.',
  conflict: 'The source changed since this draft was saved. Export your work, then discard the draft to reload the source.',
  targetsNone: 'Choose a named sprite or an existing texture ID. New groups become saved projects and can be exported for other cache tools.',
  needUpdate: 'This launcher needs the Sprite Editor update to save, import or publish.',
  noBrowse: 'Sign in with cache editor access to browse sprites.',
  saved: 'Project saved. Reopen it from the sprite browser at any time.',
  noMatches: 'No matches.',
  previewUnavailable: 'Preview unavailable',
  exportCanceled: 'Export canceled.',
  exportDownloaded: 'Export downloaded.',
  unsavedTitle: 'Unsaved sprite changes',
  unsavedText: 'Save or export your project to keep these changes. Continue without saving?',
  discardTitle: 'Discard saved project',
  discardText: 'Return to the extracted source. A backup of the saved draft is kept.',
  noDraft: 'This project has no saved draft.',
  exists: 'This group already exists. Choose a new key.',
  tooLarge: 'Project exceeds 32 MiB.',
  binaryNeedsGroup: 'Create or select a group before importing this binary.',
  sheetInvalid: 'Enter valid sheet dimensions.',
  importStale: 'Project changed while the PNG imported. Import again to apply it to your current work.',
  previewStale: 'Project or destination changed during preview. Save and preview again.',
  publishStale: 'Project changed. Save and preview publication again.',
  saveFirst: 'Save the project before previewing publication.',
  alphaTitle: 'Remove alpha channel',
  alphaText: 'Some pixels are partly transparent. Remove the alpha channel and make them opaque?',
  clearTitle: 'Clear frame',
  clearText: 'Set every pixel of this frame to transparent?',
  noGroup: 'Open or create a sprite group first.',
};

const TOOLS = ['pencil', 'eraser', 'fill', 'pick'];
const TOOL_KEYS = { p: 'pencil', e: 'eraser', f: 'fill', i: 'pick' };

function readFileAs(file, how) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error || new Error('The file could not be read.'));
    if (how === 'text') reader.readAsText(file);
    else reader.readAsArrayBuffer(file);
  });
}

async function fileBase64(file) {
  return bytesToBase64(new Uint8Array(await readFileAs(file, 'bytes')));
}

export class SpriteGroupView {
  // options: confirm(title, text) -> boolean or promise, later(fn, ms) -> cancel,
  // observe (an IntersectionObserver constructor), download(name, bytes)
  constructor(section, backend, options = {}) {
    this.section = section;
    this.backend = backend;
    this.confirm = options.confirm || ((title, text) => window.confirm(`${title}\n\n${text}`));
    this.later = options.later || ((fn, ms) => {
      const t = setTimeout(fn, ms);
      return () => clearTimeout(t);
    });
    this.download = options.download || ((name, bytes) => {
      const url = URL.createObjectURL(new Blob([bytes]));
      const a = el('a', { attrs: { href: url, download: name } });
      a.click();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
    });
    this.q = (id) => section.querySelector(`#${id}`);

    this.search = '';
    this.page = 1;
    this.listSeq = 0;
    this.previewQueue = [];
    this.previewsRunning = 0;
    this.cancelSearch = null;

    this.project = null;
    this.revision = 'new';
    this.frameIndex = 0;
    this.tool = 'pencil';
    this.colorIndex = 1;
    this.zoom = 4;
    this.cursor = { x: 0, y: 0 };
    this.history = new History();
    this.plan = null;
    this.stroke = null;
    this.playing = false;
    this.playElapsed = 0;

    const Observer = options.observe || (typeof IntersectionObserver === 'function' ? IntersectionObserver : null);
    this.observer = Observer ? new Observer((entries) => this.onVisible(entries), { rootMargin: PREVIEW_MARGIN }) : null;
    this.wire();
  }

  get dirty() {
    return !!this.project && this.history.dirty;
  }

  // ---- status ------------------------------------------------------------------

  status(text, error = false) {
    const line = this.q('sg-status');
    if (!line) return;
    line.textContent = text;
    line.classList.toggle('error', !!error);
  }

  fail(err) {
    this.status(messageOf(err) || 'Something went wrong.', true);
  }

  // ---- the browser -------------------------------------------------------------

  async loadList(page = this.page) {
    if (!hasMethod(this.backend, 'CacheListSpriteGroups')) {
      this.status(MESSAGES.noBrowse, true);
      return;
    }
    const seq = ++this.listSeq;
    let list;
    try {
      list = await callBackend(this.backend, 'CacheListSpriteGroups', this.search, page, PER_PAGE);
    } catch (err) {
      if (seq === this.listSeq) this.fail(err);
      return;
    }
    if (seq !== this.listSeq) return;  // a newer list was asked for
    const total = Number(list && list.total) || 0;
    const { text, pages } = pageLabel(page, PER_PAGE, total);
    if (page > pages && total > 0) {
      this.loadList(pages);
      return;
    }
    this.page = page;
    this.q('sg-page').textContent = text;
    this.renderCells(Array.isArray(list.items) ? list.items : []);
  }

  renderCells(items) {
    const box = this.q('sg-cells');
    this.observer?.disconnect();
    this.previewQueue = [];
    if (!items.length) {
      box.replaceChildren(el('div', { className: 'sg-empty', text: MESSAGES.noMatches }));
      return;
    }
    box.replaceChildren(...items.map((item) => {
      const key = String(item.key ?? '');
      const img = el('img', { className: 'sg-thumb', attrs: { alt: key } });
      const cell = el('button', { className: 'sg-cell', attrs: { type: 'button' }, dataset: { key } },
        img, el('span', { text: cellText(item) }));
      cell.addEventListener('click', () => this.open(key));
      if (this.observer) this.observer.observe(cell);
      else this.queuePreview(cell);
      return cell;
    }));
  }

  onVisible(entries) {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      this.observer.unobserve(entry.target);
      this.queuePreview(entry.target);
    }
  }

  queuePreview(cell) {
    this.previewQueue.push(cell);
    this.pumpPreviews();
  }

  pumpPreviews() {
    while (this.previewsRunning < PREVIEWS_AT_ONCE && this.previewQueue.length) {
      const cell = this.previewQueue.shift();
      const img = cell.querySelector('img');
      this.previewsRunning++;
      callBackend(this.backend, 'CacheFetchSpriteGroupFramePng', cell.dataset.key, 0)
        .then((url) => {
          if (typeof url === 'string' && url.startsWith('data:image/png;base64,')) img.src = url;
          else img.alt = MESSAGES.previewUnavailable;
        })
        .catch(() => {
          img.alt = MESSAGES.previewUnavailable;
        })
        .finally(() => {
          this.previewsRunning--;
          this.pumpPreviews();
        });
    }
  }

  onSearch(text) {
    this.cancelSearch?.();
    this.cancelSearch = this.later(() => {
      this.cancelSearch = null;
      this.search = text;
      this.loadList(1);
    }, SEARCH_DEBOUNCE_MS);
  }

  // ---- opening ---------------------------------------------------------------

  async mayDiscardEdits() {
    if (!this.dirty) return true;
    return !!(await this.confirm(MESSAGES.unsavedTitle, MESSAGES.unsavedText));
  }

  async open(key) {
    if (!(await this.mayDiscardEdits())) return false;
    let group;
    try {
      group = await callBackend(this.backend, 'CacheGetSpriteGroup', key);
    } catch (err) {
      this.fail(err);
      return false;
    }
    if (!group || !group.document) {
      this.status(MESSAGES.noApi, true);
      return false;
    }
    const problem = projectProblem(group.document);
    if (problem) {
      this.status(problem, true);
      return false;
    }
    this.load(fromDocument(group.document), group.revision || 'new');
    const n = this.project.frames.length;
    const kind = group.status === 'draft' || group.status === 'conflict' ? 'saved project' : 'source group';
    this.q('sg-title').textContent = `${key} · ${kind} · ${n} frames`;
    if (group.status === 'conflict') this.status(MESSAGES.conflict, true);
    else this.status('');
    await this.loadTargets(key);
    return true;
  }

  async loadTargets(key) {
    const line = this.q('sg-targets');
    let ids = [];
    try {
      const r = await callBackend(this.backend, 'CacheSpriteLiveTargets', key);
      ids = (Array.isArray(r && r.targets) ? r.targets : []).map((t) => t && t.id).filter((id) => id != null);
    } catch {
      ids = [];
    }
    if (ids.length) {
      line.textContent = `Matching live texture(s): ${ids.join(', ')}. Preview the destination before publishing.`;
      if (ids.length === 1) {
        this.q('sg-dest-kind').value = 'texture';
        this.q('sg-dest').value = String(ids[0]);
      }
    } else {
      line.textContent = MESSAGES.targetsNone;
    }
  }

  // Shows `project` as a fresh start of editing.
  load(project, revision) {
    this.project = project;
    this.revision = revision;
    this.frameIndex = 0;
    this.colorIndex = Math.min(1, project.palette.length);
    this.history.reset();
    this.clearPlan();
    this.redraw();
  }

  // ---- actions through the launcher --------------------------------------------

  action(name, payload) {
    if (!hasMethod(this.backend, 'CacheSpriteEditorAction')) return Promise.reject(new Error(MESSAGES.needUpdate));
    return callBackend(this.backend, 'CacheSpriteEditorAction', this.project.key, name, JSON.stringify(payload));
  }

  needProject() {
    if (this.project) return true;
    this.status(MESSAGES.noGroup, true);
    return false;
  }

  async save() {
    if (!this.needProject()) return;
    const version = this.history.version;
    try {
      const r = await this.action('save', { document: toDocument(this.project), revision: this.revision });
      if (r && typeof r.revision === 'string') this.revision = r.revision;
      this.history.savedVersion = version;
      this.status(MESSAGES.saved);
      this.loadList();
    } catch (err) {
      this.fail(err);
    }
  }

  async discard() {
    if (!this.needProject()) return;
    if (this.revision === 'new') {
      this.status(MESSAGES.noDraft, true);
      return;
    }
    if (!(await this.confirm(MESSAGES.discardTitle, MESSAGES.discardText))) return;
    try {
      const r = await this.action('discard', { revision: this.revision });
      if (r && r.document) {
        this.load(fromDocument(r.document), r.revision || 'new');
      } else {
        this.history.markSaved();
        await this.open(this.project.key);
      }
      this.loadList();
    } catch (err) {
      this.fail(err);
    }
  }

  async exportProject() {
    if (!this.needProject()) return;
    const format = this.q('sg-export-format').value;
    try {
      const r = await this.action('export', { document: toDocument(this.project), format, frame: this.frameIndex });
      if (hasMethod(this.backend, 'CacheSaveSpriteExport')) {
        const path = await callBackend(this.backend, 'CacheSaveSpriteExport', r.name, r.data);
        this.status(path ? `Export saved: ${path}` : MESSAGES.exportCanceled);
      } else {
        this.download(String(r.name), base64ToBytes(String(r.data)));
        this.status(MESSAGES.exportDownloaded);
      }
    } catch (err) {
      this.fail(err);
    }
  }

  sheetOptions() {
    if (!this.q('sg-sheet').checked) return null;
    const v = (id) => Number(this.q(id).value);
    const sheet = { w: v('sg-sheet-w'), h: v('sg-sheet-h'), gap: v('sg-sheet-gap'), margin: v('sg-sheet-margin') };
    const ok = [sheet.w, sheet.h, sheet.gap, sheet.margin].every(Number.isInteger) &&
      sheet.w >= 1 && sheet.h >= 1 && sheet.w <= MAX_SIDE && sheet.h <= MAX_SIDE && sheet.gap >= 0 && sheet.margin >= 0;
    return ok ? sheet : false;
  }

  async importPngs(files) {
    if (!this.needProject() || !files.length) return;
    if (files.some((f) => f.size > MAX_FILE_BYTES)) {
      this.status(MESSAGES.tooLarge, true);
      return;
    }
    const sheet = this.sheetOptions();
    if (sheet === false) {
      this.status(MESSAGES.sheetInvalid, true);
      return;
    }
    // An import is an edit of the open project (undone like any other).
    const version = this.history.version, frame = this.frameIndex;
    try {
      const images = await Promise.all(files.map(fileBase64));
      const payload = { document: toDocument(this.project), images, mode: this.q('sg-import-mode').value, frame };
      if (sheet) payload.sheet = sheet;
      const r = await this.action('import', payload);
      if (this.history.version !== version || this.frameIndex !== frame) {
        this.status(MESSAGES.importStale, true);
        return;
      }
      this.edit(() => {
        this.project = fromDocument(r.document);
      });
      this.status(`Imported ${images.length} PNG(s).${r.quantized ? ` ${r.quantized} pixels took the nearest palette color.` : ''}`);
    } catch (err) {
      this.fail(err);
    }
  }

  // A project file: a ZIP, a group binary or a project JSON.
  async openFile(file) {
    if (file.size > MAX_FILE_BYTES) {
      this.status(MESSAGES.tooLarge, true);
      return;
    }
    const name = file.name || '';
    let key = this.project ? this.project.key : '';
    let payload;
    if (/\.zip$/i.test(name)) {
      payload = { archive: await fileBase64(file) };
    } else if (/\.dat$/i.test(name)) {
      const stem = name.replace(/\.dat$/i, '');
      if (BINARY_NAME_PATTERN.test(stem)) key = stem;
      if (!key) {
        this.status(MESSAGES.binaryNeedsGroup, true);
        return;
      }
      payload = { binary: await fileBase64(file) };
    } else {
      let doc;
      try {
        doc = JSON.parse(await readFileAs(file, 'text'));
      } catch {
        doc = null;
      }
      const problem = projectProblem(doc);
      if (problem) {
        this.status(problem, true);
        return;
      }
      key = doc.key;
      payload = { project: doc };
    }
    if (!key) {
      this.status(MESSAGES.noGroup, true);
      return;
    }
    if (!(await this.mayDiscardEdits())) return;
    try {
      if (!hasMethod(this.backend, 'CacheSpriteEditorAction')) throw new Error(MESSAGES.needUpdate);
      const r = await callBackend(this.backend, 'CacheSpriteEditorAction', key, 'import', JSON.stringify(payload));
      const problem = projectProblem(r && r.document);
      if (problem) throw new Error(problem);
      const sameGroup = this.project && this.project.key === r.document.key;
      this.load(fromDocument(r.document), sameGroup ? this.revision : 'new');
      this.history.version = this.history.nextVersion++;  // not saved yet
      this.q('sg-title').textContent = `${this.project.key} · imported project · ${this.project.frames.length} frames`;
      this.status(`Opened ${name}.`);
    } catch (err) {
      this.fail(err);
    }
  }

  destination() {
    const kind = this.q('sg-dest-kind').value;
    const value = this.q('sg-dest').value.trim();
    if (kind === 'texture') {
      const id = Number(value);
      return Number.isInteger(id) && id >= 0 && value !== '' ? { kind, id } : null;
    }
    return value ? { kind: 'named', name: value } : null;
  }

  clearPlan() {
    this.plan = null;
    const plan = this.q('sg-plan');
    if (plan) plan.textContent = '';
    const publish = this.q('sg-publish');
    if (publish) publish.disabled = true;
  }

  async previewPublication() {
    if (!this.needProject()) return;
    if (this.revision === 'new' || this.dirty) {
      this.status(MESSAGES.saveFirst, true);
      return;
    }
    const target = this.destination();
    if (!target) {
      this.status(MESSAGES.targetsNone, true);
      return;
    }
    this.clearPlan();
    const asked = JSON.stringify(target), version = this.history.version, frame = this.frameIndex;
    try {
      const r = await this.action('preview', { target, frame });
      const now = this.destination();
      if (this.history.version !== version || this.frameIndex !== frame || JSON.stringify(now) !== asked) {
        this.status(MESSAGES.previewStale, true);
        return;
      }
      this.plan = { token: r.plan_token, version, revision: this.revision };
      const after = r.after && typeof r.after === 'object'
        ? `${r.after.width ?? '?'}×${r.after.height ?? '?'}` : String(r.after ?? '');
      this.q('sg-plan').textContent =
        `${r.before ? 'Replace' : 'Create'} ${r.path} · ${r.bytes} bytes · ${after} · ${r.reload ?? ''}`;
      this.q('sg-publish').disabled = false;
      this.status('');
    } catch (err) {
      this.fail(err);
    }
  }

  async publish() {
    if (!this.plan) return;
    if (this.history.version !== this.plan.version || this.revision !== this.plan.revision) {
      this.clearPlan();
      this.status(MESSAGES.publishStale, true);
      return;
    }
    if (!(await this.confirm('Publish reviewed artwork', this.q('sg-plan').textContent))) return;
    const token = this.plan.token;
    try {
      const r = await this.action('publish', { confirm: true, plan_token: token });
      this.clearPlan();
      this.status(`Published ${r.path}. Backup: ${r.backup}. ${r.reload ?? ''}`);
    } catch (err) {
      this.clearPlan();
      this.fail(err);
    }
  }

  async checkNewKey(key, width, height) {
    if (!KEY_PATTERN.test(key) || !Number.isInteger(width) || !Number.isInteger(height) ||
        width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE || width * height > MAX_PIXELS) {
      this.status(TEXT.badNewGroup, true);
      return false;
    }
    try {
      await callBackend(this.backend, 'CacheGetSpriteGroup', key);
    } catch (err) {
      const text = messageOf(err).toLowerCase();
      if (text.includes('not found') || text.includes('404')) return true;
      this.fail(err);
      return false;
    }
    this.status(MESSAGES.exists, true);
    return false;
  }

  async newGroup() {
    const key = this.q('sg-new-key').value.trim();
    const w = Number(this.q('sg-new-w').value), h = Number(this.q('sg-new-h').value);
    if (!(await this.checkNewKey(key, w, h))) return;
    if (!(await this.mayDiscardEdits())) return;
    this.load(newProject(key, w, h), 'new');
    this.history.version = this.history.nextVersion++;  // a new group is unsaved
    this.q('sg-title').textContent = `${key} · new group · 1 frames`;
    this.q('sg-targets').textContent = MESSAGES.targetsNone;
    this.status('');
  }

  async saveAsNew() {
    if (!this.needProject()) return;
    const key = this.q('sg-new-key').value.trim();
    if (!(await this.checkNewKey(key, this.project.maxWidth, this.project.maxHeight))) return;
    const copy = cloneProject(this.project);
    copy.key = key;
    this.project = copy;
    this.revision = 'new';
    this.history.version = this.history.nextVersion++;
    this.clearPlan();
    this.q('sg-title').textContent = `${key} · new group · ${copy.frames.length} frames`;
    await this.save();
  }

  // ---- editing -------------------------------------------------------------------

  get frame() {
    return this.project ? this.project.frames[this.frameIndex] : null;
  }

  // One edit: a snapshot first, then the change, then the picture.
  edit(change) {
    this.history.push(this.project);
    this.clearPlan();
    change();
    this.frameIndex = Math.min(this.frameIndex, this.project.frames.length - 1);
    this.redraw();
  }

  brush() {
    return {
      size: Math.min(32, Math.max(1, Number(this.q('sg-brush').value) | 0)),
      opacity: Math.min(255, Math.max(0, Number(this.q('sg-opacity').value) | 0)),
      mirrorX: this.q('sg-mirror-x').checked,
      mirrorY: this.q('sg-mirror-y').checked,
    };
  }

  // A press on cell (x, y) of the frame: a stroke starts, or a fill or pick.
  press(x, y) {
    const frame = this.frame;
    if (!frame) return;
    const b = this.brush();
    if (this.tool === 'pick') {
      const got = pick(frame, x, y);
      if (got) {
        this.colorIndex = got.index;
        this.q('sg-opacity').value = String(got.opacity);
        this.renderPalette();
      }
      return;
    }
    if (this.tool === 'fill') {
      const at = pick(frame, x, y);
      const toAlpha = this.colorIndex === 0 ? 0 : b.opacity;
      if (!at || (at.index === this.colorIndex && (!frame.alpha || at.opacity === toAlpha) &&
          (frame.alpha || b.opacity === 255))) return;  // already so: nothing changes
      this.edit(() => fill(this.frame, x, y, { index: this.colorIndex, opacity: b.opacity }));
      return;
    }
    this.history.push(this.project);
    this.clearPlan();
    this.stroke = { x, y, brush: b, index: this.tool === 'eraser' ? 0 : this.colorIndex };
    this.dab(x, y);
  }

  drag(x, y) {
    if (!this.stroke) return;
    const { x: x0, y: y0 } = this.stroke;
    if (x0 === x && y0 === y) return;
    for (const [cx, cy] of lineCells(x0, y0, x, y).slice(1)) this.dab(cx, cy);
    this.stroke.x = x;
    this.stroke.y = y;
  }

  release() {
    this.stroke = null;
  }

  dab(x, y) {
    const frame = this.frame;
    const hadAlpha = !!frame.alpha;
    const box = paint(frame, x, y, { ...this.stroke.brush, index: this.stroke.index });
    if (!hadAlpha && frame.alpha) this.redraw();
    else if (box) this.drawCells(box);
  }

  undo() {
    const p = this.history.back(this.project);
    if (p) this.restore(p);
  }

  redo() {
    const p = this.history.forward(this.project);
    if (p) this.restore(p);
  }

  restore(project) {
    this.project = project;
    this.frameIndex = Math.min(this.frameIndex, project.frames.length - 1);
    this.clearPlan();
    this.redraw();
  }

  addPaletteColor() {
    if (!this.needProject()) return;
    if (this.project.palette.length >= 255) {
      this.status(TEXT.paletteFull, true);
      return;
    }
    const hex = this.q('sg-color').value;
    this.edit(() => {
      this.colorIndex = addColor(this.project.palette, hex).index;
    });
    this.status('');
  }

  recolorPalette() {
    if (!this.needProject()) return;
    if (this.colorIndex === 0) {
      this.status(TEXT.recolorTransparency, true);
      return;
    }
    const hex = this.q('sg-color').value;
    this.edit(() => recolor(this.project.palette, this.colorIndex, hex));
    this.status('');
  }

  applyFrameSize() {
    if (!this.needProject()) return;
    const v = (id) => Number(this.q(id).value);
    const size = { canvasWidth: v('sg-cw'), canvasHeight: v('sg-ch'), width: v('sg-fw'), height: v('sg-fh'),
      xOffset: v('sg-fx'), yOffset: v('sg-fy') };
    const trial = cloneProject(this.project);
    const problem = applySize(trial, this.frameIndex, size);
    if (problem) {
      this.status(problem, true);
      return;
    }
    this.edit(() => {
      this.project = trial;
    });
    this.status('');
  }

  frameOp(op) {
    if (!this.needProject()) return;
    this.edit(() => op(this.project, this.frame));
  }

  async clear() {
    if (!this.needProject()) return;
    if (!(await this.confirm(MESSAGES.clearTitle, MESSAGES.clearText))) return;
    this.frameOp((p, f) => clearFrame(f));
  }

  async toggleAlpha(on) {
    if (!this.needProject()) return;
    const frame = this.frame;
    if (on && !frame.alpha) {
      this.frameOp((p, f) => enableAlpha(f));
    } else if (!on && frame.alpha) {
      if (hasPartialAlpha(frame) && !(await this.confirm(MESSAGES.alphaTitle, MESSAGES.alphaText))) {
        this.q('sg-alpha').checked = true;
        return;
      }
      this.frameOp((p, f) => disableAlpha(f));
    }
  }

  addFrame() {
    if (!this.needProject()) return;
    if (this.project.frames.length >= 1024) return;
    this.edit(() => {
      this.project.frames.push(blankFrame(this.project.maxWidth, this.project.maxHeight));
      this.frameIndex = this.project.frames.length - 1;
    });
  }

  selectFrame(n) {
    if (!this.project) return;
    const count = this.project.frames.length;
    this.frameIndex = ((n % count) + count) % count;
    this.clearPlan();
    this.redraw();
  }

  setTool(tool) {
    this.tool = tool;
    for (const b of this.section.querySelectorAll('[data-tool]')) b.classList.toggle('active', b.dataset.tool === tool);
  }

  setZoom(zoom) {
    this.zoom = zoom;
    this.q('sg-zoom').textContent = `${Math.round(zoom * 100)}%`;
    this.layout();
  }

  fit() {
    if (!this.project) return;
    const stage = this.q('sg-stage');
    const w = (stage.clientWidth || 0) - 26, h = (stage.clientHeight || 0) - 26;
    if (w > 0 && h > 0) this.setZoom(Math.max(0.05, Math.min(16, w / this.project.maxWidth, h / this.project.maxHeight)));
  }

  // ---- drawing -------------------------------------------------------------------

  redraw() {
    if (!this.project) return;
    const p = this.project;
    this.table = paletteTable(p.palette);
    const canvas = this.q('sg-canvas');
    if (canvas.width !== p.maxWidth || canvas.height !== p.maxHeight) {
      canvas.width = p.maxWidth;
      canvas.height = p.maxHeight;
    }
    this.ctx = canvas.getContext('2d');
    this.image = this.ctx.createImageData(p.maxWidth, p.maxHeight);
    renderFrameInto(this.image.data, p.maxWidth, this.frame, this.table);
    this.ctx.putImageData(this.image, 0, 0);
    this.drawOnion();
    this.layout();
    this.renderPalette();
    this.renderFrameFields();
  }

  // Puts the frame cells of `box` on the canvas.
  drawCells(box) {
    const f = this.frame;
    renderFrameInto(this.image.data, this.project.maxWidth, f, this.table, box.x0, box.y0, box.x1, box.y1);
    this.ctx.putImageData(this.image, 0, 0, f.xOffset + box.x0, f.yOffset + box.y0, box.x1 - box.x0, box.y1 - box.y0);
  }

  drawOnion() {
    const on = this.q('sg-onion').checked && this.project.frames.length > 1;
    const p = this.project;
    for (const [id, step] of [['sg-onion-prev', -1], ['sg-onion-next', 1]]) {
      const canvas = this.q(id);
      canvas.classList.toggle('hide', !on);
      if (!on) continue;
      canvas.width = p.maxWidth;
      canvas.height = p.maxHeight;
      const n = (this.frameIndex + step + p.frames.length) % p.frames.length;
      const ctx = canvas.getContext('2d');
      const img = ctx.createImageData(p.maxWidth, p.maxHeight);
      renderFrameInto(img.data, p.maxWidth, p.frames[n], this.table);
      ctx.putImageData(img, 0, 0);
    }
  }

  layout() {
    if (!this.project) return;
    const board = this.q('sg-board');
    board.style.width = `${this.project.maxWidth * this.zoom}px`;
    board.style.height = `${this.project.maxHeight * this.zoom}px`;
    const grid = this.q('sg-grid');
    grid.classList.toggle('hide', this.zoom < 4);
    grid.style.backgroundSize = `${this.zoom}px ${this.zoom}px`;
    this.moveCursor(this.cursor.x, this.cursor.y);
  }

  moveCursor(x, y) {
    if (!this.project) return;
    const f = this.frame;
    this.cursor = { x: Math.max(0, Math.min(f.width - 1, x)), y: Math.max(0, Math.min(f.height - 1, y)) };
    const c = this.q('sg-cursor');
    c.style.left = `${(f.xOffset + this.cursor.x) * this.zoom}px`;
    c.style.top = `${(f.yOffset + this.cursor.y) * this.zoom}px`;
    c.style.width = `${this.zoom}px`;
    c.style.height = `${this.zoom}px`;
    this.q('sg-info').textContent = infoLine(this.cursor.x, this.cursor.y, this.frameIndex,
      this.project.frames.length, f.width, f.height);
  }

  renderPalette() {
    const p = this.project;
    const box = this.q('sg-palette');
    const swatch = (index, colour) => {
      const b = el('button', { className: `sg-swatch${index === this.colorIndex ? ' active' : ''}`,
        attrs: { type: 'button', title: index === 0 ? 'Transparency' : colour, 'aria-label': index === 0 ? 'Transparency' : colour },
        dataset: { index } });
      if (index > 0) b.style.background = colour;
      b.addEventListener('click', () => {
        this.colorIndex = index;
        this.renderPalette();
      });
      return b;
    };
    box.replaceChildren(swatch(0, ''), ...p.palette.map((c, i) => swatch(i + 1, c)));
    this.q('sg-palette-count').textContent = `${p.palette.length}/255`;
  }

  renderFrameFields() {
    const p = this.project, f = this.frame;
    const set = (id, v) => {
      this.q(id).value = String(v);
    };
    set('sg-cw', p.maxWidth);
    set('sg-ch', p.maxHeight);
    set('sg-fw', f.width);
    set('sg-fh', f.height);
    set('sg-fx', f.xOffset);
    set('sg-fy', f.yOffset);
    this.q('sg-alpha').checked = !!f.alpha;
    this.q('sg-frame-label').textContent = `frame ${this.frameIndex + 1}/${p.frames.length}`;
  }

  // The frame cell under a pointer event.
  cellAt(event) {
    const rect = this.q('sg-board').getBoundingClientRect();
    const f = this.frame;
    return {
      x: Math.floor((event.clientX - rect.left) / this.zoom) - f.xOffset,
      y: Math.floor((event.clientY - rect.top) / this.zoom) - f.yOffset,
    };
  }

  tickPlayback(elapsedMs) {
    if (!this.playing || !this.project) return;
    const fps = Math.min(60, Math.max(1, Number(this.q('sg-fps').value) || 8));
    this.playElapsed += elapsedMs;
    if (this.playElapsed >= 1000 / fps) {
      this.playElapsed = 0;
      this.selectFrame(this.frameIndex + 1);
    }
  }

  // ---- wiring --------------------------------------------------------------------

  wire() {
    const on = (id, event, fn) => this.q(id)?.addEventListener(event, fn);
    on('sg-search', 'input', (e) => this.onSearch(e.target.value.trim()));
    on('sg-prev', 'click', () => this.page > 1 && this.loadList(this.page - 1));
    on('sg-next', 'click', () => this.loadList(this.page + 1));
    on('sg-new', 'click', () => this.newGroup());
    on('sg-save-as', 'click', () => this.saveAsNew());
    for (const b of this.section.querySelectorAll('[data-tool]')) b.addEventListener('click', () => this.setTool(b.dataset.tool));
    on('sg-undo', 'click', () => this.undo());
    on('sg-redo', 'click', () => this.redo());
    on('sg-zoom-in', 'click', () => this.setZoom(nextZoom(this.zoom, true)));
    on('sg-zoom-out', 'click', () => this.setZoom(nextZoom(this.zoom, false)));
    on('sg-fit', 'click', () => this.fit());
    on('sg-onion', 'change', () => this.project && this.drawOnion());
    on('sg-frame-prev', 'click', () => this.selectFrame(this.frameIndex - 1));
    on('sg-frame-next', 'click', () => this.selectFrame(this.frameIndex + 1));
    on('sg-frame-add', 'click', () => this.addFrame());
    on('sg-play', 'click', () => {
      this.playing = !this.playing;
      this.q('sg-play').textContent = this.playing ? 'Stop' : 'Play';
    });
    on('sg-apply', 'click', () => this.applyFrameSize());
    on('sg-flip-h', 'click', () => this.frameOp((p, f) => flipH(f)));
    on('sg-flip-v', 'click', () => this.frameOp((p, f) => flipV(f)));
    on('sg-rotate', 'click', () => this.frameOp((p, f) => rotate(p, f)));
    on('sg-expand', 'click', () => this.frameOp((p, f) => expandToCanvas(p, f)));
    on('sg-clear', 'click', () => this.clear());
    on('sg-alpha', 'change', (e) => this.toggleAlpha(e.target.checked));
    on('sg-color-add', 'click', () => this.addPaletteColor());
    on('sg-color-recolor', 'click', () => this.recolorPalette());
    on('sg-save', 'click', () => this.save());
    on('sg-discard', 'click', () => this.discard());
    on('sg-open-file', 'click', () => this.q('sg-file').click());
    on('sg-file', 'change', (e) => {
      const file = e.target.files && e.target.files[0];
      e.target.value = '';
      if (file) this.openFile(file);
    });
    on('sg-import', 'click', () => this.q('sg-png').click());
    on('sg-png', 'change', (e) => {
      const files = [...(e.target.files || [])];
      e.target.value = '';
      this.importPngs(files);
    });
    on('sg-export', 'click', () => this.exportProject());
    on('sg-dest-kind', 'change', () => this.clearPlan());
    on('sg-dest', 'input', () => this.clearPlan());
    on('sg-preview', 'click', () => this.previewPublication());
    on('sg-publish', 'click', () => this.publish());

    const board = this.q('sg-board');
    board?.addEventListener('pointerdown', (e) => {
      if (!this.project || e.button !== 0) return;
      board.setPointerCapture?.(e.pointerId);
      const { x, y } = this.cellAt(e);
      this.moveCursor(x, y);
      this.press(x, y);
    });
    board?.addEventListener('pointermove', (e) => {
      if (!this.project) return;
      const { x, y } = this.cellAt(e);
      if (this.stroke) this.drag(x, y);
      this.moveCursor(x, y);
    });
    const end = () => this.release();
    board?.addEventListener('pointerup', end);
    board?.addEventListener('pointercancel', end);
    const stage = this.q('sg-stage');
    stage?.addEventListener('wheel', (e) => {
      if (!(e.ctrlKey || e.metaKey) || !this.project) return;
      e.preventDefault();
      const rect = stage.getBoundingClientRect();
      const px = e.clientX - rect.left + stage.scrollLeft, py = e.clientY - rect.top + stage.scrollTop;
      const before = this.zoom;
      this.setZoom(wheelZoom(before, e.deltaY));
      stage.scrollLeft = px * (this.zoom / before) - (e.clientX - rect.left);
      stage.scrollTop = py * (this.zoom / before) - (e.clientY - rect.top);
    }, { passive: false });
    stage?.addEventListener('keydown', (e) => this.onKey(e));
  }

  onKey(e) {
    const key = e.key.toLowerCase();
    const ctrl = e.ctrlKey || e.metaKey;
    if (ctrl && key === 's') {
      e.preventDefault();
      this.save();
      return;
    }
    if (ctrl && (key === 'y' || (key === 'z' && e.shiftKey))) {
      e.preventDefault();
      this.redo();
      return;
    }
    if (ctrl && key === 'z') {
      e.preventDefault();
      this.undo();
      return;
    }
    if (ctrl || !this.project) return;
    const moves = { arrowleft: [-1, 0], arrowright: [1, 0], arrowup: [0, -1], arrowdown: [0, 1] };
    if (moves[key]) {
      e.preventDefault();
      const [dx, dy] = moves[key];
      this.moveCursor(this.cursor.x + dx, this.cursor.y + dy);
    } else if (key === ' ' || key === 'delete') {
      e.preventDefault();
      const tool = this.tool;
      if (key === 'delete') this.tool = 'eraser';
      else if (tool === 'fill' || tool === 'pick') this.tool = 'pencil';
      this.press(this.cursor.x, this.cursor.y);
      this.release();
      this.tool = tool;
    } else if (TOOL_KEYS[key]) {
      this.setTool(TOOL_KEYS[key]);
    }
  }
}

export { TOOLS };
