// The animation of models: vertex groups by skin label, and one frame's
// joint transforms applied to a model's vertices in integer arithmetic
// with 2048-step sine and cosine tables in 16.16 fixed point.

const STEP = 0.0030679615757712823;

export const SINE = new Int32Array(2048);
export const COSINE = new Int32Array(2048);
for (let i = 0; i < 2048; i++) {
  SINE[i] = Math.trunc(65536 * Math.sin(i * STEP));
  COSINE[i] = Math.trunc(65536 * Math.cos(i * STEP));
}

export const TRANSFORM_LABELS = Object.freeze({ 0: 'pivot', 1: 'translate', 2: 'rotate', 3: 'scale', 5: 'alpha' });

export function transformLabel(type) {
  return TRANSFORM_LABELS[type] || String(type);
}

// Entry L lists the vertices labelled L, in vertex order; negative labels
// are left out. Empty without skins.
export function buildVertexGroups(vertexSkin, vertexCount) {
  if (!vertexSkin || !vertexSkin.length) return [];
  const n = Math.min(vertexCount ?? vertexSkin.length, vertexSkin.length);
  let largest = -1;
  for (let v = 0; v < n; v++) if (vertexSkin[v] > largest) largest = vertexSkin[v];
  const groups = Array.from({ length: largest + 1 }, () => []);
  for (let v = 0; v < n; v++) {
    const label = vertexSkin[v];
    if (label >= 0) groups[label].push(v);
  }
  return groups;
}

// The parsed model's positions in file coordinates (y negated back), as
// 32-bit integers: animation works in those.
export function nativePositionsFrom(model) {
  const p = model.positions;
  const out = new Int32Array(p.length);
  for (let i = 0; i < p.length; i += 3) {
    out[i] = p[i];
    out[i + 1] = -p[i + 1];
    out[i + 2] = p[i + 2];
  }
  return out;
}

// The vertices that the joint's groups name, in the order listed.
function affected(groups, labels) {
  const out = [];
  for (const label of labels) {
    const g = groups[label];
    if (g) for (const v of g) out.push(v);
  }
  return out;
}

// Applies one frame's transforms, in list order, to `work` (file
// coordinates, 3 integers a vertex).
export function applyFrame(work, groups, base, deltas) {
  if (!base || !Array.isArray(deltas)) return work;
  const maps = base.frameMaps || [];
  let ox = 0;
  let oy = 0;
  let oz = 0;
  for (const t of deltas) {
    const labels = maps[t.jointIdx];
    if (!Array.isArray(labels)) continue;
    const verts = affected(groups, labels);
    const dx = t.dx | 0;
    const dy = t.dy | 0;
    const dz = t.dz | 0;
    switch (t.type) {
      case 0: {
        let sx = 0;
        let sy = 0;
        let sz = 0;
        for (const v of verts) {
          sx += work[v * 3];
          sy += work[v * 3 + 1];
          sz += work[v * 3 + 2];
        }
        if (verts.length > 0) {
          ox = Math.trunc(sx / verts.length) + dx;
          oy = Math.trunc(sy / verts.length) + dy;
          oz = Math.trunc(sz / verts.length) + dz;
        } else {
          ox = dx;
          oy = dy;
          oz = dz;
        }
        break;
      }
      case 1:
        for (const v of verts) {
          work[v * 3] += dx;
          work[v * 3 + 1] += dy;
          work[v * 3 + 2] += dz;
        }
        break;
      case 2: {
        const az = dz & 2047;
        const ax = dx & 2047;
        const ay = dy & 2047;
        for (const v of verts) {
          let x = work[v * 3] - ox;
          let y = work[v * 3 + 1] - oy;
          let z = work[v * 3 + 2] - oz;
          if (az !== 0) {
            const nx = (Math.imul(y, SINE[az]) + Math.imul(x, COSINE[az])) >> 16;
            y = (Math.imul(y, COSINE[az]) - Math.imul(x, SINE[az])) >> 16;
            x = nx;
          }
          if (ax !== 0) {
            const ny = (Math.imul(y, COSINE[ax]) - Math.imul(z, SINE[ax])) >> 16;
            z = (Math.imul(y, SINE[ax]) + Math.imul(z, COSINE[ax])) >> 16;
            y = ny;
          }
          if (ay !== 0) {
            const nz = (Math.imul(z, COSINE[ay]) - Math.imul(x, SINE[ay])) >> 16;
            x = (Math.imul(z, SINE[ay]) + Math.imul(x, COSINE[ay])) >> 16;
            z = nz;
          }
          work[v * 3] = x + ox;
          work[v * 3 + 1] = y + oy;
          work[v * 3 + 2] = z + oz;
        }
        break;
      }
      case 3:
        for (const v of verts) {
          work[v * 3] = ((work[v * 3] - ox) * dx) / 128 + ox;
          work[v * 3 + 1] = ((work[v * 3 + 1] - oy) * dy) / 128 + oy;
          work[v * 3 + 2] = ((work[v * 3 + 2] - oz) * dz) / 128 + oz;
        }
        break;
      default:
        break;
    }
  }
  return work;
}

// How long a frame of this delay lasts, in milliseconds (a delay of 0 or
// none counts as 1 tick of 20 ms).
export function frameDurationMs(delay) {
  const d = Number(delay);
  return Math.max(20, 20 * (Number.isFinite(d) && d > 0 ? d : 1));
}

// Advances a playback clock by `elapsedMs` at `speed`: returns the new
// frame index and the time carried into it.
export function advanceFrames(state, elapsedMs, delays, count) {
  let { index, carried } = state;
  carried += elapsedMs * (state.speed || 1);
  let guard = 0;
  while (count > 0 && carried >= frameDurationMs(delays[index]) && guard++ < 10000) {
    carried -= frameDurationMs(delays[index]);
    index = (index + 1) % count;
  }
  return { ...state, index, carried };
}
