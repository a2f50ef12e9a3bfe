// The terrain beneath the placement map: the backend's catalog of map
// regions (64 by 64 tiles each) and one PNG tile per region and plane,
// loaded nearest first, at most four at once, and kept in a cache that
// forgets the least recently drawn tiles but never one that is on screen,
// waiting or loading. A catalog refresh starts a new generation: whatever
// an older one asked for is dropped when it arrives.
import { callBackend } from '../../backend.js';
import { messageOf } from '../../dom.js';

export const REGION_TILES = 64;
export const MAX_TILE_LOADS = 4;
export const MIN_TERRAIN_SCALE = 0.65;
export const MAX_TERRAIN_REGIONS = 36;
export const MIN_CACHED_TILES = 128;
const MAX_REGION_INDEX = 255;
const CATALOG_REVISION = /^[0-9a-f]{64}$/;
const TILE_PREFIX = 'data:image/png;base64,';
const ZOOM_IN = 'Zoom in to see terrain, or select a placement';

// The region of a world tile: column x >> 6, row y >> 6.
export function regionOf(x, y) {
  return ((x >> 6) << 8) | (y >> 6);
}

// The regions of `available` (a set of region ids) that the map shows on a
// canvas of width by height CSS pixels, nearest the map's centre first:
// [{ id, column, row }].
export function visibleRegions(map, width, height, available) {
  const halfW = width / 2 / map.scale;
  const halfH = height / 2 / map.scale;
  const first = (c, half) => Math.max(0, Math.floor((c - half + 0.5) / REGION_TILES));
  const last = (c, half) => Math.min(MAX_REGION_INDEX, Math.floor((c + half + 0.5) / REGION_TILES));
  const out = [];
  for (let column = first(map.centerX, halfW); column <= last(map.centerX, halfW); column++) {
    for (let row = first(map.centerY, halfH); row <= last(map.centerY, halfH); row++) {
      const id = (column << 8) | row;
      if (!available.has(id)) continue;
      const dx = REGION_TILES * column + 31.5 - map.centerX;
      const dy = REGION_TILES * row + 31.5 - map.centerY;
      out.push({ id, column, row, distance: dx * dx + dy * dy });
    }
  }
  out.sort((a, b) => a.distance - b.distance);
  return out.map(({ id, column, row }) => ({ id, column, row }));
}

function decodeImage(url) {
  const image = new Image();
  image.src = url;
  return image.decode().then(() => image);
}

