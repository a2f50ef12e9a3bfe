// The game's model files in the page: the four encodings (told apart by the
// file's last two bytes), their trailers and data sections, the delta-coded
// vertices and the four triangle kinds, the 16-bit HSL face colours and
// their 65,536-entry RGB palette, recolours and the flat-shaded mesh.
//
// Every read is bounded: a file shorter than its trailer, a section that
// ends past the data or a triangle index outside the vertices gives null.

const TRAILER = { old: 18, type1: 23, type2: 23, type3: 26 };

// The format of a file by its last two bytes.
export function modelFormat(bytes) {
  const n = bytes.length;
  if (n < 2 || bytes[n - 2] !== 255) return 'old';
  switch (bytes[n - 1]) {
    case 253: return 'type3';
    case 254: return 'type2';
    case 255: return 'type1';
    default: return 'old';
  }
}

const u16 = (b, at) => (b[at] << 8) | b[at + 1];

// The trailer's counts, flags and section lengths.
function readTrailer(b, format, at) {
  const t = {
    vertexCount: u16(b, at),
    triangleCount: u16(b, at + 2),
    texturedTriangleCount: b[at + 4],
    useTrianglePriority: b[at + 6],
    useAlpha: b[at + 7],
    useTriangleSkins: b[at + 8],
    useAnimaya: 0,
  };
  if (format === 'old') {
    Object.assign(t, {
      useTextures: b[at + 5], useVertexSkins: b[at + 9],
      lengthX: u16(b, at + 10), lengthY: u16(b, at + 12), lengthZ: u16(b, at + 14),
      lengthTriangle: u16(b, at + 16),
    });
  } else if (format === 'type2') {
    Object.assign(t, {
      useTextures: b[at + 5], useVertexSkins: b[at + 9], useAnimaya: b[at + 10],
      lengthX: u16(b, at + 11), lengthY: u16(b, at + 13), lengthZ: u16(b, at + 15),
      lengthTriangle: u16(b, at + 17), lengthVertexSkins: u16(b, at + 19),
    });
  } else if (format === 'type3') {
    Object.assign(t, {
      useTextures: b[at + 5], useFaceTextures: b[at + 9], useVertexSkins: b[at + 10],
      useAnimaya: b[at + 11],
      lengthX: u16(b, at + 12), lengthY: u16(b, at + 14), lengthZ: u16(b, at + 16),
      lengthTriangle: u16(b, at + 18), lengthTextureCoords: u16(b, at + 20),
      lengthVertexSkins: u16(b, at + 22),
    });
  } else {
    Object.assign(t, {
      faceRenderTypes: b[at + 5], useTextures: b[at + 9], useVertexSkins: b[at + 10],
      lengthX: u16(b, at + 11), lengthY: u16(b, at + 13), lengthZ: u16(b, at + 15),
      lengthTriangle: u16(b, at + 17), lengthTextureIndex: u16(b, at + 19),
    });
  }
  return t;
}

// Lays the sections end to end from byte 0; null when one ends past `end`.
function layout(format, t, end) {
  const vc = t.vertexCount;
  const tc = t.triangleCount;
  const ttc = t.texturedTriangleCount;
  const perTriangle = t.useTrianglePriority === 255;
  const s = {};
  let at = 0;
  let ok = true;
  const take = (name, length, present = true) => {
    if (!present) return;
    s[name] = at;
    at += length;
    if (at > end) ok = false;
  };
  if (format === 'old' || format === 'type2') {
    take('vertexFlags', vc);
    take('triangleTypes', tc);
    take('priorities', tc, perTriangle);
    take('triangleSkins', tc, t.useTriangleSkins === 1);
    take('textureFlags', tc, t.useTextures === 1);
    if (format === 'old') take('vertexSkins', vc, t.useVertexSkins === 1);
    else take('vertexSkins', t.lengthVertexSkins);
    take('alphas', tc, t.useAlpha === 1);
    take('triangleData', t.lengthTriangle);
    take('colors', 2 * tc);
    take('textureMappings', 6 * ttc);
  } else if (format === 'type3') {
    take('textureRenderTypes', ttc);
    take('vertexFlags', vc);
    take('textureFlags', tc, t.useTextures === 1);
    take('triangleTypes', tc);
    take('priorities', tc, perTriangle);
    take('triangleSkins', tc, t.useTriangleSkins === 1);
    take('vertexSkins', t.lengthVertexSkins);
    take('alphas', tc, t.useAlpha === 1);
    take('triangleData', t.lengthTriangle);
    take('faceTextures', 2 * tc, t.useFaceTextures === 1);
    take('textureCoords', t.lengthTextureCoords);
    take('colors', 2 * tc);
  } else {
    take('textureRenderTypes', ttc);
    take('vertexFlags', vc);
    take('faceRenderTypes', tc, t.faceRenderTypes === 1);
    take('triangleTypes', tc);
    take('priorities', tc, perTriangle);
    take('triangleSkins', tc, t.useTriangleSkins === 1);
    take('vertexSkins', vc, t.useVertexSkins === 1);
    take('alphas', tc, t.useAlpha === 1);
    take('triangleData', t.lengthTriangle);
    take('faceTextures', 2 * tc, t.useTextures === 1 && ttc > 0);
    take('textureIndex', t.lengthTextureIndex);
    take('colors', 2 * tc);
  }
  take('x', t.lengthX);
  take('y', t.lengthY);
  take('z', t.lengthZ);
  return ok ? s : null;
}

