// The sprite group editor's project: its frames kept as byte arrays of
// palette indices and opacity while it is edited (base64 only on the way to
// and from the launcher), the drawing tools, the palette, the frame and
// canvas rules, and the undo history of whole-project snapshots, one per
// stroke. Nothing here touches the document.

export const SCHEMA = 'morvi.sprite-group.v1';
export const KEY_PATTERN = /^[45]_(0|[1-9]\d{0,6})_(0|[1-9]\d{0,6})$/;
export const BINARY_NAME_PATTERN = /^[45]_\d{1,7}_\d{1,7}$/;
export const MAX_SIDE = 4096;
export const MAX_FRAMES = 1024;
export const MAX_COLORS = 255;
export const MAX_PIXELS = 8388608;
export const MAX_FILE_BYTES = 32 * 1024 * 1024;
export const UNDO_STEPS = 40;
export const UNDO_BYTES = 32 * 1024 * 1024;
export const ZOOM_STEPS = [0.25, 0.5, 1, 2, 4, 8, 16];

export const TEXT = {
  paletteFull: 'Palette has 255 colors. Recolor an existing entry.',
  recolorTransparency: 'Transparency cannot be recolored. Select a palette color.',
  notFit: 'Frame and offsets must fit inside the canvas.',
  otherOutside: 'Another frame extends beyond the new canvas.',
  tooManyPixels: 'Group exceeds 8 million pixels.',
  badProject: 'Choose a valid Sprite Editor project JSON.',
  badKey: 'Invalid project key.',
  badNewGroup: 'Enter a valid key and canvas size.',
};

// ---- base64 of bytes ---------------------------------------------------------

export function bytesToBase64(bytes) {
  let out = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    out += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
  }
  return btoa(out);
}

