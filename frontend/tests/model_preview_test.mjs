// The preview component's parts, colours and camera fit under Node alone,
// with three.js but no drawing context.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import * as THREE from 'three';

import { base64ToBytes, parseModel } from '../js/_model-codec.js';
import { fitCamera, MODEL_VIEWS } from '../js/_model-camera.js';
import {
  GROUP_COLORS, NO_GROUP_COLOR, PRIORITY_COLORS, buildPreviewScene, faceColorsForMode, normalizeModelRenderInput,
} from '../js/_model-preview.js';

const generated = process.env.MORVI_GENERATED_DIR || 'build/asan/generated/frontend';
const FIXTURES = JSON.parse(readFileSync(path.join(generated, '..', 'model-fixtures.json'), 'utf8'));
const model = (name) => parseModel(base64ToBytes(FIXTURES.find((f) => f.name === name).base64));
const MODES = { grid: false, wire: false, verts: false, shade: false, color: 'default', spin: false };

test('parts: bad ids are dropped, lists are carried, translations default to 0', () => {
  const parts = normalizeModelRenderInput({
    parts: [{ modelId: -1 }, { modelId: 'x' }, { modelId: null }, { modelId: '7', translateY: 50, recolorOriginal: [1], recolorTarget: [2] }],
    appearanceRecolorOriginal: [3], appearanceRecolorTarget: [4],
  });
  assert.equal(parts.length, 1);
  assert.deepEqual([parts[0].modelId, parts[0].translateX, parts[0].translateY, parts[0].translateZ], [7, 0, 50, 0]);
  assert.deepEqual([parts[0].recolorOriginal, parts[0].appearanceRecolorTarget], [[1], [4]]);
  const byIds = normalizeModelRenderInput({ modelIds: [1, -1, 'x', 2.0, Infinity], recolorOriginal: [5], recolorTarget: [6],
    appearanceRecolorOriginal: [3], appearanceRecolorTarget: [4] });
  assert.deepEqual(byIds.map((p) => p.modelId), [1, 2]);
  assert.deepEqual(byIds[1].recolorTarget, [6]);
  assert.deepEqual(byIds[1].appearanceRecolorOriginal, [], 'the id form takes no appearance recolours');
  assert.deepEqual(normalizeModelRenderInput({ parts: [], modelIds: [3] }).map((p) => p.modelId), [3]);
  assert.deepEqual(normalizeModelRenderInput(null), []);
});

test('nothing drawable gives the message; the counts name what was skipped', () => {
  const parts = normalizeModelRenderInput({ modelIds: [1, 2] });
  const empty = buildPreviewScene(THREE, parts, [null, model('type2 without triangles')], MODES);
  assert.equal(empty.message, 'All models are empty or unparsable');
  assert.equal(empty.drawn.length, 0);
  const one = buildPreviewScene(THREE, parts, [model('Crate'), null], MODES, 2);
  assert.equal(one.message, '');
  assert.equal(one.counts, '1 part(s) • 8 v / 12 t (3 skipped)');
});

test('two parts, one moved 50 up, are drawn 50 apart and fitted together', () => {
  const crate = model('Crate');
  const parts = normalizeModelRenderInput({ parts: [{ modelId: 1 }, { modelId: 1, translateY: 50 }] });
  const scene = buildPreviewScene(THREE, parts, [crate, crate], MODES);
  assert.equal(scene.drawn.length, 2);
  const [a, b] = scene.drawn.map((d) => d.group.position);
  assert.equal(a.y - b.y, 50);
  assert.equal(b.y, -50, 'file y down is display y up');
  const bounds = scene.bounds;
  assert.deepEqual([bounds.minY, bounds.maxY], [crate.bounds.minY, crate.bounds.maxY + 50]);
  const fit = fitCamera(bounds, { fovDeg: 45, aspect: 2, view: 'front' });
  assert.deepEqual(fit.center, [0, -(bounds.minY + bounds.maxY) / 2, 0]);
  const radius = Math.hypot(120, 130, 80) / 2;
  assert.equal(fit.radius, radius);
  assert.ok(Math.abs(fit.distance - 1.25 * radius / Math.sin(Math.PI / 8)) < 1e-9, 'the narrow side decides');
  assert.deepEqual(fit.position.map((v) => Math.round(v * 1e6) / 1e6),
    [0, fit.center[1], Math.round(fit.distance * 1e6) / 1e6]);
  assert.deepEqual([fit.minDistance, fit.maxDistance], [0.4 * radius, 12 * radius]);
  // A small model is fitted as a radius of 40, and every angle is a direction.
  assert.equal(fitCamera({ minX: 0, minY: 0, minZ: 0, maxX: 1, maxY: 1, maxZ: 1 }).radius, 40);
  for (const v of Object.keys(MODEL_VIEWS)) assert.ok(Number.isFinite(fitCamera(bounds, { view: v }).position[0]), v);
});

test('colour modes: priority 0 without priorities, groups by skin, grey without one', () => {
  const rug = model('Rug');  // "type1": no priorities, no skins
  assert.equal(rug.trianglePriority, null);
  assert.ok(faceColorsForMode(rug, 'priority').every((c) => c === PRIORITY_COLORS[0]));
  assert.ok(faceColorsForMode(rug, 'group').every((c) => c === NO_GROUP_COLOR));
  const statue = model('Statue');
  const groups = faceColorsForMode(statue, 'group');
  assert.deepEqual([groups[0], groups[2], groups[4]], [GROUP_COLORS[0], GROUP_COLORS[1], GROUP_COLORS[2]]);
  const pillar = model('Pillar');
  assert.equal(faceColorsForMode(pillar, 'priority')[11], PRIORITY_COLORS[11]);
  assert.equal(PRIORITY_COLORS[0], (40 << 16) | (80 << 8) | 220);
  assert.equal(PRIORITY_COLORS[15], (255 << 16) | (80 << 8) | 20);
  // Hue 0 at saturation 0.65, lightness 0.55: q = 0.8425, p = 0.2575.
  assert.equal(GROUP_COLORS[0], (215 << 16) | (66 << 8) | 66);
});
