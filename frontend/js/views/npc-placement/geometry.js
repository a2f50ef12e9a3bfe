// The placement editor's rules that need no page: world tiles and their
// regions, chunks and local tiles, the map's projection, zoom, fitting and
// grid, the working placement built from a record, and the texts made of
// positions, walk types and revisions.

export const MAX_COORDINATE = 32767;
export const MAX_PLANE = 15;
export const MAX_NPC_ID = 14476;
export const MAX_DESCRIPTION = 120;
export const ATLAS_MAX = 16383;
export const MIN_SCALE = 0.0025;
export const MAX_SCALE = 16;
export const MAX_GRID_LINES = 300;

export const WALK_TYPES = Object.freeze([
  [-8, 'Face north-east'], [-7, 'Face south-east'], [-6, 'Face north-west'], [-5, 'Face south-west'],
  [-4, 'Face west'], [-3, 'Face south'], [-2, 'Face east'], [-1, 'Face north'],
  [0, 'Legacy roam (0)'], [1, 'Legacy roam (1)'], [2, 'Normal roam (2)'],
]);
const WALK_LABELS = new Map(WALK_TYPES);

export function walkTypeLabel(value) {
  return WALK_LABELS.get(Number(value)) ?? `Walk type ${value}`;
}

export const FILTERS = Object.freeze({
  movement: [['all', 'All movement'], ['roaming', 'Roaming'], ['fixed', 'Fixed facing']],
  source: [['all', 'All provenance'], ['primary', 'Imported primary'], ['supplemental', 'Imported supplemental'],
    ['runtime', 'Migrated runtime']],
  draft: [['all', 'All statuses'], ['staged', 'Staged'], ['invalid', 'Invalid'], ['conflict', 'Conflict'],
    ['clean', 'Clean']],
});

export const SOURCE_COLOURS = Object.freeze({ primary: '#9b5cf6', supplemental: '#4bbdd4', runtime: '#9da0aa' });
export const sourceColour = (source) => SOURCE_COLOURS[source] || '#9b5cf6';

export const regionId = (x, y) => ((x >> 6) << 8) | (y >> 6);

export function inAtlas(x, y, plane) {
  return x >= 0 && x <= ATLAS_MAX && y >= 0 && y <= ATLAS_MAX && plane >= 0 && plane <= 3;
}

// The "Spatial diagnostics" of a position: [label, value] rows. The region
// id is shown only inside the atlas, where its formula names one region.
export function diagnostics(p) {
  const { x, y, plane } = p;
  const walk = Number(p.walk_type);
  const atlas = inAtlas(x, y, plane);
  return [
    ['Region id', atlas ? String(regionId(x, y)) : '—'],
    ['Region grid', `${x >> 6}, ${y >> 6}`],
    ['Chunk', `${x >> 3}, ${y >> 3}`],
    ['Local tile', `${x & 63}, ${y & 63}`],
    ['Facing', walk < 0 ? walkTypeLabel(walk).replace(/^Face /, '') : 'movement driven'],
    ['World atlas', atlas ? 'supported' : 'excluded'],
  ];
}

const isCoordinate = (v) => Number.isInteger(v) && v >= 0 && v <= MAX_COORDINATE;

export function drawable(p) {
  return !!p && isCoordinate(p.x) && isCoordinate(p.y) && Number.isInteger(p.plane) && p.plane >= 0
    && p.plane <= MAX_PLANE;
}

export function isMoved(stored, working) {
  return drawable(stored) && drawable(working)
    && (stored.x !== working.x || stored.y !== working.y || stored.plane !== working.plane);
}

const num = (v, fallback) => {
  if (v === undefined || v === null || v === '') return fallback;
  const n = Number(v);
  return Number.isFinite(n) ? n : fallback;
};

// The working placement of any record, with the editor's defaults.
export function workingFrom(source = {}) {
  const x = num(source.x, 3200);
  const y = num(source.y, 3200);
  return {
    npc_id: num(source.npc_id, 0),
    x,
    y,
    plane: num(source.plane, 0),
    walk_type: num(source.walk_type, 2),
    bounds_enabled: source.bounds_enabled === true,
    min_x: num(source.min_x, x),
    max_x: num(source.max_x, x),
    min_y: num(source.min_y, y),
    max_y: num(source.max_y, y),
    description: typeof source.description === 'string' ? source.description : '',
  };
}

export const shortRevision = (rev) => (rev ? `${String(rev).slice(0, 10)}…` : '—');

export const signed = (n) => (n >= 0 ? `+${n}` : String(n));

