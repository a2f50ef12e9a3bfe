// The animation view: a paged list of sequences; one sequence played on a
// model (of the first NPC that uses it, or one typed in) with its timeline
// of frames, each frame's joint transforms, editable timing and a save of
// the frame lists into the sequence's TOML text.
import { callBackend } from '../../backend.js';
import { el, messageOf } from '../../dom.js';
import { transformLabel } from '../../_anim-codec.js';
import { createModelPreview } from '../../_model-preview.js';
import {
  loadSequencePlayback, normalizeSequenceFrames, patchSequenceToml, rebuildSequencePlayback, writeSequenceFrameFields,
} from '../../_sequence-playback.js';

export const PER_PAGE = 200;
export const SEARCH_DEBOUNCE_MS = 250;

// The width of a timeline cell for a frame of this delay, in pixels.
export const cellWidth = (delay) => Math.max(18, Math.min(64, 10 + 4 * delay));

// The head's texts of a playback.
export function headTexts(playback) {
  const first = playback.timeline[0] || {};
  const joints = first.base && Number.isFinite(Number(first.base.jointCount)) ? Number(first.base.jointCount) : 0;
  const n = playback.archiveIds.length;
  return [
    `${playback.timeline.length} frames`,
    n === 1 ? `archive ${playback.archiveIds[0]}` : `${n} frame archives`,
    `skeleton ${first.baseId ?? '?'} · ${joints} joints`,
    `loop ${Number.isFinite(playback.loopCount) ? playback.loopCount : -1}`,
  ];
}