// backend: the bound methods; redraw(): draws the map again; setStatus(text):
// the terrain's status line. options.decode(url) turns a data URL into
// something drawImage takes (an Image by default).
export function createPlacementUnderlay(backend, redraw, setStatus, options = {}) {
  const decode = options.decode || decodeImage;
  let catalog = null;
  let regions = new Set();
  let generation = 0;
  let inFlight = 0;
  let queue = [];
  let catalogError = '';
  // key "plane:region" -> { state: 'queued' | 'loading' | 'image' | 'error', image, message },
  // in order of use, least recent first.
  const cache = new Map();
  let disposed = false;

  function prune(keep) {
    queue = queue.filter((q) => q.generation === generation && keep.has(q.key));
    for (const [key, entry] of cache) {
      if (entry.state === 'queued' && !keep.has(key)) cache.delete(key);
    }
  }

  function evict(visibleKeys) {
    const limit = Math.max(MIN_CACHED_TILES, visibleKeys.size);
    if (cache.size <= limit) return;
    for (const [key, entry] of cache) {
      if (cache.size <= limit) break;
      if (visibleKeys.has(key) || entry.state === 'queued' || entry.state === 'loading') continue;
      cache.delete(key);
    }
  }

  async function load(request, revision) {
    let result;
    try {
      const url = await callBackend(backend, 'NpcPlacementUnderlayTile', request.region, request.plane, revision);
      if (typeof url !== 'string' || !url.startsWith(TILE_PREFIX)) throw new Error('Invalid terrain image');
      let image;
      try {
        image = await decode(url);
      } catch {
        throw new Error('Could not decode terrain');
      }
      result = { state: 'image', image };
    } catch (err) {
      result = { state: 'error', message: messageOf(err) };
    }
    const current = !disposed && request.generation === generation;
    if (current) {
      cache.delete(request.key);
      cache.set(request.key, result);
    }
    inFlight -= 1;
    if (current) redraw();
    pump();
  }

  function pump() {
    while (!disposed && inFlight < MAX_TILE_LOADS && queue.length) {
      const request = queue.shift();
      if (request.generation !== generation || !catalog) continue;
      const entry = cache.get(request.key);
      if (!entry || entry.state !== 'queued') continue;
      entry.state = 'loading';
      inFlight += 1;
      load(request, catalog.revision);
    }
  }

  function showCatalogError() {
    if (catalogError) setStatus(`Terrain unavailable · ${catalogError}`);
  }

  async function refresh() {
    generation += 1;
    const mine = generation;
    catalog = null;
    regions = new Set();
    cache.clear();
    queue = [];
    catalogError = '';
    setStatus('Loading map terrain…');
    redraw();
    let reply;
    try {
      reply = await callBackend(backend, 'NpcPlacementUnderlay');
    } catch (err) {
      if (mine !== generation) return;
      catalogError = messageOf(err) || 'unavailable';
      showCatalogError();
      return;
    }
    if (mine !== generation) return;
    if (!reply || typeof reply.revision !== 'string' || !CATALOG_REVISION.test(reply.revision)
      || !Array.isArray(reply.regions)) {
      catalogError = 'Invalid map catalog';
      showCatalogError();
      return;
    }
    catalog = { revision: reply.revision };
    regions = new Set(reply.regions.map(Number));
    redraw();
  }

  // worldToScreen(x, y) -> { x, y } in CSS pixels.
  function draw(context, map, width, height, plane, worldToScreen, enabled) {
    if (!enabled) {
      prune(new Set());
      setStatus('Terrain hidden');
      return;
    }
    if (!Number.isInteger(plane) || plane < 0 || plane > 3) {
      prune(new Set());
      setStatus(`Terrain unavailable on plane ${plane} · native maps have planes 0–3`);
      return;
    }
    if (!catalog) {
      showCatalogError();
      return;
    }
    const visible = map.scale < MIN_TERRAIN_SCALE ? null : visibleRegions(map, width, height, regions);
    if (!visible || visible.length > MAX_TERRAIN_REGIONS) {
      prune(new Set());
      setStatus(ZOOM_IN);
      return;
    }
    const keys = new Set(visible.map((r) => `${plane}:${r.id}`));
    prune(keys);
    context.imageSmoothingEnabled = false;
    const side = REGION_TILES * map.scale;
    let loaded = 0;
    let failed = 0;
    for (const region of visible) {
      const key = `${plane}:${region.id}`;
      const entry = cache.get(key);
      if (entry && entry.state === 'image') {
        const at = worldToScreen(REGION_TILES * region.column - 0.5, REGION_TILES * region.row + 63.5);
        context.drawImage(entry.image, at.x, at.y, side, side);
        cache.delete(key);
        cache.set(key, entry);
        loaded += 1;
      } else if (entry && entry.state === 'error') {
        failed += 1;
      } else if (!entry) {
        cache.set(key, { state: 'queued' });
        queue.push({ region: region.id, plane, key, generation });
      }
    }
    evict(keys);
    if (!visible.length) setStatus('No native map region here');
    else if (failed) setStatus(`${failed} terrain tile(s) unavailable · Refresh to retry`);
    else if (loaded < visible.length) setStatus(`Loading terrain ${loaded}/${visible.length}…`);
    else setStatus(`Live map · plane ${plane} · north ↑`);
    pump();
  }

  function dispose() {
    disposed = true;
    generation += 1;
    queue = [];
    cache.clear();
  }

  return { refresh, draw, dispose, cacheSize: () => cache.size };
}