// A reader of signed deltas within [start, start + length): a read at or
// past the end gives 0 and consumes nothing.
function deltaReader(b, start, length) {
  let at = start;
  const end = start + length;
  return () => {
    if (at >= end) return 0;
    const first = b[at];
    if (first < 128) {
      at += 1;
      return first - 64;
    }
    if (at + 1 >= end) {
      at = end;
      return 0;
    }
    const v = (((first & 0x7f) << 8) | b[at + 1]) - 16384;
    at += 2;
    return v;
  };
}

function emptyModel(format, t) {
  return {
    format,
    vertexCount: t.vertexCount,
    triangleCount: t.triangleCount,
    positions: new Float32Array(0),
    triangleIndices: new Uint32Array(0),
    faceColorsHsl: new Uint16Array(0),
    faceColorsRgb: new Uint32Array(0),
    bounds: null,
  };
}

// The parsed model of one file's bytes, or null.
export function parseModel(bytes) {
  if (!bytes || bytes.length < 2) return null;
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const format = modelFormat(b);
  const size = TRAILER[format];
  if (b.length < size) return null;
  const end = b.length - size;
  const t = readTrailer(b, format, end);
  const vc = t.vertexCount;
  const tc = t.triangleCount;
  if (format !== 'type1' && (vc === 0 || tc === 0)) return emptyModel(format, t);
  const s = layout(format, t, end);
  if (!s) return null;

  // Vertices.
  const positions = new Float32Array(vc * 3);
  const dx = deltaReader(b, s.x, t.lengthX);
  const dy = deltaReader(b, s.y, t.lengthY);
  const dz = deltaReader(b, s.z, t.lengthZ);
  let x = 0;
  let y = 0;
  let z = 0;
  let minX = Infinity; let minY = Infinity; let minZ = Infinity;
  let maxX = -Infinity; let maxY = -Infinity; let maxZ = -Infinity;
  for (let v = 0; v < vc; v++) {
    const flags = b[s.vertexFlags + v];
    if (flags & 1) x += dx();
    if (flags & 2) y += dy();
    if (flags & 4) z += dz();
    positions[v * 3] = x;
    positions[v * 3 + 1] = 0 - y;  // never -0
    positions[v * 3 + 2] = z;
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
    if (z < minZ) minZ = z;
    if (z > maxZ) maxZ = z;
  }

  // Triangles.
  const triangleIndices = new Uint32Array(tc * 3);
  const dt = deltaReader(b, s.triangleData, t.lengthTriangle);
  let a = 0;
  let bb = 0;
  let c = 0;
  let last = 0;
  for (let i = 0; i < tc; i++) {
    const type = b[s.triangleTypes + i];
    if (type === 1) {
      a = last + dt();
      bb = a + dt();
      c = bb + dt();
      last = c;
    } else if (type === 2) {
      bb = c;
      c = last + dt();
      last = c;
    } else if (type === 3) {
      a = c;
      c = last + dt();
      last = c;
    } else if (type === 4) {
      const swap = a;
      a = bb;
      bb = swap;
      c = last + dt();
      last = c;
    }
    if (a < 0 || bb < 0 || c < 0 || a >= vc || bb >= vc || c >= vc) return null;
    triangleIndices[i * 3] = a;
    triangleIndices[i * 3 + 1] = bb;
    triangleIndices[i * 3 + 2] = c;
  }

  // Colours, priorities, skins.
  const faceColorsHsl = new Uint16Array(tc);
  const faceColorsRgb = new Uint32Array(tc);
  for (let i = 0; i < tc; i++) {
    const hsl = u16(b, s.colors + 2 * i);
    faceColorsHsl[i] = hsl;
    faceColorsRgb[i] = hslToRgb(hsl);
  }
  let trianglePriority = null;
  let triangleSkin = null;
  if (format !== 'type1') {
    if (s.priorities !== undefined) trianglePriority = b.slice(s.priorities, s.priorities + tc);
    else trianglePriority = new Uint8Array(tc).fill(t.useTrianglePriority);
    if (s.triangleSkins !== undefined) triangleSkin = Int16Array.from(b.subarray(s.triangleSkins, s.triangleSkins + tc));
  }
  let vertexSkin = null;
  if (t.useVertexSkins === 1) {
    if (s.vertexSkins + vc > end) return null;
    vertexSkin = Int16Array.from(b.subarray(s.vertexSkins, s.vertexSkins + vc));
  }

  const model = {
    format,
    vertexCount: vc,
    triangleCount: tc,
    positions,
    triangleIndices,
    faceColorsHsl,
    faceColorsRgb,
    trianglePriority,
    triangleSkin,
    vertexSkin,
    bounds: vc > 0 ? { minX, minY, minZ, maxX, maxY, maxZ } : null,
    flags: {
      useTextures: t.useTextures,
      useTrianglePriority: t.useTrianglePriority,
      useAlpha: t.useAlpha,
      useTriangleSkins: t.useTriangleSkins,
      useVertexSkins: t.useVertexSkins,
      useAnimaya: format === 'old' || format === 'type1' ? 0 : t.useAnimaya,
    },
  };
  if (format === 'type3') model.flags.useFaceTextures = t.useFaceTextures;
  if (format !== 'type1') model.texturedTriangleCount = t.texturedTriangleCount;
  return model;
}

