// The animation of models, the sequence frames and their TOML under Node
// alone: frame application and the rotation tables, playback timing, the
// frame fields in both forms, and the patch of a seq's TOML text.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  COSINE, SINE, advanceFrames, applyFrame, buildVertexGroups, frameDurationMs, nativePositionsFrom,
} from '../js/_anim-codec.js';
import {
  loadSequencePlayback, normalizeSequenceFrames, patchSequenceToml, patchTomlList, writeSequenceFrameFields,
} from '../js/_sequence-playback.js';
import { modelFromRuntime } from '../js/_reference-model.js';

// One joint (0) over group 0, which holds every vertex given.
const base = { jointCount: 1, frameMaps: [[0]] };
const apply = (points, deltas) => {
  const work = Int32Array.from(points.flat());
  applyFrame(work, [points.map((_, i) => i)], base, deltas);
  return [...work];
};

test('frame application: the transforms of the table', () => {
  const cases = [
    ['translate', [[1, 2, 3]], [{ jointIdx: 0, type: 1, dx: 10, dy: -20, dz: 5 }], [11, -18, 8]],
    // A quarter turn (512 steps) about z: (100, 0) to (0, -100), within the
    // tables' truncation.
    ['rotate z', [[100, 0, 0]], [{ jointIdx: 0, type: 2, dx: 0, dy: 0, dz: 512 }], [0, -100, 0]],
    ['rotate x', [[0, 100, 0]], [{ jointIdx: 0, type: 2, dx: 512, dy: 0, dz: 0 }], [0, 0, 100]],
    ['rotate y', [[100, 0, 0]], [{ jointIdx: 0, type: 2, dx: 0, dy: 512, dz: 0 }], [0, 0, -100]],
    ['angles wrap at 2048', [[100, 0, 0]], [{ jointIdx: 0, type: 2, dx: 0, dy: 0, dz: 2048 + 512 }], [0, -100, 0]],
    // The pivot is the mean of the group plus its delta; rotation and
    // scale work about it.
    ['pivot then rotate', [[10, 0, 0], [30, 0, 0]],
      [{ jointIdx: 0, type: 0, dx: 0, dy: 0, dz: 0 }, { jointIdx: 0, type: 2, dx: 0, dy: 0, dz: 1024 }],
      [30, 0, 0, 10, 0, 0]],
    ['scale about the pivot', [[10, 0, 0], [30, 4, 0]],
      [{ jointIdx: 0, type: 0, dx: 0, dy: 0, dz: 0 }, { jointIdx: 0, type: 3, dx: 256, dy: 64, dz: 128 }],
      [0, 1, 0, 40, 3, 0]],
    ['alpha moves nothing', [[7, 8, 9]], [{ jointIdx: 0, type: 5, dx: 99, dy: 99, dz: 99 }], [7, 8, 9]],
    ['a joint without a map is skipped', [[7, 8, 9]], [{ jointIdx: 3, type: 1, dx: 1, dy: 1, dz: 1 }], [7, 8, 9]],
  ];
  for (const [name, points, deltas, want] of cases) assert.deepEqual(apply(points, deltas), want, name);

  // A pivot over an empty group sets the origin to its delta.
  const work = Int32Array.from([100, 0, 0]);
  applyFrame(work, [[0], []], { frameMaps: [[0], [1]] },
    [{ jointIdx: 1, type: 0, dx: 50, dy: 0, dz: 0 }, { jointIdx: 0, type: 2, dx: 0, dy: 0, dz: 1024 }]);
  assert.deepEqual([...work], [0, 0, 0]);
});

test('the tables are 16.16 fixed point of 2048 steps', () => {
  assert.equal(SINE.length, 2048);
  assert.deepEqual([SINE[0], COSINE[0], SINE[512], COSINE[1024]], [0, 65536, 65536, -65536]);
  assert.equal(SINE[256], Math.trunc(65536 * Math.sin(256 * 0.0030679615757712823)));
});