export function base64ToBytes(text) {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// ---- the project -------------------------------------------------------------

export function blankFrame(width, height) {
  return { xOffset: 0, yOffset: 0, width, height, flags: 0,
    indices: new Uint8Array(width * height), alpha: null };
}

export function newProject(key, width, height) {
  return { schema: SCHEMA, key, maxWidth: width, maxHeight: height, palette: ['#FFFFFF'],
    frames: [blankFrame(width, height)] };
}

const whole = (v) => Number.isInteger(v);

// Why a project document (as the backend or a file has it) cannot be
// opened, or ''.
export function projectProblem(doc) {
  if (!doc || typeof doc !== 'object' || doc.schema !== SCHEMA || !Array.isArray(doc.frames) ||
      doc.frames.length < 1 || doc.frames.length > MAX_FRAMES) return TEXT.badProject;
  if (typeof doc.key !== 'string' || !KEY_PATTERN.test(doc.key)) return TEXT.badKey;
  return '';
}

// The project of a document: frames decoded to byte arrays.
export function fromDocument(doc) {
  return {
    schema: SCHEMA,
    key: doc.key,
    maxWidth: doc.maxWidth,
    maxHeight: doc.maxHeight,
    palette: Array.isArray(doc.palette) ? doc.palette.slice(0, MAX_COLORS).map(String) : [],
    frames: doc.frames.map((f) => ({
      xOffset: f.xOffset | 0, yOffset: f.yOffset | 0, width: f.width | 0, height: f.height | 0,
      flags: f.flags | 0,
      indices: typeof f.indices === 'string' ? base64ToBytes(f.indices) : new Uint8Array((f.width | 0) * (f.height | 0)),
      alpha: typeof f.alpha === 'string' ? base64ToBytes(f.alpha) : null,
    })),
  };
}

// The document the launcher sends.
export function toDocument(p) {
  return {
    schema: SCHEMA, key: p.key, maxWidth: p.maxWidth, maxHeight: p.maxHeight,
    palette: p.palette.slice(),
    frames: p.frames.map((f) => ({
      xOffset: f.xOffset, yOffset: f.yOffset, width: f.width, height: f.height, flags: f.flags,
      indices: bytesToBase64(f.indices), alpha: f.alpha ? bytesToBase64(f.alpha) : null,
    })),
  };
}

export function cloneProject(p) {
  return {
    ...p,
    palette: p.palette.slice(),
    frames: p.frames.map((f) => ({ ...f, indices: f.indices.slice(), alpha: f.alpha ? f.alpha.slice() : null })),
  };
}

// About the size of the project's JSON text, without writing it.
export function projectBytes(p) {
  let n = 200 + p.palette.length * 10;
  for (const f of p.frames) n += 120 + Math.ceil(f.indices.length / 3) * 4 + (f.alpha ? Math.ceil(f.alpha.length / 3) * 4 : 4);
  return n;
}

export function totalPixels(p) {
  return p.frames.reduce((n, f) => n + f.width * f.height, 0);
}

// ---- colours -----------------------------------------------------------------

export function paletteRgb(palette, index) {
  if (index === 0 || index > palette.length) return [0, 0, 0];
  const hex = palette[index - 1];
  const n = parseInt(hex.slice(1), 16);
  return Number.isNaN(n) ? [0, 0, 0] : [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

// A palette of 256 packed RGB entries for fast drawing.
export function paletteTable(palette) {
  const table = new Uint8Array(256 * 3);
  for (let i = 1; i <= palette.length; i++) table.set(paletteRgb(palette, i), i * 3);
  return table;
}

// Writes the frame's pixels as RGBA into `out` (canvas-sized, row by row)
// within the rectangle [x0, x1) × [y0, y1) of the frame's own cells.
export function renderFrameInto(out, canvasWidth, frame, table, x0 = 0, y0 = 0, x1 = frame.width, y1 = frame.height) {
  const { indices, alpha, width } = frame;
  for (let y = y0; y < y1; y++) {
    let o = ((frame.yOffset + y) * canvasWidth + frame.xOffset + x0) * 4;
    for (let x = x0, i = y * width + x0; x < x1; x++, i++, o += 4) {
      const index = indices[i];
      out[o] = table[index * 3];
      out[o + 1] = table[index * 3 + 1];
      out[o + 2] = table[index * 3 + 2];
      out[o + 3] = alpha ? alpha[i] : (index === 0 ? 0 : 255);
    }
  }
}

export function addColor(palette, hex) {
  if (palette.length >= MAX_COLORS) return { error: TEXT.paletteFull };
  palette.push(hex.toUpperCase());
  return { index: palette.length };
}

export function recolor(palette, index, hex) {
  if (index === 0) return { error: TEXT.recolorTransparency };
  palette[index - 1] = hex.toUpperCase();
  return { index };
}

// ---- drawing -----------------------------------------------------------------

// The cells of Bresenham's line from (x0, y0) to (x1, y1).
export function lineCells(x0, y0, x1, y1) {
  const cells = [];
  const dx = Math.abs(x1 - x0), dy = -Math.abs(y1 - y0);
  const sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  let err = dx + dy;
  for (;;) {
    cells.push([x0, y0]);
    if (x0 === x1 && y0 === y1) return cells;
    const e2 = 2 * err;
    if (e2 >= dy) { err += dy; x0 += sx; }
    if (e2 <= dx) { err += dx; y0 += sy; }
  }
}

// Paints a square brush of `size` centred on (x, y) (offset by half the
// size rounded down), mirrored as asked, with `index` and `opacity`. An
// opacity below 255 on a frame without alpha first makes its alpha channel.
// Answers the changed rectangle of frame cells, or null.
export function paint(frame, x, y, { index, opacity = 255, size = 1, mirrorX = false, mirrorY = false }) {
  if (opacity < 255 && !frame.alpha) enableAlpha(frame);
  const half = Math.floor(size / 2);
  const points = [[x, y]];
  if (mirrorX) points.push([frame.width - 1 - x, y]);
  if (mirrorY) points.push([x, frame.height - 1 - y]);
  if (mirrorX && mirrorY) points.push([frame.width - 1 - x, frame.height - 1 - y]);
  let box = null;
  for (const [px, py] of points) {
    const left = Math.max(0, px - half), top = Math.max(0, py - half);
    const right = Math.min(frame.width, px - half + size), bottom = Math.min(frame.height, py - half + size);
    if (left >= right || top >= bottom) continue;
    for (let cy = top; cy < bottom; cy++) {
      const row = cy * frame.width;
      frame.indices.fill(index, row + left, row + right);
      if (frame.alpha) frame.alpha.fill(index === 0 ? 0 : opacity, row + left, row + right);
    }
    box = box ? { x0: Math.min(box.x0, left), y0: Math.min(box.y0, top), x1: Math.max(box.x1, right), y1: Math.max(box.y1, bottom) }
      : { x0: left, y0: top, x1: right, y1: bottom };
  }
  return box;
}

export function enableAlpha(frame) {
  frame.alpha = new Uint8Array(frame.indices.length);
  for (let i = 0; i < frame.indices.length; i++) frame.alpha[i] = frame.indices[i] === 0 ? 0 : 255;
  frame.flags |= 2;
}

// Whether turning the alpha channel off would lose partial opacity.
export function hasPartialAlpha(frame) {
  if (!frame.alpha) return false;
  for (let i = 0; i < frame.alpha.length; i++) if (frame.alpha[i] !== 0 && frame.alpha[i] !== 255) return true;
  return false;
}

export function disableAlpha(frame) {
  frame.alpha = null;
  frame.flags &= ~2;
}

// Floods the 4-connected cells of the same index and opacity as (x, y).
// Answers the number of changed cells (0 when the cell already has them).
export function fill(frame, x, y, { index, opacity = 255 }) {
  if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) return 0;
  if (opacity < 255 && !frame.alpha) enableAlpha(frame);
  const { width, indices, alpha } = frame;
  const start = y * width + x;
  const fromIndex = indices[start], fromAlpha = alpha ? alpha[start] : null;
  const toAlpha = index === 0 ? 0 : opacity;
  if (fromIndex === index && (!alpha || fromAlpha === toAlpha)) return 0;
  const same = (i) => indices[i] === fromIndex && (!alpha || alpha[i] === fromAlpha);
  const stack = [start];
  let changed = 0;
  while (stack.length) {
    const i = stack.pop();
    if (!same(i)) continue;
    indices[i] = index;
    if (alpha) alpha[i] = toAlpha;
    changed++;
    const cx = i % width;
    if (cx > 0) stack.push(i - 1);
    if (cx < width - 1) stack.push(i + 1);
    if (i >= width) stack.push(i - width);
    if (i + width < indices.length) stack.push(i + width);
  }
  return changed;
}

export function pick(frame, x, y) {
  if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) return null;
  const i = y * frame.width + x;
  const index = frame.indices[i];
  return { index, opacity: frame.alpha ? frame.alpha[i] : (index === 0 ? 0 : 255) };
}

// ---- frames and canvas ---------------------------------------------------------

// Applies a canvas size and the frame's size and offsets (whole numbers),
// keeping the frame's top-left pixels. Answers an error text or ''.
export function applySize(p, frameIndex, { canvasWidth, canvasHeight, width, height, xOffset, yOffset }) {
  const values = [canvasWidth, canvasHeight, width, height, xOffset, yOffset];
  if (!values.every(whole) || canvasWidth < 1 || canvasHeight < 1 || canvasWidth > MAX_SIDE ||
      canvasHeight > MAX_SIDE || width < 0 || height < 0 || width > MAX_SIDE || height > MAX_SIDE ||
      xOffset < 0 || yOffset < 0 || xOffset + width > canvasWidth || yOffset + height > canvasHeight) {
    return TEXT.notFit;
  }
  for (let n = 0; n < p.frames.length; n++) {
    const f = p.frames[n];
    if (n !== frameIndex && (f.xOffset + f.width > canvasWidth || f.yOffset + f.height > canvasHeight)) {
      return TEXT.otherOutside;
    }
  }
  const frame = p.frames[frameIndex];
  if (totalPixels(p) - frame.width * frame.height + width * height > MAX_PIXELS) return TEXT.tooManyPixels;
  const resized = resizeFrame(frame, width, height);
  Object.assign(frame, resized, { xOffset, yOffset });
  p.maxWidth = canvasWidth;
  p.maxHeight = canvasHeight;
  return '';
}

function resizeFrame(frame, width, height) {
  const indices = new Uint8Array(width * height);
  const alpha = frame.alpha ? new Uint8Array(width * height) : null;
  const w = Math.min(width, frame.width), h = Math.min(height, frame.height);
  for (let y = 0; y < h; y++) {
    indices.set(frame.indices.subarray(y * frame.width, y * frame.width + w), y * width);
    if (alpha) alpha.set(frame.alpha.subarray(y * frame.width, y * frame.width + w), y * width);
  }
  return { indices, alpha, width, height };
}

// Moves every cell of the frame through `map(x, y) -> [nx, ny]` into a frame
// of `width` × `height`.
function remap(frame, width, height, map) {
  const indices = new Uint8Array(width * height);
  const alpha = frame.alpha ? new Uint8Array(width * height) : null;
  for (let y = 0; y < frame.height; y++) {
    for (let x = 0; x < frame.width; x++) {
      const [nx, ny] = map(x, y);
      indices[ny * width + nx] = frame.indices[y * frame.width + x];
      if (alpha) alpha[ny * width + nx] = frame.alpha[y * frame.width + x];
    }
  }
  Object.assign(frame, { indices, alpha, width, height });
}

export function flipH(frame) {
  remap(frame, frame.width, frame.height, (x, y) => [frame.width - 1 - x, y]);
}

export function flipV(frame) {
  remap(frame, frame.width, frame.height, (x, y) => [x, frame.height - 1 - y]);
}

// Rotates 90° clockwise; the canvas grows when the turned frame needs it.
export function rotate(p, frame) {
  const h = frame.height;
  remap(frame, frame.height, frame.width, (x, y) => [h - 1 - y, x]);
  p.maxWidth = Math.max(p.maxWidth, frame.xOffset + frame.width);
  p.maxHeight = Math.max(p.maxHeight, frame.yOffset + frame.height);
}

// The frame on a full-canvas frame at offset 0.
export function expandToCanvas(p, frame) {
  remap(frame, p.maxWidth, p.maxHeight, (x, y) => [x + frame.xOffset, y + frame.yOffset]);
  frame.xOffset = 0;
  frame.yOffset = 0;
}

export function clearFrame(frame) {
  frame.indices.fill(0);
  if (frame.alpha) frame.alpha.fill(0);
}

// ---- undo --------------------------------------------------------------------

// Snapshots of the whole project, one per edit (a stroke is one edit).
// `version` names the state the project is in: every edit makes a new one,
// undo and redo go back to the one a snapshot had, and the project is dirty
// while its version is not the saved one.
export class History {
  constructor() {
    this.undo = [];
    this.redo = [];
    this.version = 0;
    this.savedVersion = 0;
    this.nextVersion = 1;
  }

  reset() {
    this.undo = [];
    this.redo = [];
    this.version = this.nextVersion++;
    this.savedVersion = this.version;
  }

  get dirty() {
    return this.version !== this.savedVersion;
  }

  markSaved() {
    this.savedVersion = this.version;
  }

  // Before an edit of `project`: keeps its state, clears the redo list.
  push(project) {
    this.undo.push({ project: cloneProject(project), version: this.version, bytes: projectBytes(project) });
    this.redo = [];
    this.version = this.nextVersion++;
    this.trim();
  }

  trim() {
    while (this.undo.length > UNDO_STEPS) this.undo.shift();
    let total = this.undo.reduce((n, s) => n + s.bytes, 0);
    while (this.undo.length > 1 && total > UNDO_BYTES) total -= this.undo.shift().bytes;
  }

  // The project to show after an undo (or redo) of `current`, or null.
  back(current) {
    const s = this.undo.pop();
    if (!s) return null;
    this.redo.push({ project: cloneProject(current), version: this.version, bytes: projectBytes(current) });
    this.version = s.version;
    return s.project;
  }

  forward(current) {
    const s = this.redo.pop();
    if (!s) return null;
    this.undo.push({ project: cloneProject(current), version: this.version, bytes: projectBytes(current) });
    this.version = s.version;
    return s.project;
  }
}

// ---- texts -------------------------------------------------------------------

export function cellText(item) {
  return `${item.key} ${item.frames}f · ${item.maxWidth}×${item.maxHeight}${item.status === 'draft' ? ' · draft' : ''}`;
}

export function pageLabel(page, per, total) {
  const pages = Math.max(1, Math.ceil(total / per));
  return { text: `${page}/${pages} · ${total}`, pages };
}

export function infoLine(x, y, frameIndex, count, w, h) {
  return `${x}, ${y} · frame ${frameIndex + 1}/${count} · ${w}×${h}`;
}

export function nextZoom(zoom, up) {
  if (up) return ZOOM_STEPS.find((z) => z > zoom) ?? ZOOM_STEPS[ZOOM_STEPS.length - 1];
  return [...ZOOM_STEPS].reverse().find((z) => z < zoom) ?? ZOOM_STEPS[0];
}

export function wheelZoom(zoom, deltaY) {
  return Math.min(16, Math.max(0.05, zoom * (deltaY < 0 ? 1.25 : 0.8)));
}
