// The terrain underlay of the placement map: which regions show, how tiles
// load (at most four at once, nearest first), what a catalog refresh drops
// and what the cache keeps, driven by tile replies the test resolves.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  createPlacementUnderlay, MAX_TILE_LOADS, regionOf, visibleRegions,
} from '../js/views/npc-placement/placement-underlay.js';

const REVISION = 'ab'.repeat(32);
const TILE = 'data:image/png;base64,iVBORw0KGgo=';

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

// A backend whose every call waits for the test, a canvas that records
// what is drawn, and the status line.
function rig(regions) {
  const calls = [];
  const backend = {
    NpcPlacementUnderlay: () => {
      const d = deferred();
      calls.push({ method: 'catalog', ...d });
      return d.promise;
    },
    NpcPlacementUnderlayTile: (region, plane, revision) => {
      const d = deferred();
      calls.push({ method: 'tile', region, plane, revision, ...d });
      return d.promise;
    },
  };
  const drawn = [];
  const context = { drawImage: (image, x, y, w, h) => drawn.push({ image, x, y, w, h }) };
  const status = [];
  let redraws = 0;
  const underlay = createPlacementUnderlay(backend, () => { redraws += 1; }, (t) => status.push(t),
    { decode: async (url) => ({ url }) });
  const tiles = () => calls.filter((c) => c.method === 'tile');
  const pending = () => tiles().filter((c) => !c.done);
  const answer = async (call, value = TILE) => {
    call.done = true;
    call.resolve(value);
    await settle();
  };
  const openCatalog = async (reply = { revision: REVISION, regions }) => {
    const refreshed = underlay.refresh();
    const catalog = calls.filter((c) => c.method === 'catalog').at(-1);
    catalog.resolve(reply);
    await refreshed;
  };
  return { underlay, calls, tiles, pending, answer, openCatalog, context, drawn, status, redraws: () => redraws };
}

// The map over n by n regions around region (column, row) on a 640 by 640
// canvas: centred in that region for odd n, on its south-west corner for
// even n, with a view a little narrower than n regions.
function mapOver(column, row, n) {
  const at = (c) => (n % 2 ? c * 64 + 31.5 : c * 64 - 0.5);
  return { centerX: at(column), centerY: at(row), scale: 320 / (n * 32 - 0.1) };
}
const toScreen = (map) => (x, y) => ({ x: 320 + (x - map.centerX) * map.scale, y: 320 - (y - map.centerY) * map.scale });

function squareOfRegions(c0, r0, n) {
  const out = [];
  for (let c = c0; c < c0 + n; c++) for (let r = r0; r < r0 + n; r++) out.push((c << 8) | r);
  return out;
}

test('regions: ids, the visible range within the catalog, nearest the centre first', () => {
  assert.equal(regionOf(3200, 3200), 12850);
  assert.equal(regionOf(0, 63), 0);
  assert.equal(regionOf(64, 0), 256);
  const available = new Set(squareOfRegions(48, 48, 5));
  const map = { centerX: 50 * 64 + 31.5, centerY: 50 * 64 + 31.5, scale: 1 };
  const seen = visibleRegions(map, 128, 128, available);
  assert.deepEqual(seen[0], { id: 12850, column: 50, row: 50 });
  assert.equal(seen.length, 9);
  const columns = new Set(seen.map((r) => r.column));
  assert.deepEqual([...columns].sort(), [49, 50, 51]);
  // Off the catalog nothing shows; the world's edges bound the range.
  assert.deepEqual(visibleRegions({ centerX: 100, centerY: 100, scale: 1 }, 64, 64, available), []);
  const whole = visibleRegions({ centerX: 8192, centerY: 8192, scale: 0.0025 }, 1000, 1000, new Set([0, 65535]));
  assert.deepEqual(whole.map((r) => r.id).sort((a, b) => a - b), [0, 65535]);
});