export function zoomLabel(scale) {
  const digits = scale >= 1 ? 1 : scale >= 0.1 ? 2 : 3;
  return `${scale.toFixed(digits)} px/tile`;
}

export const clampScale = (s) => Math.min(MAX_SCALE, Math.max(MIN_SCALE, s));

// World to CSS pixels on a width by height canvas, north up, and back.
export function worldToScreen(map, width, height, x, y) {
  return { x: width / 2 + (x - map.centerX) * map.scale, y: height / 2 - (y - map.centerY) * map.scale };
}
export function screenToWorld(map, width, height, sx, sy) {
  return { x: map.centerX + (sx - width / 2) / map.scale, y: map.centerY - (sy - height / 2) / map.scale };
}

// The map after zooming by `factor` around the canvas point (ax, ay): the
// world point under it stays there.
export function zoomAt(map, width, height, factor, ax = width / 2, ay = height / 2) {
  const anchor = screenToWorld(map, width, height, ax, ay);
  const scale = clampScale(map.scale * factor);
  return {
    centerX: anchor.x - (ax - width / 2) / scale,
    centerY: anchor.y + (ay - height / 2) / scale,
    scale,
  };
}

// The centre and scale that show every point, or null without points.
export function fitPoints(points, width, height) {
  if (!points.length) return null;
  let minX = Infinity; let maxX = -Infinity; let minY = Infinity; let maxY = -Infinity;
  for (const p of points) {
    minX = Math.min(minX, p.x); maxX = Math.max(maxX, p.x);
    minY = Math.min(minY, p.y); maxY = Math.max(maxY, p.y);
  }
  const scale = Math.min(Math.max(Math.min((width - 36) / Math.max(20, maxX - minX),
    (height - 36) / Math.max(20, maxY - minY)), 0.035), 8);
  return { centerX: (minX + maxX) / 2, centerY: (minY + maxY) / 2, scale };
}

// The map framing an edit: the working copy and, when given, the stored
// placement, no larger than `limit` (the scale remembered for the edit).
export function frameEdit(points, width, height, limit) {
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  const spanX = Math.max(...xs) - Math.min(...xs);
  const spanY = Math.max(...ys) - Math.min(...ys);
  const scale = Math.max(MIN_SCALE, Math.min(limit, Math.max(1, width - 100) / Math.max(1, spanX),
    Math.max(1, height - 100) / Math.max(1, spanY)));
  return { centerX: (Math.max(...xs) + Math.min(...xs)) / 2, centerY: (Math.max(...ys) + Math.min(...ys)) / 2, scale };
}

export const gridStep = (scale) => (scale >= 8 ? 1 : scale >= 3 ? 8 : 64);

// The grid's lines in world coordinates ({ step, xs, ys }, each line at
// k · step − 0.5), or null when a direction would need more than 300.
export function gridLines(map, width, height) {
  const step = gridStep(map.scale);
  const nw = screenToWorld(map, width, height, 0, 0);
  const se = screenToWorld(map, width, height, width, height);
  const range = (lo, hi) => {
    const first = Math.floor(lo / step) * step;
    const last = Math.ceil(hi / step) * step;
    if ((last - first) / step + 1 > MAX_GRID_LINES) return null;
    const out = [];
    for (let k = first; k <= last; k += step) out.push(k);
    return out;
  };
  const xs = range(nw.x, se.x);
  const ys = range(se.y, nw.y);
  if (!xs || !ys) return null;
  return { step, xs, ys };
}

export const positionText = (p) => `${p.x}, ${p.y} · p${p.plane}`;

// The line under the map about the working copy's move.
export function movePreview({ working, stored, creating, fieldsValid, mapPlane }) {
  if (!working) return { text: 'Select an NPC to preview a move.', changed: false };
  if (!fieldsValid) return { text: 'Enter whole X/Y coordinates to preview the proposed position.', changed: false };
  if (creating) return { text: `New placement ${positionText(working)}`, changed: false };
  if (!isMoved(stored, working)) {
    return { text: `Current ${positionText(working)}. Drag its dot or edit World X/Y to preview a move.`, changed: false };
  }
  let text = `Current ${positionText(stored)} → Proposed ${positionText(working)} · Δ X ${signed(working.x - stored.x)}, Y ${signed(working.y - stored.y)}`;
  if (stored.plane !== mapPlane) text += ` · current dot is on plane ${stored.plane}`;
  return { text, changed: true };
}

// A whole number within [lo, hi] typed in a field, or null.
export function wholeIn(text, lo, hi) {
  const t = String(text).trim();
  if (!/^-?\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= lo && n <= hi ? n : null;
}