export class AnimView {
  // options: later(fn, ms), dialogs { prompt }, three (for tests)
  constructor(section, backend, options = {}) {
    this.section = section;
    this.backend = backend;
    this.options = options;
    this.later = options.later || ((fn, ms) => setTimeout(fn, ms));
    this.dialogs = options.dialogs || window;
    this.q = (id) => section.querySelector(`#${id}`);
    this.search = '';
    this.page = 1;
    this.total = 0;
    this.openSeq = 0;
    this.seq = null;
    this.playback = null;
    this.preview = null;
    this.editing = false;
    this.q('anim-search')?.addEventListener('input', (e) => {
      clearTimeout(this.searchTimer);
      this.searchTimer = this.later(() => {
        this.search = e.target.value;
        this.page = 1;
        this.loadList();
      }, SEARCH_DEBOUNCE_MS);
    });
    this.q('anim-prev')?.addEventListener('click', () => this.goPage(this.page - 1));
    this.q('anim-next')?.addEventListener('click', () => this.goPage(this.page + 1));
    this.q('anim-npcs')?.addEventListener('change', (e) => this.loadNpc(Number(e.target.value)));
    this.q('anim-model-load')?.addEventListener('click', () => this.loadTypedModel());
    this.q('anim-edit')?.addEventListener('click', () => this.toggleEditing());
    this.q('anim-add')?.addEventListener('click', () => this.appendFrame());
    this.q('anim-save')?.addEventListener('click', () => this.save());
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

  async loadList() {
    const rows = this.q('anim-rows');
    let list;
    try {
      list = await callBackend(this.backend, 'CacheListSeqs', this.search, this.page, PER_PAGE);
    } catch (err) {
      rows?.replaceChildren(el('div', { className: 'mv-empty', text: `Couldn't load: ${messageOf(err)}` }));
      return;
    }
    this.total = Number(list && list.total) || 0;
    this.set('anim-total', `${this.total} seqs`);
    this.set('anim-page', `page ${this.page}/${this.pages}`);
    const items = Array.isArray(list && list.items) ? list.items : [];
    if (!items.length) {
      rows?.replaceChildren(el('div', { className: 'mv-empty', text: 'No matches.' }));
      return;
    }
    rows?.replaceChildren(...items.map((item) => {
      const row = el('button', { className: 'mv-row', attrs: { type: 'button', role: 'listitem' }, dataset: { id: item.id } },
        el('span', { text: `Seq ${item.id}` }), el('span', { className: 'mv-row-kind', text: String(item.name ?? '') }));
      row.addEventListener('click', () => this.open(item.id));
      return row;
    }));
  }

  async open(id) {
    const seq = ++this.openSeq;
    this.q('anim-empty')?.classList.add('hide');
    this.q('anim-seq')?.classList.remove('hide');
    this.set('anim-head', 'Loading…');
    this.editing = false;
    let detail;
    let playback;
    try {
      detail = await callBackend(this.backend, 'CacheGetSeq', id);
      if (seq !== this.openSeq) return;
      playback = await loadSequencePlayback(detail.fields, (archive) => callBackend(this.backend, 'CacheFetchAnimArchive', archive));
    } catch (err) {
      if (seq === this.openSeq) {
        this.set('anim-head', `Failed: ${messageOf(err)}`);
        this.q('anim-timeline')?.replaceChildren();
      }
      return;
    }
    if (seq !== this.openSeq) return;
    let npcs = [];
    try {
      const used = JSON.parse(await callBackend(this.backend, 'CacheSeqUsedBy', id));
      npcs = Array.isArray(used && used.npcs) ? used.npcs : [];
    } catch {
      npcs = [];
    }
    if (seq !== this.openSeq) return;
    this.seq = { id, toml: detail.toml, fields: detail.fields || {} };
    this.playback = playback;
    this.selected = 0;
    this.showHead();
    this.drawTimeline();
    this.showNpcs(npcs);
    if (npcs.length) await this.loadNpc(npcs[0].id);
  }

  showHead() {
    const head = this.q('anim-head');
    head?.replaceChildren(...headTexts(this.playback).map((t) => el('span', { className: 'pill', text: t })));
  }

  showNpcs(npcs) {
    const select = this.q('anim-npcs');
    select?.replaceChildren(...npcs.map((n) => el('option', { text: `${n.name ?? ''} (#${n.id})`, attrs: { value: n.id } })));
    select?.classList.toggle('hide', !npcs.length);
    this.set('anim-npc-note', npcs.length ? `${npcs.length} NPCs use this seq` : 'no NPC found — type a model id');
  }

  async loadNpc(npcId) {
    const seq = this.openSeq;
    let npc;
    try {
      npc = await callBackend(this.backend, 'CacheGetNpc', npcId);
    } catch {
      if (seq === this.openSeq) this.set('anim-stage-status', 'npc load failed');
      return;
    }
    if (seq !== this.openSeq) return;
    const ids = Array.isArray(npc && npc.fields && npc.fields.modelIds) ? npc.fields.modelIds : [];
    await this.showModels(ids);
  }

  loadTypedModel() {
    const raw = this.q('anim-model-id')?.value ?? '';
    const id = Number(raw);
    if (raw.trim() === '' || !Number.isInteger(id) || id < 0) {
      this.set('anim-stage-status', 'bad model id');
      return Promise.resolve();
    }
    return this.showModels([id]);
  }

  // A new preview of the models, playing the sequence.
  async showModels(ids) {
    if (!this.playback) return;
    this.preview?.dispose();
    const host = this.q('anim-stage');
    host?.replaceChildren();
    this.preview = createModelPreview(host, this.backend, { height: 340, showGrid: true, life: this.options.life, three: this.options.three });
    await this.preview.render({ modelIds: ids });
    this.preview.playAnimation({ ...this.playback, speed: 1 });
    this.set('anim-stage-status', `playing on model ${ids.join(', ')}`);
  }

  frameLabel(ref) {
    return this.playback.archiveIds.length > 1 ? `${ref.archiveId}:${ref.fileId}` : String(ref.fileId);
  }

  drawTimeline() {
    const line = this.q('anim-timeline');
    if (!line || !this.playback) return;
    const { timeline, frameDelays } = this.playback;
    line.replaceChildren(...timeline.map((frame, i) => {
      const delay = frameDelays[i] ?? 1;
      const cell = el('div', { className: `anim-cell${i === this.selected ? ' active' : ''}`, dataset: { index: i } },
        el('button', { className: 'anim-cell-label', text: this.frameLabel(frame), attrs: { type: 'button' } }));
      cell.style.width = `${this.editing ? Math.max(cellWidth(delay), 64) : cellWidth(delay)}px`;
      cell.querySelector('button').addEventListener('click', () => this.scrub(i));
      if (this.editing) {
        const field = el('input', { className: 'anim-delay', attrs: { type: 'number', min: 1, value: delay, 'aria-label': 'Delay' } });
        field.addEventListener('change', () => {
          const v = Math.trunc(Number(field.value));
          this.change((refs, delays) => { delays[i] = Number.isFinite(v) && v >= 1 ? v : 1; });
        });
        const earlier = el('button', { className: 'btn btn-sm', text: '◀', attrs: { type: 'button', title: 'Move earlier' } });
        earlier.addEventListener('click', () => this.change((refs, delays) => move(refs, delays, i, i - 1)));
        const later = el('button', { className: 'btn btn-sm', text: '▶', attrs: { type: 'button', title: 'Move later' } });
        later.addEventListener('click', () => this.change((refs, delays) => move(refs, delays, i, i + 1)));
        const remove = el('button', { className: 'btn btn-sm', text: '✕', attrs: { type: 'button', title: 'Remove' } });
        remove.disabled = timeline.length <= 1;
        remove.addEventListener('click', () => this.change((refs, delays) => {
          if (refs.length > 1) {
            refs.splice(i, 1);
            delays.splice(i, 1);
          }
        }));
        cell.append(field, earlier, later, remove);
      }
      return cell;
    }));
  }

  scrub(index) {
    this.selected = index;
    this.preview?.setFrame(index);
    for (const cell of this.section.querySelectorAll('.anim-cell')) cell.classList.toggle('active', Number(cell.dataset.index) === index);
    const frame = this.playback.timeline[index];
    const maps = (frame.base && frame.base.frameMaps) || [];
    const box = this.q('anim-inspector');
    box?.replaceChildren(
      el('div', { className: 'anim-inspector-head', text: `Frame ${frame.archiveId}:${frame.fileId} (index ${index + 1}/${this.playback.timeline.length}) · ${frame.deltas.length} joint transforms` }),
      ...frame.deltas.map((t) => el('div', { className: 'anim-transform' },
        el('span', { text: `#${t.jointIdx}` }), el('span', { text: transformLabel(t.type) }),
        el('span', { text: String(t.dx) }), el('span', { text: String(t.dy) }), el('span', { text: String(t.dz) }),
        el('span', { className: 'mv-note', text: `[${(maps[t.jointIdx] || []).join(', ')}]` }))),
    );
  }

  toggleEditing() {
    this.editing = !this.editing;
    this.set('anim-edit', this.editing ? 'Done editing' : 'Edit timing');
    this.q('anim-add')?.classList.toggle('hide', !this.editing);
    this.drawTimeline();
  }

  // Applies an edit to copies of the references and delays, then rewrites
  // the frame fields, rebuilds the playback and restarts it.
  change(edit) {
    const refs = this.playback.frameRefs.map((r) => ({ ...r }));
    const delays = [...this.playback.frameDelays];
    edit(refs, delays);
    this.seq.fields = writeSequenceFrameFields(this.seq.fields, this.playback.format, refs, delays);
    const seq = normalizeSequenceFrames(this.seq.fields);
    this.playback = rebuildSequencePlayback({ ...this.playback, ...seq });
    this.selected = Math.min(this.selected, this.playback.timeline.length - 1);
    this.showHead();
    this.drawTimeline();
    this.preview?.playAnimation({ ...this.playback, speed: 1 });
  }

  appendFrame() {
    const first = this.playback.frameRefs[0];
    const archive = this.playback.archives[first.archiveId];
    const ids = Object.keys(archive.frames).map(Number).filter(Number.isInteger).sort((a, b) => a - b);
    const answer = this.dialogs.prompt(`Append frame id from archive ${first.archiveId} (${ids[0]}…${ids[ids.length - 1]}):`);
    if (answer === null || answer === undefined) return;
    const fileId = Number(answer);
    if (!ids.includes(fileId)) return;
    this.change((refs, delays) => {
      refs.push({ archiveId: first.archiveId, fileId });
      delays.push(delays.length ? delays[delays.length - 1] : 1);
    });
  }

  async save() {
    const button = this.q('anim-save');
    if (!this.seq || !button) return;
    const toml = patchSequenceToml(this.seq.toml, this.seq.fields, this.playback.format);
    button.disabled = true;
    button.textContent = 'Saving…';
    button.title = '';
    try {
      const saved = await callBackend(this.backend, 'CacheSaveSeq', this.seq.id, toml);
      this.seq.toml = toml;
      button.textContent = `Saved (${saved && saved.size}b)`;
    } catch (err) {
      button.textContent = 'Save failed';
      button.title = messageOf(err);
    } finally {
      button.disabled = false;
    }
  }

  dispose() {
    this.preview?.dispose();
    this.preview = null;
  }
}

function move(refs, delays, from, to) {
  if (to < 0 || to >= refs.length) return;
  [refs[from], refs[to]] = [refs[to], refs[from]];
  [delays[from], delays[to]] = [delays[to], delays[from]];
}

export default function load(backend, life) {
  const section = document.querySelector('section.view[data-view="anim"]');
  if (!section) return null;
  const view = new AnimView(section, backend, { life });
  section.animView = view;
  view.loadList();
  life.on('left', () => view.dispose());
  return view;
}