test('36 visible regions load at most four at once, nearest first; 40 are too many', async () => {
  const r = rig(squareOfRegions(40, 40, 7));
  await r.openCatalog();
  const map = mapOver(43, 43, 6);
  r.underlay.draw(r.context, map, 640, 640, 0, toScreen(map), true);
  const shown = visibleRegions(map, 640, 640, new Set(squareOfRegions(40, 40, 7)));
  assert.equal(shown.length, 36);
  assert.equal(r.pending().length, MAX_TILE_LOADS);
  assert.deepEqual(r.tiles().map((c) => c.region), shown.slice(0, 4).map((s) => s.id));
  assert.ok(r.tiles().every((c) => c.plane === 0 && c.revision === REVISION));
  assert.equal(r.status.at(-1), 'Loading terrain 0/36…');

  // Each answer lets the next nearest start, never more than four.
  let answered = 0;
  while (r.pending().length) {
    assert.ok(r.pending().length <= MAX_TILE_LOADS);
    await r.answer(r.pending()[0]);
    answered += 1;
    r.underlay.draw(r.context, map, 640, 640, 0, toScreen(map), true);
  }
  assert.equal(answered, 36);
  assert.deepEqual(r.tiles().map((c) => c.region), shown.map((s) => s.id));
  assert.equal(r.status.at(-1), 'Live map · plane 0 · north ↑');
  // Tiles are drawn at their north-west corner, a region's side wide.
  const last = r.drawn.filter((d) => d.image.url === TILE).at(-1);
  assert.equal(last.w, 64 * map.scale);

  // Zoomed out a little further, 49 regions show: none loads.
  const wide = mapOver(43, 43, 7);
  const before = r.tiles().length;
  r.underlay.draw(r.context, wide, 640, 640, 0, toScreen(wide), true);
  assert.equal(r.status.at(-1), 'Zoom in to see terrain, or select a placement');
  assert.equal(r.tiles().length, before);
});

test('a refresh drops old tiles, and old loads still hold their places until they end', async () => {
  const r = rig(squareOfRegions(48, 48, 4));
  await r.openCatalog();
  const map = mapOver(50, 50, 2);
  r.underlay.draw(r.context, map, 640, 640, 0, toScreen(map), true);
  const old = r.pending();
  assert.equal(old.length, 4);

  await r.openCatalog({ revision: 'cd'.repeat(32), regions: squareOfRegions(48, 48, 4) });
  r.underlay.draw(r.context, map, 640, 640, 0, toScreen(map), true);
  // The four old loads still run: the new generation waits for places.
  assert.equal(r.pending().length, 4);
  const drawnBefore = r.drawn.length;
  await r.answer(old[0]);
  r.underlay.draw(r.context, map, 640, 640, 0, toScreen(map), true);
  assert.equal(r.drawn.length, drawnBefore, 'a tile of the old catalog is not drawn');
  const fresh = r.pending().filter((c) => c.revision === 'cd'.repeat(32));
  assert.equal(fresh.length, 1);
  for (const c of old.slice(1)) await r.answer(c);
  for (const c of r.pending()) await r.answer(c);
  r.underlay.draw(r.context, map, 640, 640, 0, toScreen(map), true);
  assert.equal(r.status.at(-1), 'Live map · plane 0 · north ↑');
});

test('panning away and back draws cached tiles without asking again', async () => {
  const regions = [...squareOfRegions(40, 40, 3), ...squareOfRegions(60, 60, 3)];
  const r = rig(regions);
  await r.openCatalog();
  const here = mapOver(41, 41, 3);
  const there = mapOver(61, 61, 3);
  const settleAll = async (map) => {
    r.underlay.draw(r.context, map, 640, 640, 0, toScreen(map), true);
    while (r.pending().length) {
      await r.answer(r.pending()[0]);
      r.underlay.draw(r.context, map, 640, 640, 0, toScreen(map), true);
    }
  };
  await settleAll(here);
  await settleAll(there);
  assert.equal(r.tiles().length, 18);
  r.drawn.length = 0;
  r.underlay.draw(r.context, here, 640, 640, 0, toScreen(here), true);
  assert.equal(r.tiles().length, 18);
  assert.equal(r.drawn.length, 9);
  // Another plane is other tiles.
  r.underlay.draw(r.context, here, 640, 640, 1, toScreen(here), true);
  assert.equal(r.pending().length, 4);
  assert.ok(r.pending().every((c) => c.plane === 1));
});

