// The texture editor's pixel operations on RGBA buffers.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  adjust, brush, channelPixels, colorBytes, floodFill, samePixels, stroke, transform,
} from '../js/views/texture/_texture-pixels.js';

const RED = [255, 0, 0, 255];
const CLEAR = [0, 0, 0, 0];

// A w × h buffer of one colour, and the colour of pixel (x, y).
const image = (w, h, c = [10, 20, 30, 255]) => {
  const buf = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < w * h; i += 1) buf.set(c, i * 4);
  return buf;
};
const at = (buf, w, x, y) => Array.from(buf.subarray((y * w + x) * 4, (y * w + x) * 4 + 4));
// The pixels of `buf` equal to `c`, as "x,y".
const painted = (buf, w, c) => {
  const out = [];
  for (let i = 0; i < buf.length / 4; i += 1) {
    if (c.every((v, k) => buf[i * 4 + k] === v)) out.push(`${i % w},${Math.floor(i / w)}`);
  }
  return out;
};

test('a 3 × 3 brush at a corner paints the 2 × 2 pixels inside the image', () => {
  const buf = image(4, 4);
  brush(buf, 4, 4, 0, 0, 3, RED);
  assert.deepEqual(painted(buf, 4, RED), ['0,0', '1,0', '0,1', '1,1']);
});

test('the brushes, the stroke and the fill paint what they should', () => {
  const cases = [
    ['1 × 1 brush', (b) => brush(b, 4, 4, 2, 1, 1, RED), ['2,1']],
    ['even brush leans up and left', (b) => brush(b, 4, 4, 2, 2, 2, RED), ['2,2', '3,2', '2,3', '3,3']],
    ['3 × 3 brush at the far corner', (b) => brush(b, 4, 4, 3, 3, 3, RED), ['2,2', '3,2', '2,3', '3,3']],
    ['brush outside the image', (b) => brush(b, 4, 4, -5, 9, 3, RED), []],
    ['diagonal stroke', (b) => stroke(b, 4, 4, { x: 0, y: 0 }, { x: 3, y: 3 }, 1, RED), ['0,0', '1,1', '2,2', '3,3']],
    ['shallow stroke rounds its rows', (b) => stroke(b, 4, 4, { x: 0, y: 0 }, { x: 3, y: 1 }, 1, RED),
      ['0,0', '1,0', '2,1', '3,1']],
    ['one-point stroke', (b) => stroke(b, 4, 4, { x: 1, y: 2 }, { x: 1, y: 2 }, 1, RED), ['1,2']],
    ['fill outside the image', (b) => floodFill(b, 4, 4, 4, 0, RED), []],
  ];
  for (const [name, paint, expected] of cases) {
    const buf = image(4, 4);
    paint(buf);
    assert.deepEqual(painted(buf, 4, RED), expected, name);
  }
});

test('a fill takes the 4-connected area of exactly the start colour, once', () => {
  // A wall of blue at column 1 and a pixel that differs only in alpha.
  const buf = image(4, 3);
  for (let y = 0; y < 3; y += 1) buf.set([0, 0, 255, 255], (y * 4 + 1) * 4);
  buf.set([10, 20, 30, 254], (0 * 4 + 3) * 4);
  floodFill(buf, 4, 3, 0, 0, RED);
  assert.deepEqual(painted(buf, 4, RED), ['0,0', '0,1', '0,2']);
  floodFill(buf, 4, 3, 2, 2, RED);
  assert.deepEqual(painted(buf, 4, RED).length, 3 + 5);
  assert.deepEqual(at(buf, 4, 3, 0), [10, 20, 30, 254]);

  // The start pixel's own colour changes nothing; alpha 0 fills transparent black.
  const same = image(3, 3);
  const before = same.slice();
  floodFill(same, 3, 3, 1, 1, [10, 20, 30, 255]);
  assert.ok(samePixels(same, before));
  floodFill(same, 3, 3, 1, 1, [200, 100, 50, 0]);
  assert.deepEqual(painted(same, 3, CLEAR).length, 9);
  const clear = image(2, 2, CLEAR);
  floodFill(clear, 2, 2, 0, 0, [9, 9, 9, 0]);
  assert.deepEqual(painted(clear, 2, CLEAR).length, 4);
  brush(clear, 2, 2, 0, 0, 1, [9, 9, 9, 0]);
  assert.deepEqual(at(clear, 2, 0, 0), CLEAR);
});

