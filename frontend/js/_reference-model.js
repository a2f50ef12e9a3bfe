// A mesh that the backend decoded (the reference set's models and the
// import preview's) as a parsed model of the model codec.
import { hslToRgb } from './_model-codec.js';

const nonEmpty = (v) => Array.isArray(v) && v.length > 0;

// Skins keep their sign, so a label of -1 (no group) stays -1.
export function modelFromRuntime(mesh) {
  const m = mesh || {};
  const src = Array.isArray(m.positions) ? m.positions : [];
  const positions = new Float32Array(src.length);
  for (let i = 0; i < src.length; i++) positions[i] = i % 3 === 1 ? 0 - src[i] : src[i];
  const hsl = Uint16Array.from(Array.isArray(m.faceColorsHsl) ? m.faceColorsHsl : []);
  const rgb = new Uint32Array(hsl.length);
  for (let i = 0; i < hsl.length; i++) rgb[i] = hslToRgb(hsl[i]);
  const b = m.bounds;
  return {
    format: 'native',
    vertexCount: Number(m.vertexCount) || positions.length / 3,
    triangleCount: Number(m.triangleCount) || hsl.length,
    positions,
    triangleIndices: Uint32Array.from(Array.isArray(m.triangleIndices) ? m.triangleIndices : []),
    faceColorsHsl: hsl,
    faceColorsRgb: rgb,
    vertexSkin: nonEmpty(m.vertexSkin) ? Int16Array.from(m.vertexSkin) : null,
    triangleSkin: nonEmpty(m.triangleSkin) ? Int16Array.from(m.triangleSkin) : null,
    trianglePriority: nonEmpty(m.trianglePriority) ? Uint8Array.from(m.trianglePriority) : null,
    bounds: Array.isArray(b) && b.length === 6
      ? { minX: b[0], minY: b[1], minZ: b[2], maxX: b[3], maxY: b[4], maxZ: b[5] }
      : null,
  };
}