// ---- Colours -----------------------------------------------------------------

let palette = null;

function channel(p, q, t) {
  let u = t;
  if (u < 0) u += 1;
  if (u > 1) u -= 1;
  if (6 * u < 1) return p + 6 * (q - p) * u;
  if (2 * u < 1) return q;
  if (3 * u < 2) return p + (q - p) * (2 / 3 - u) * 6;
  return p;
}

const byte = (v) => Math.min(255, Math.max(0, Math.trunc(256 * v)));

// The 65,536 entries of 0xRRGGBB, none of them 0.
export function buildHslPalette() {
  if (palette) return palette;
  const table = new Uint32Array(65536);
  for (let i = 0; i < 65536; i++) {
    const h = (i >> 10) / 64 + 1 / 128;
    const s = ((i >> 7) & 7) / 8 + 1 / 16;
    const l = (i & 127) / 128;
    const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const p = 2 * l - q;
    const rgb = (byte(channel(p, q, h + 1 / 3)) << 16) | (byte(channel(p, q, h)) << 8) | byte(channel(p, q, h - 1 / 3));
    table[i] = rgb === 0 ? 1 : rgb;
  }
  palette = table;
  return palette;
}

export function hslToRgb(hsl16) {
  return buildHslPalette()[hsl16 & 0xffff];
}

// A copy of the model whose faces of colour from[i] take to[i], pair by
// pair in order; the model itself when there is nothing to change.
export function applyRecolors(model, from, to) {
  if (!model || !model.triangleCount || !model.faceColorsHsl) return model;
  if (!Array.isArray(from) && !ArrayBuffer.isView(from)) return model;
  if (!Array.isArray(to) && !ArrayBuffer.isView(to)) return model;
  if (from.length !== to.length || from.length === 0) return model;
  const hsl = new Uint16Array(model.faceColorsHsl);
  const rgb = new Uint32Array(model.faceColorsRgb);
  for (let k = 0; k < from.length; k++) {
    const f = Number(from[k]) & 0xffff;
    const t = Number(to[k]) & 0xffff;
    const value = hslToRgb(t);
    for (let i = 0; i < hsl.length; i++) {
      if (hsl[i] === f) {
        hsl[i] = t;
        rgb[i] = value;
      }
    }
  }
  return { ...model, faceColorsHsl: hsl, faceColorsRgb: rgb };
}

// The corners of every triangle as one flat array (offsets added).
export function flatPositions(model, { offsetX = 0, offsetY = 0, offsetZ = 0 } = {}) {
  const tc = model.triangleCount;
  const out = new Float32Array(tc * 9);
  const p = model.positions;
  const idx = model.triangleIndices;
  for (let i = 0; i < tc * 3; i++) {
    const v = idx[i] * 3;
    out[i * 3] = p[v] + offsetX;
    out[i * 3 + 1] = p[v + 1] + offsetY;
    out[i * 3 + 2] = p[v + 2] + offsetZ;
  }
  return out;
}

// One colour (0xRRGGBB a face) at each of its three corners, as 0..1 floats.
export function flatColors(rgbPerFace) {
  const out = new Float32Array(rgbPerFace.length * 9);
  for (let i = 0; i < rgbPerFace.length; i++) {
    const rgb = rgbPerFace[i];
    const r = ((rgb >> 16) & 255) / 255;
    const g = ((rgb >> 8) & 255) / 255;
    const b = (rgb & 255) / 255;
    for (let k = 0; k < 3; k++) {
      out[i * 9 + k * 3] = r;
      out[i * 9 + k * 3 + 1] = g;
      out[i * 9 + k * 3 + 2] = b;
    }
  }
  return out;
}

// A three.js mesh with one flat colour a face; null without triangles.
export function buildFlatMesh(model, THREE, offsets = {}) {
  if (!model || !model.triangleCount) return null;
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(flatPositions(model, offsets), 3));
  geometry.setAttribute('color', new THREE.BufferAttribute(flatColors(model.faceColorsRgb), 3));
  geometry.computeVertexNormals();
  const material = new THREE.MeshBasicMaterial({ vertexColors: true, side: THREE.DoubleSide });
  return new THREE.Mesh(geometry, material);
}

// Standard base64 to bytes.
export function base64ToBytes(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(String(text || ''));
  const bin = atob(String(text || ''));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}
