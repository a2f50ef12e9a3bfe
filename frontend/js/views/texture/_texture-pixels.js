// Pixel operations of the texture editor on RGBA byte buffers: 4 bytes a
// pixel, row by row, `w` pixels a row and `h` rows. Buffers are
// Uint8ClampedArray or Uint8Array; every operation but transform and
// channelPixels changes the buffer it is given.

export const ROTATE_NEEDS_SQUARE = 'Rotation requires a square texture';

// '#rrggbb' and an alpha as [r, g, b, alpha].
export function colorBytes(hex, alpha = 255) {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(String(hex ?? ''));
  if (!m) return [0, 0, 0, alpha];
  return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16), alpha];
}

// Both present, of one length, every byte equal.
export function samePixels(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

// A colour with alpha 0 is transparent black.
function paintBytes(colour) {
  return colour[3] === 0 ? [0, 0, 0, 0] : colour;
}

// Paints the size × size square around (x, y), clipped to the image.
export function brush(buf, w, h, x, y, size, colour) {
  const c = paintBytes(colour);
  const half = Math.floor((size - 1) / 2);
  const left = x - half;
  const top = y - half;
  for (let py = Math.max(0, top); py < Math.min(h, top + size); py += 1) {
    for (let px = Math.max(0, left); px < Math.min(w, left + size); px += 1) {
      buf.set(c, (py * w + px) * 4);
    }
  }
}

// Brushes along the line from `from` to `to` ({x, y}), in
// max(|dx|, |dy|, 1) steps, both ends included.
export function stroke(buf, w, h, from, to, size, colour) {
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  const n = Math.max(Math.abs(dx), Math.abs(dy), 1);
  for (let i = 0; i <= n; i += 1) {
    brush(buf, w, h, Math.round(from.x + (dx * i) / n), Math.round(from.y + (dy * i) / n), size, colour);
  }
}

// Fills the 4-connected area of pixels equal to the one at (x, y).
export function floodFill(buf, w, h, x, y, colour) {
  if (x < 0 || y < 0 || x >= w || y >= h) return;
  const c = paintBytes(colour);
  const start = (y * w + x) * 4;
  const target = [buf[start], buf[start + 1], buf[start + 2], buf[start + 3]];
  if (c.every((v, i) => v === target[i])) return;
  const matches = (p) => buf[p] === target[0] && buf[p + 1] === target[1]
    && buf[p + 2] === target[2] && buf[p + 3] === target[3];
  const seen = new Uint8Array(w * h);
  const stack = [y * w + x];
  seen[y * w + x] = 1;
  while (stack.length) {
    const i = stack.pop();
    buf.set(c, i * 4);
    const px = i % w;
    const py = (i - px) / w;
    const next = [];
    if (px > 0) next.push(i - 1);
    if (px < w - 1) next.push(i + 1);
    if (py > 0) next.push(i - w);
    if (py < h - 1) next.push(i + w);
    for (const j of next) {
      if (!seen[j] && matches(j * 4)) {
        seen[j] = 1;
        stack.push(j);
      }
    }
  }
}

// A new buffer: "flip-x" mirrors the columns, "flip-y" the rows, "rotate"
// turns a square image a quarter clockwise (column x, row y goes to column
// h - y - 1, row x).
export function transform(buf, w, h, op) {
  const out = new buf.constructor(buf.length);
  if (op === 'rotate' && w !== h) throw new Error(ROTATE_NEEDS_SQUARE);
  for (let y = 0; y < h; y += 1) {
    for (let x = 0; x < w; x += 1) {
      let to;
      if (op === 'flip-x') to = y * w + (w - x - 1);
      else if (op === 'flip-y') to = (h - y - 1) * w + x;
      else if (op === 'rotate') to = x * w + (h - y - 1);
      else throw new Error(`Unknown transform "${op}"`);
      out.set(buf.subarray((y * w + x) * 4, (y * w + x) * 4 + 4), to * 4);
    }
  }
  return out;
}

// Brightness (added, 2.55 a step) and contrast (percent, around the luma)
// of every pixel that is not fully transparent.
export function adjust(buf, brightness, contrast) {
  const clamp = (v) => Math.min(255, Math.max(0, v));
  for (let p = 0; p < buf.length; p += 4) {
    if (buf[p + 3] === 0) continue;
    const luma = 0.2126 * buf[p] + 0.7152 * buf[p + 1] + 0.0722 * buf[p + 2];
    for (let k = 0; k < 3; k += 1) {
      buf[p + k] = Math.round(clamp(luma + ((buf[p + k] - luma) * contrast) / 100 + 2.55 * brightness));
    }
  }
}

const CHANNELS = { red: 0, green: 1, blue: 2, alpha: 3 };

// A new buffer showing one channel as grey (opaque), or a copy for "color".
export function channelPixels(buf, channel) {
  const out = new buf.constructor(buf);
  if (channel === 'color' || !(channel in CHANNELS)) return out;
  const k = CHANNELS[channel];
  for (let p = 0; p < out.length; p += 4) {
    const v = buf[p + k];
    out[p] = v;
    out[p + 1] = v;
    out[p + 2] = v;
    out[p + 3] = 255;
  }
  return out;
}