test('vertex groups by label, negative labels left out; native positions undo the display flip', () => {
  assert.deepEqual(buildVertexGroups(Int16Array.from([-1, 0, 2, 0]), 4), [[1, 3], [], [2]]);
  assert.deepEqual(buildVertexGroups(null, 4), []);
  assert.deepEqual([...nativePositionsFrom({ positions: Float32Array.from([1, -2, 3]) })], [1, 2, 3]);
});

test('timing: a frame lasts max(20, 20 x delay) ms, times the speed', () => {
  const cases = [
    // delay, speed, elapsed ms that still show frame 0, elapsed that show frame 1
    [0, 0.5, 39, 40], [1, 0.5, 39, 40], [7, 0.5, 279, 280],
    [0, 2, 9, 10], [1, 2, 9, 10], [7, 2, 69, 70],
    [5, 1, 99, 100],
  ];
  for (const [delay, speed, before, at] of cases) {
    const state = { index: 0, carried: 0, speed };
    assert.equal(advanceFrames(state, before, [delay, delay], 2).index, 0, `${delay} at ${speed}: ${before} ms`);
    assert.equal(advanceFrames(state, at, [delay, delay], 2).index, 1, `${delay} at ${speed}: ${at} ms`);
  }
  assert.equal(frameDurationMs(undefined), 20);
  // It wraps to the first frame after the last, carrying the rest.
  const wrapped = advanceFrames({ index: 1, carried: 0, speed: 1 }, 45, [1, 2], 2);
  assert.deepEqual([wrapped.index, wrapped.carried], [0, 5]);
});

test('frame fields: both forms, skipped ids, delays from the last', () => {
  const harn = normalizeSequenceFrames({ harnFrameIds: [0x00050003, 4294967295, -1, 0x00060001], harnFrameDurations: [4, 9] });
  assert.equal(harn.format, 'harn');
  assert.deepEqual(harn.frameRefs, [{ archiveId: 5, fileId: 3, combinedId: 0x00050003 },
    { archiveId: 6, fileId: 1, combinedId: 0x00060001 }]);
  assert.deepEqual(harn.frameDelays, [4, 9]);
  const split = normalizeSequenceFrames({ primaryFrameIds: [1, 65535, 2, 3], frameBases: [7], frameDelays: [2, 3], loopCount: 4 });
  assert.deepEqual(split.frameRefs.map((r) => [r.archiveId, r.fileId]), [[7, 1], [7, 2], [7, 3]]);
  assert.deepEqual(split.frameDelays, [2, 3, 3]);
  assert.equal(split.loopCount, 4);
  assert.deepEqual(normalizeSequenceFrames({ primaryFrameIds: [1], frameBases: [-1] }).frameRefs, []);
  assert.deepEqual(normalizeSequenceFrames({ primaryFrameIds: [1, 'x', 2.9] }).frameRefs, [], 'no archive at all');

  const back = writeSequenceFrameFields({ name: 'Walk' }, 'harn', [{ archiveId: 0x8000, fileId: 2 }], []);
  assert.deepEqual(back, { name: 'Walk', harnFrameIds: [(0x8000 << 16 | 2) | 0], harnFrameDurations: [1], hasHarnFrames: true });
  assert.ok(back.harnFrameIds[0] < 0, 'a signed 32-bit value');
  assert.deepEqual(writeSequenceFrameFields({}, 'split', [{ archiveId: 5, fileId: 0 }, { archiveId: 5, fileId: 1 }], [3]),
    { primaryFrameIds: [0, 1], frameBases: [5, 5], frameDelays: [3, 3], hasFrames: true });
});