test('flips mirror and a rotation turns a square clockwise; a tall one is refused', () => {
  // 2 × 2 with pixels numbered 1..4 in their red byte.
  const numbered = (w, h) => {
    const buf = new Uint8ClampedArray(w * h * 4);
    for (let i = 0; i < w * h; i += 1) buf.set([i + 1, 0, 0, 255], i * 4);
    return buf;
  };
  const reds = (buf) => Array.from(buf).filter((_, i) => i % 4 === 0);
  const cases = [['flip-x', [2, 1, 4, 3]], ['flip-y', [3, 4, 1, 2]], ['rotate', [3, 1, 4, 2]]];
  for (const [op, expected] of cases) {
    const buf = numbered(2, 2);
    assert.deepEqual(reds(transform(buf, 2, 2, op)), expected, op);
    assert.deepEqual(reds(buf), [1, 2, 3, 4], `${op} leaves its input`);
  }
  assert.deepEqual(reds(transform(numbered(3, 2), 3, 2, 'flip-x')), [3, 2, 1, 6, 5, 4]);
  assert.deepEqual(reds(transform(numbered(2, 3), 2, 3, 'flip-y')), [5, 6, 3, 4, 1, 2]);
  assert.throws(() => transform(numbered(64, 128), 64, 128, 'rotate'), { message: 'Rotation requires a square texture' });
});

test('adjust, channels, colours and comparison', () => {
  const cases = [
    // [pixel, brightness, contrast, result]
    [[100, 150, 200, 255], 0, 100, [100, 150, 200, 255]],
    [[100, 150, 200, 255], 10, 100, [126, 176, 226, 255]],
    [[100, 150, 200, 255], 0, 0, [143, 143, 143, 255]],
    [[250, 5, 128, 255], 100, 100, [255, 255, 255, 255]],
    [[250, 5, 128, 255], -100, 100, [0, 0, 0, 255]],
    [[100, 150, 200, 0], 50, 10, [100, 150, 200, 0]],
    [[100, 150, 200, 255], 0, 200, [57, 157, 255, 255]],
  ];
  for (const [pixel, b, c, expected] of cases) {
    const buf = new Uint8ClampedArray(pixel);
    adjust(buf, b, c);
    assert.deepEqual(Array.from(buf), expected, `${pixel} ${b} ${c}`);
  }

  const px = new Uint8ClampedArray([10, 20, 30, 40]);
  const channels = [['color', [10, 20, 30, 40]], ['red', [10, 10, 10, 255]], ['green', [20, 20, 20, 255]],
    ['blue', [30, 30, 30, 255]], ['alpha', [40, 40, 40, 255]]];
  for (const [channel, expected] of channels) {
    const out = channelPixels(px, channel);
    assert.deepEqual(Array.from(out), expected, channel);
    assert.notEqual(out, px, `${channel} is a new buffer`);
  }

  assert.deepEqual(colorBytes('#ff8000'), [255, 128, 0, 255]);
  assert.deepEqual(colorBytes('#0A0b0C', 0), [10, 11, 12, 0]);
  assert.equal(samePixels(new Uint8Array([1, 2]), new Uint8Array([1, 2])), true);
  assert.equal(samePixels(new Uint8Array([1, 2]), new Uint8Array([1, 3])), false);
  assert.equal(samePixels(new Uint8Array([1, 2]), new Uint8Array([1, 2, 3])), false);
  assert.equal(samePixels(null, new Uint8Array([])), false);
});