test('failures and the states of the status line', async () => {
  const r = rig(squareOfRegions(50, 50, 1));
  const map = mapOver(50, 50, 1);
  // Before the catalog: nothing drawn, nothing asked.
  const refreshed = r.underlay.refresh();
  assert.equal(r.status.at(-1), 'Loading map terrain…');
  r.underlay.draw(r.context, map, 640, 640, 0, toScreen(map), true);
  assert.equal(r.tiles().length, 0);
  r.calls[0].reject(new Error('backend down'));
  await refreshed;
  assert.equal(r.status.at(-1), 'Terrain unavailable · backend down');
  r.underlay.draw(r.context, map, 640, 640, 0, toScreen(map), true);
  assert.equal(r.status.at(-1), 'Terrain unavailable · backend down');

  await r.openCatalog({ revision: REVISION.toUpperCase(), regions: [] });
  assert.equal(r.status.at(-1), 'Terrain unavailable · Invalid map catalog');

  await r.openCatalog();
  r.underlay.draw(r.context, map, 640, 640, 4, toScreen(map), true);
  assert.equal(r.status.at(-1), 'Terrain unavailable on plane 4 · native maps have planes 0–3');
  r.underlay.draw(r.context, map, 640, 640, 0, toScreen(map), false);
  assert.equal(r.status.at(-1), 'Terrain hidden');
  r.underlay.draw(r.context, { ...map, scale: 0.6 }, 640, 640, 0, toScreen(map), true);
  assert.equal(r.status.at(-1), 'Zoom in to see terrain, or select a placement');
  r.underlay.draw(r.context, mapOver(10, 10, 1), 640, 640, 0, toScreen(mapOver(10, 10, 1)), true);
  assert.equal(r.status.at(-1), 'No native map region here');

  r.underlay.draw(r.context, map, 640, 640, 0, toScreen(map), true);
  await r.answer(r.pending()[0], 'data:image/gif;base64,R0lGOD');
  r.underlay.draw(r.context, map, 640, 640, 0, toScreen(map), true);
  assert.equal(r.status.at(-1), '1 terrain tile(s) unavailable · Refresh to retry');
  assert.equal(r.tiles().length, 1, 'a failed tile is not asked again until a refresh');

  // After dispose a late answer changes nothing.
  await r.openCatalog();
  r.underlay.draw(r.context, map, 640, 640, 0, toScreen(map), true);
  const late = r.pending()[0];
  r.underlay.dispose();
  const redraws = r.redraws();
  await r.answer(late);
  assert.equal(r.redraws(), redraws);
  assert.equal(r.underlay.cacheSize(), 0);
});

test('the cache keeps at least 128 tiles, evicting the least recently drawn', async () => {
  // 12 by 12 regions visited in 3 by 3 windows: 144 tiles in all.
  const r = rig(squareOfRegions(20, 20, 12));
  await r.openCatalog();
  const visit = async (c, row) => {
    const map = mapOver(c, row, 3);
    r.underlay.draw(r.context, map, 640, 640, 0, toScreen(map), true);
    while (r.pending().length) {
      await r.answer(r.pending()[0]);
      r.underlay.draw(r.context, map, 640, 640, 0, toScreen(map), true);
    }
  };
  for (let c = 21; c < 32; c += 3) for (let row = 21; row < 32; row += 3) await visit(c, row);
  assert.equal(r.tiles().length, 144);
  assert.equal(r.underlay.cacheSize(), 128);
  // The first window was drawn longest ago: it is asked for again, the last is not.
  await visit(30, 30);
  assert.equal(r.tiles().length, 144);
  await visit(21, 21);
  assert.equal(r.tiles().length, 153);
});
