// The model view's texts and exports, without the page: metadata rows, the
// face palette, the bounding box, and the OBJ and MTL files.
import { hslToRgb } from '../../_model-codec.js';

const yesNo = (v) => (v === 1 ? 'yes' : 'no');
const value = (v) => (v === undefined || v === null ? '—' : String(v));

// The three panels of a model's record: [title, [[label, value]...]].
export function metadataPanels(detail) {
  const t = (detail && detail.trailer) || {};
  const pri = t.useTrianglePriority;
  return [
    ['Overview', [
      ['Id', value(detail && detail.id)], ['Format', value(t.format)], ['Bytes', value(detail && detail.size)],
      ['Vertices', value(t.vertexCount)], ['Triangles', value(t.triangleCount)],
      ['Textured tris', value(t.texturedTriangleCount)],
    ]],
    ['Flags', [
      ['Textures', yesNo(t.useTextures)], ['Alpha', yesNo(t.useAlpha)],
      ['Triangle priority', pri === 255 ? 'per-triangle' : `global (${value(pri)})`],
      ['Triangle skins', yesNo(t.useTriangleSkins)], ['Vertex skins', yesNo(t.useVertexSkins)],
    ]],
    ['Stream lengths', [
      ['X deltas', value(t.dataLengthX)], ['Y deltas', value(t.dataLengthY)], ['Z deltas', value(t.dataLengthZ)],
      ['Triangle data', value(t.dataLengthTriangle)],
    ]],
  ];
}

// The most frequent face colours: [{hsl, rgb, count}] (ties in first-use
// order), and how many distinct colours there are.
export function facePalette(model, top = 24) {
  const counts = new Map();
  for (const hsl of model.faceColorsHsl) counts.set(hsl, (counts.get(hsl) || 0) + 1);
  const all = [...counts.entries()].map(([hsl, count], order) => ({ hsl, count, order }));
  all.sort((a, b) => b.count - a.count || a.order - b.order);
  return {
    unique: all.length,
    entries: all.slice(0, top).map(({ hsl, count }) => ({ hsl, count, rgb: hslToRgb(hsl) })),
  };
}

export function boundsTexts(bounds) {
  if (!bounds) return { min: '—', max: '—', size: '—' };
  const f = (a, b, c) => `(${a}, ${b}, ${c})`;
  return {
    min: f(bounds.minX, bounds.minY, bounds.minZ),
    max: f(bounds.maxX, bounds.maxY, bounds.maxZ),
    size: f(bounds.maxX - bounds.minX, bounds.maxY - bounds.minY, bounds.maxZ - bounds.minZ),
  };
}

export const rgbHex = (rgb) => `#${(rgb & 0xffffff).toString(16).padStart(6, '0')}`;

// The OBJ text of a parsed model: vertices in display coordinates, faces
// grouped by colour in first-use order.
export function objText(id, model) {
  const lines = [
    `# Morvi cache model ${id}`,
    `# vertices: ${model.vertexCount}  triangles: ${model.triangleCount}`,
    `mtllib model-${id}.mtl`,
    `o model_${id}`,
  ];
  const p = model.positions;
  for (let v = 0; v < model.vertexCount; v++) lines.push(`v ${p[v * 3]} ${p[v * 3 + 1]} ${p[v * 3 + 2]}`);
  const faces = new Map();
  for (let t = 0; t < model.triangleCount; t++) {
    const hsl = model.faceColorsHsl[t];
    if (!faces.has(hsl)) faces.set(hsl, []);
    faces.get(hsl).push(t);
  }
  const idx = model.triangleIndices;
  for (const [hsl, list] of faces) {
    lines.push(`usemtl mat_${hsl}`);
    for (const t of list) lines.push(`f ${idx[t * 3] + 1} ${idx[t * 3 + 1] + 1} ${idx[t * 3 + 2] + 1}`);
  }
  return `${lines.join('\n')}\n`;
}

export function mtlText(id, model) {
  const lines = [`# Morvi cache model ${id} materials`];
  const seen = new Set();
  for (const hsl of model.faceColorsHsl) {
    if (seen.has(hsl)) continue;
    seen.add(hsl);
    const rgb = hslToRgb(hsl);
    const c = (shift) => (((rgb >> shift) & 255) / 255).toFixed(4);
    lines.push(`newmtl mat_${hsl}`, `Kd ${c(16)} ${c(8)} ${c(0)}`, 'Ka 0 0 0', 'Ks 0 0 0', 'illum 1');
  }
  return `${lines.join('\n')}\n`;
}
