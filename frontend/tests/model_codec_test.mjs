// The model decoder under Node alone, against the files of the fake
// backend's writer (written at build time with what each must decode to).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import * as THREE from 'three';

import {
  applyRecolors, base64ToBytes, buildFlatMesh, buildHslPalette, hslToRgb, modelFormat, parseModel,
} from '../js/_model-codec.js';

const generated = process.env.MORVI_GENERATED_DIR || 'build/asan/generated/frontend';
const FIXTURES = JSON.parse(readFileSync(path.join(generated, '..', 'model-fixtures.json'), 'utf8'));
const fixture = (name) => FIXTURES.find((f) => f.name === name);

const plain = (m) => Object.fromEntries(Object.entries(m).map(([k, v]) => [k, ArrayBuffer.isView(v) ? [...v] : v]));

test('every fixture decodes field by field to what was written', () => {
  assert.ok(FIXTURES.length >= 8);
  const formats = new Set();
  for (const f of FIXTURES) {
    const m = parseModel(base64ToBytes(f.base64));
    assert.ok(m, f.name);
    formats.add(m.format);
    const got = plain(m);
    for (const [key, want] of Object.entries(f.expected)) assert.deepEqual(got[key], want, `${f.name}: ${key}`);
    if (m.triangleCount) {
      assert.deepEqual(got.faceColorsRgb, f.expected.faceColorsHsl.map(hslToRgb), f.name);
    }
    // The empty records are the short form: no flags.
    if (!('flags' in f.expected)) assert.equal(m.flags, undefined, f.name);
  }
  assert.deepEqual([...formats].sort(), ['old', 'type1', 'type2', 'type3']);
});

test('format by the last two bytes; anything after 255 but 253..255 is old', () => {
  const cases = [[[255, 253], 'type3'], [[255, 254], 'type2'], [[255, 255], 'type1'], [[255, 252], 'old'],
    [[254, 255], 'old'], [[0, 0], 'old']];
  for (const [tail, want] of cases) assert.equal(modelFormat(new Uint8Array([9, 9, ...tail])), want, String(tail));
  assert.equal(parseModel(null), null);
  assert.equal(parseModel(new Uint8Array([1])), null);
});

// The sections' starts of a file, found by dropping data bytes one at a
// time from the front of the trailer: every cut keeps the trailer whole.
test('a file cut anywhere gives null and never throws', () => {
  for (const f of FIXTURES.filter((x) => x.expected.triangleCount > 0)) {
    const bytes = base64ToBytes(f.base64);
    const trailer = { old: 18, type1: 23, type2: 23, type3: 26 }[f.trailer.format];
    const data = bytes.length - trailer;
    for (let cut = 0; cut < data; cut++) {
      const short = new Uint8Array(cut + trailer);
      short.set(bytes.subarray(0, cut));
      short.set(bytes.subarray(data), cut);
      assert.equal(parseModel(short), null, `${f.name} cut at ${cut}`);
    }
    // Shorter than its trailer.
    assert.equal(parseModel(bytes.subarray(bytes.length - trailer + 1)), null, f.name);
  }
});

test('a triangle index past the vertices is refused', () => {
  const f = fixture('Crate');
  const bytes = base64ToBytes(f.base64);
  const vc = f.expected.vertexCount;
  const tc = f.expected.triangleCount;
  // The first triangle is of kind 1 (three deltas): raise its first one to
  // point past the last vertex.
  const typesAt = vc;
  assert.equal(bytes[typesAt], 1);
  const dataAt = vc + tc;  // no priorities, skins, textures or alphas
  const bad = new Uint8Array(bytes);
  bad[dataAt] = 64 + vc;  // delta vc: index vc
  assert.equal(parseModel(bad), null);
});

test('the palette: 0 becomes 1, no entry is zero, known entries', () => {
  const p = buildHslPalette();
  assert.equal(p.length, 65536);
  assert.equal(hslToRgb(0), 0x000001);
  assert.equal(p.indexOf(0), -1);
  assert.equal(hslToRgb(0x10000), hslToRgb(0));
  // Hue 0, saturation 0, lightness 127: q = 0.99267578125, p = 0.99169921875.
  assert.equal(hslToRgb(127), 0xfefdfd);
});

test('recolours apply pair by pair; bad lists leave the model as it was', () => {
  const m = parseModel(base64ToBytes(fixture('Pillar').base64));
  const [A, B, C] = [...new Set(m.faceColorsHsl)];
  const r = applyRecolors(m, [A, B], [B, C]);
  assert.notEqual(r, m);
  for (let i = 0; i < m.triangleCount; i++) {
    const want = m.faceColorsHsl[i] === A || m.faceColorsHsl[i] === B ? C : m.faceColorsHsl[i];
    assert.equal(r.faceColorsHsl[i], want);
    assert.equal(r.faceColorsRgb[i], hslToRgb(want));
  }
  assert.notEqual(m.faceColorsHsl[0], C, 'the original is untouched');
  for (const [from, to] of [[null, [1]], [[1], null], [[1, 2], [3]], [[], []]]) assert.equal(applyRecolors(m, from, to), m);
  assert.equal(applyRecolors(m, [A + 0x10000], [C]).faceColorsHsl.includes(A), false, 'masked to 16 bits');
});

test('the flat mesh: three corners a face, one colour each, offsets added', () => {
  const m = parseModel(base64ToBytes(fixture('Crate').base64));
  const mesh = buildFlatMesh(m, THREE, { offsetX: 10, offsetY: 0, offsetZ: -5 });
  const pos = mesh.geometry.getAttribute('position');
  const col = mesh.geometry.getAttribute('color');
  assert.equal(pos.count, m.triangleCount * 3);
  const v0 = m.triangleIndices[0];
  assert.deepEqual([pos.getX(0), pos.getY(0), pos.getZ(0)],
    [m.positions[v0 * 3] + 10, m.positions[v0 * 3 + 1], m.positions[v0 * 3 + 2] - 5]);
  const rgb = m.faceColorsRgb[0];
  assert.deepEqual([col.getX(2), col.getY(2), col.getZ(2)].map((v) => Math.round(v * 255)),
    [(rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255]);
  assert.ok(mesh.geometry.getAttribute('normal'));
  assert.equal(mesh.material.vertexColors, true);
  assert.equal(mesh.material.side, THREE.DoubleSide);
  assert.equal(buildFlatMesh(parseModel(base64ToBytes(fixture('type2 without triangles').base64)), THREE), null);
});