test('loading a playback: archives once each, as text or objects; the errors name the archive', async () => {
  const archive = { base: base, baseId: 50, frames: { 0: [], 1: [{ jointIdx: 0, type: 1, dx: 1, dy: 0, dz: 0 }] } };
  const asked = [];
  const loader = async (id) => { asked.push(id); return id === 5 ? JSON.stringify(archive) : archive; };
  const p = await loadSequencePlayback({ primaryFrameIds: [0, 1, 1], frameBases: [5, 5, 6] }, loader);
  assert.deepEqual(asked, [5, 6]);
  assert.deepEqual(p.timeline.map((f) => [f.archiveId, f.fileId, f.deltas.length, f.baseId]), [[5, 0, 0, 50], [5, 1, 1, 50], [6, 1, 1, 50]]);
  assert.deepEqual(p.primaryFrameIds, [0, 1, 1]);
  await assert.rejects(loadSequencePlayback({}, loader), /^Error: sequence has no playable frames$/);
  await assert.rejects(loadSequencePlayback({ primaryFrameIds: [0], frameBases: [5] }, async () => '{"base":{}}'),
    /^Error: animation archive 5 is malformed$/);
  await assert.rejects(loadSequencePlayback({ primaryFrameIds: [9], frameBases: [5] }, loader),
    /^Error: animation archive 5 has no frame 9$/);
});

test('the TOML patch: one-line and multi-line lists replaced, a missing key never lands in a table', () => {
  const cases = [
    ['one-line list', 'name = "Walk"\nframeDelays = [ 1, 2 ]\nloopCount = 1\n',
      'name = "Walk"\nframeDelays = [ 3, 4 ]\nloopCount = 1\n'],
    ['multi-line list', 'name = "Walk"\nframeDelays = [\n  1,\n  2, # slow\n]\nloopCount = 1\n',
      'name = "Walk"\nframeDelays = [ 3, 4 ]\nloopCount = 1\n'],
    ['missing, no tables', 'name = "Walk"\n\n\n', 'name = "Walk"\nframeDelays = [ 3, 4 ]\n'],
    ['missing, with a table', 'name = "Walk"\n[meta]\nframeDelays = [ 9 ]\n',
      'name = "Walk"\nframeDelays = [ 3, 4 ]\n[meta]\nframeDelays = [ 9 ]\n'],
    ['empty text', '', 'frameDelays = [ 3, 4 ]\n'],
  ];
  for (const [name, toml, want] of cases) assert.equal(patchTomlList(toml, 'frameDelays', [3, 4]), want, name);
  assert.equal(patchTomlList('a = 1\n', 'frameDelays', []), 'a = 1\nframeDelays = [ ]\n');
  const fields = writeSequenceFrameFields({}, 'split', [{ archiveId: 5, fileId: 2 }], [4]);
  assert.equal(patchSequenceToml('name = "Walk"\nprimaryFrameIds = [\n 1,\n 2\n]\n', fields, 'split'),
    'name = "Walk"\nprimaryFrameIds = [ 2 ]\nframeDelays = [ 4 ]\nframeBases = [ 5 ]\n');
});

test('a backend mesh: y negated, skins keep their sign, bounds from six values', () => {
  const m = modelFromRuntime({
    vertexCount: 2, triangleCount: 1, positions: [1, 2, 3, 4, -5, 6], triangleIndices: [0, 1, 1],
    faceColorsHsl: [0], vertexSkin: [-1, 3], triangleSkin: [], trianglePriority: [7], bounds: [1, -5, 3, 4, 2, 6],
  });
  assert.equal(m.format, 'native');
  assert.deepEqual([...m.positions], [1, -2, 3, 4, 5, 6]);
  assert.deepEqual([...m.vertexSkin], [-1, 3]);
  assert.equal(m.triangleSkin, null);
  assert.deepEqual([...m.trianglePriority], [7]);
  assert.deepEqual([...m.faceColorsRgb], [1]);
  assert.deepEqual(m.bounds, { minX: 1, minY: -5, minZ: 3, maxX: 4, maxY: 2, maxZ: 6 });
  assert.equal(modelFromRuntime({ bounds: [1, 2] }).bounds, null);
});
