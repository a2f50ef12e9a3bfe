// The placement editor's geometry and texts under Node alone.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  diagnostics, fitPoints, frameEdit, gridLines, isMoved, movePreview, screenToWorld, shortRevision, walkTypeLabel,
  wholeIn, workingFrom, worldToScreen, zoomAt, zoomLabel,
} from '../js/views/npc-placement/geometry.js';

const table = (p) => Object.fromEntries(diagnostics(p));

test('spatial diagnostics of a tile, inside and outside the atlas', () => {
  assert.deepEqual(table({ x: 3200, y: 3200, plane: 0, walk_type: -1 }), {
    'Region id': '12850', 'Region grid': '50, 50', Chunk: '400, 400', 'Local tile': '0, 0', Facing: 'north',
    'World atlas': 'supported',
  });
  const cases = [
    [{ x: 16384, y: 3200, plane: 0 }, 'excluded'], [{ x: 16383, y: 16383, plane: 3 }, 'supported'],
    [{ x: 3200, y: 3200, plane: 4 }, 'excluded'], [{ x: 0, y: 0, plane: 0 }, 'supported'],
  ];
  for (const [p, atlas] of cases) assert.equal(table({ ...p, walk_type: 2 })['World atlas'], atlas, JSON.stringify(p));
  // Outside the atlas the region formula would name another region: no id.
  assert.equal(table({ x: 16448, y: 0, plane: 0, walk_type: 2 })['Region id'], '—');
  assert.equal(table({ x: 3263, y: 3327, plane: 0, walk_type: 2 })['Local tile'], '63, 63');
  assert.equal(table({ x: 1, y: 1, plane: 0, walk_type: 0 }).Facing, 'movement driven');
  assert.equal(walkTypeLabel(-8), 'Face north-east');
  assert.equal(walkTypeLabel(7), 'Walk type 7');
});

test('the grid steps with the scale and is left out past 300 lines', () => {
  const map = (scale) => ({ centerX: 3200, centerY: 3200, scale });
  const at8 = gridLines(map(8), 800, 600);
  assert.equal(at8.step, 1);
  assert.equal(at8.xs[1] - at8.xs[0], 1);
  assert.equal(gridLines(map(3), 800, 600).step, 8);
  assert.equal(gridLines(map(2.9), 800, 600).step, 64);
  // At scale 8 a canvas of 299 tiles plus its edges needs 301 lines: none.
  assert.ok(gridLines(map(8), 8 * 298, 100));
  assert.equal(gridLines(map(8), 8 * 300, 100), null);
  assert.equal(gridLines(map(8), 100, 8 * 300), null);
});

test('projection, zoom about an anchor, fitting and framing', () => {
  const map = { centerX: 3200, centerY: 3200, scale: 2.5 };
  assert.deepEqual(worldToScreen(map, 800, 600, 3200, 3200), { x: 400, y: 300 });
  assert.deepEqual(worldToScreen(map, 800, 600, 3210, 3210), { x: 425, y: 275 });
  const back = screenToWorld(map, 800, 600, 425, 275);
  assert.deepEqual(back, { x: 3210, y: 3210 });
  const zoomed = zoomAt(map, 800, 600, 2, 100, 50);
  const anchor = screenToWorld(map, 800, 600, 100, 50);
  const after = worldToScreen(zoomed, 800, 600, anchor.x, anchor.y);
  assert.ok(Math.abs(after.x - 100) < 1e-9 && Math.abs(after.y - 50) < 1e-9);
  assert.equal(zoomAt(map, 800, 600, 1000).scale, 16);
  assert.equal(zoomAt(map, 800, 600, 1e-6).scale, 0.0025);
  assert.deepEqual(fitPoints([{ x: 3000, y: 3100 }, { x: 3400, y: 3300 }], 836, 636),
    { centerX: 3200, centerY: 3200, scale: 2 });
  assert.equal(fitPoints([{ x: 5, y: 5 }], 836, 636).scale, 8);
  assert.equal(fitPoints([{ x: 0, y: 0 }, { x: 32767, y: 32767 }], 836, 636).scale, 0.035);
  assert.equal(fitPoints([], 800, 600), null);
  const framed = frameEdit([{ x: 3200, y: 3200 }, { x: 3300, y: 3200 }], 1100, 600, 4);
  assert.deepEqual(framed, { centerX: 3250, centerY: 3200, scale: 4 });
  assert.equal(frameEdit([{ x: 3200, y: 3200 }, { x: 4200, y: 3200 }], 1100, 600, 4).scale, 1);
  assert.deepEqual([2.5, 0.25, 0.035].map(zoomLabel), ['2.5 px/tile', '0.25 px/tile', '0.035 px/tile']);
});

test('the working copy, moves and their preview line', () => {
  assert.deepEqual(workingFrom({ x: '3210', y: 3190, min_x: 3200 }), {
    npc_id: 0, x: 3210, y: 3190, plane: 0, walk_type: 2, bounds_enabled: false, min_x: 3200, max_x: 3210,
    min_y: 3190, max_y: 3190, description: '',
  });
  assert.equal(workingFrom({}).x, 3200);
  const stored = { x: 3200, y: 3200, plane: 0 };
  const working = { x: 3203, y: 3198, plane: 0 };
  assert.ok(isMoved(stored, working));
  assert.ok(!isMoved(stored, { ...stored }));
  assert.ok(!isMoved(stored, { x: 40000, y: 1, plane: 0 }));
  const base = { working, stored, creating: false, fieldsValid: true, mapPlane: 0 };
  assert.equal(movePreview(base).text, 'Current 3200, 3200 · p0 → Proposed 3203, 3198 · p0 · Δ X +3, Y -2');
  assert.equal(movePreview({ ...base, mapPlane: 1 }).text.endsWith(' · current dot is on plane 0'), true);
  assert.equal(movePreview({ ...base, working: { ...stored } }).text,
    'Current 3200, 3200 · p0. Drag its dot or edit World X/Y to preview a move.');
  assert.equal(movePreview({ ...base, creating: true }).text, 'New placement 3203, 3198 · p0');
  assert.equal(movePreview({ ...base, fieldsValid: false }).text,
    'Enter whole X/Y coordinates to preview the proposed position.');
  assert.equal(movePreview({ ...base, working: null }).text, 'Select an NPC to preview a move.');
  assert.equal(shortRevision('0123456789abcdef'), '0123456789…');
  assert.equal(shortRevision(''), '—');
  const typed = [['12', 12], [' 7 ', 7], ['1.5', null], ['', null], ['32768', null], ['-1', null], ['1e3', null]];
  for (const [t, n] of typed) assert.equal(wholeIn(t, 0, 32767), n, t);
});
