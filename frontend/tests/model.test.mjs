// The model view in headless Chromium, against a recording stand-in for
// App fed what the bound methods return (the fake backend's model files
// and trailers).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { frontendDir, servedTestPage } from './harness.mjs';

const generated = process.env.MORVI_GENERATED_DIR || 'build/asan/generated/frontend';
const FIXTURES = JSON.parse(readFileSync(path.join(generated, '..', 'model-fixtures.json'), 'utf8'));
const orbit = readFileSync(path.join(frontendDir, '..', 'node_modules', 'three', 'examples', 'jsm', 'controls', 'OrbitControls.js'), 'utf8')
  .replace("from 'three'", "from './three.module.js'");

const BOOT = `
const t = document.createElement('template');
t.innerHTML = await (await fetch('/views/model.html')).text();
document.body.append(t.content);
window.calls = [];
window.answer = {};
window.saved = [];
window.timers = [];
const backend = new Proxy({}, {
  get: (_, name) => (...args) => {
    window.calls.push([name, args]);
    const f = window.answer[name];
    if (!f) return Promise.reject(new Error(name + ' has no answer'));
    return Promise.resolve().then(() => f(...args));
  },
});
const { ModelView } = await import('/js/views/model/index.js');
window.makeView = (options = {}) => new ModelView(document.querySelector('[data-view="model"]'), backend, {
  mock: false, later: (fn, ms) => { timers.push([fn, ms]); return timers.length; },
  saveFile: async (name, bytes) => { saved.push([name, new TextDecoder().decode(bytes)]); return '/home/staff/' + name; },
  ...options,
});
window.ready = true;
`;
const PAGE = `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/css/tokens.css">
<link rel="stylesheet" href="/css/models.css"></head><body><script type="module" src="/test-boot.js"></script></body></html>`;

const openTestPage = servedTestPage(PAGE, BOOT, {
  '/vendor/OrbitControls.js': ['text/javascript; charset=utf-8', orbit],
});

async function fresh() {
  const opened = await openTestPage();
  await opened.page.evaluate((fixtures) => {
    window.fixtures = fixtures;
    const byId = { 1: 'Crate', 2: 'Pillar', 3: 'Statue', 6: 'type2 without triangles' };
    const f = (id) => fixtures.find((x) => x.name === byId[id]);
    window.answer.CacheListModels = (search, page, per) => ({
      total: 3, page, per, items: [{ id: 1, name: 'Crate' }, { id: 3, name: 'Statue' }, { id: 6, name: 'Flat' }],
    });
    window.answer.CacheGetModel = (id) => ({ id, size: atob(f(id).base64).length, trailer: f(id).trailer });
    window.answer.CacheFetchModelRawBase64 = (id) => f(id).base64;
  }, FIXTURES);
  return opened;
}

const text = (page, sel) => page.$eval(sel, (n) => n.textContent);
const called = (page, name) => page.evaluate((n) => calls.filter((c) => c[0] === n).map((c) => c[1]), name);

test('the list: rows, page label, debounced search, errors, mock mode', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(async () => { window.view = makeView(); await view.loadList(); });
  assert.deepEqual(await page.$$eval('.mv-row', (rows) => rows.map((r) => r.textContent)), ['#1model', '#3model', '#6model']);
  assert.equal(await text(page, '#model-total'), '3 models');
  assert.equal(await text(page, '#model-page'), 'page 1/1');
  assert.deepEqual(await called(page, 'CacheListModels'), [['', 1, 200]]);

  await page.fill('#model-search', 'cra');
  assert.deepEqual(await page.evaluate(() => timers.map((t) => t[1])), [250]);
  assert.equal((await called(page, 'CacheListModels')).length, 1, 'nothing sent before the pause');
  await page.evaluate(async () => { view.page = 4; timers.at(-1)[0](); await new Promise((r) => setTimeout(r, 20)); });
  assert.deepEqual((await called(page, 'CacheListModels')).at(-1), ['cra', 1, 200]);

  await page.evaluate(async () => { answer.CacheListModels = () => ({ total: 0, page: 1, per: 200, items: [] }); await view.loadList(); });
  assert.equal(await text(page, '#model-rows'), 'No matches.');
  await page.evaluate(async () => { answer.CacheListModels = () => { throw new Error('HTTP 502'); }; await view.loadList(); });
  assert.equal(await text(page, '#model-rows'), "Couldn't load: HTTP 502");

  await page.evaluate(async () => { window.calls = []; await makeView({ mock: true }).loadList(); });
  assert.match(await text(page, '#model-rows'), /not available here \(mock mode\)/);
  assert.deepEqual(await page.evaluate(() => calls), []);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('a model: record panels, mesh status, bounding box, palette, and its colour on the canvas', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(async () => { window.view = makeView(); await view.loadList(); await view.select(1); });
  assert.equal(await text(page, '#model-status'), '8 v · 12 t');
  const meta = await page.$$eval('#model-meta .mv-panel', (ps) => ps.map((p) => [p.querySelector('h3').textContent,
    [...p.querySelectorAll('dd')].map((d) => d.textContent)]));
  const crate = FIXTURES.find((f) => f.name === 'Crate');
  assert.deepEqual(meta, [
    ['Overview', ['1', 'type2', String(Buffer.from(crate.base64, 'base64').length), '8', '12', '0']],
    ['Flags', ['no', 'no', 'global (0)', 'no', 'no']],
    ['Stream lengths', [String(crate.trailer.dataLengthX), String(crate.trailer.dataLengthY),
      String(crate.trailer.dataLengthZ), String(crate.trailer.dataLengthTriangle)]],
  ]);
  assert.equal(await text(page, '#model-bb-min'), '(-60, -80, -40)');
  assert.equal(await text(page, '#model-bb-size'), '(120, 80, 80)');
  assert.equal(await text(page, '#model-palette-note'), '1 unique · top 1 shown');
  assert.equal(await page.$eval('.mv-swatch', (s) => s.title), `HSL ${7 << 7 | 64} · 12 faces`);

  // The centre of the canvas shows the crate's one colour, as the palette
  // gives it (drawn unlit, no colour conversion).
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const probe = await page.evaluate(async () => {
    const { hslToRgb } = await import('/js/_model-codec.js');
    const canvas = document.querySelector('#model-stage canvas');
    const c2 = Object.assign(document.createElement('canvas'), { width: canvas.width, height: canvas.height });
    const g = c2.getContext('2d');
    g.drawImage(canvas, 0, 0);
    const [r, gg, b] = g.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
    return { got: (r << 16) | (gg << 8) | b, want: hslToRgb(7 << 7 | 64) };
  });
  assert.equal(probe.got.toString(16), probe.want.toString(16));

  // Parts of the record: "type3" flags.
  await page.evaluate(async () => { await view.select(3); });
  const flags = await page.$$eval('#model-meta .mv-panel:nth-child(2) dd', (ds) => ds.map((d) => d.textContent));
  assert.deepEqual(flags, ['yes', 'yes', 'global (0)', 'yes', 'yes']);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('failures and stale replies: each says what went wrong, a later selection wins', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(async () => { window.view = makeView(); await view.loadList(); });
  await page.evaluate(async () => {
    const real = answer.CacheFetchModelRawBase64;
    answer.CacheFetchModelRawBase64 = (id) => (id === 6 ? 'AAEC' : real(id));  // three bytes: no trailer
    await view.select(6);
  });
  assert.equal(await text(page, '#model-status'), 'Empty / unparsable mesh (vertex count = 0).');
  await page.evaluate(async () => {
    answer.CacheFetchModelRawBase64 = () => { throw new Error('Could not fetch model 1: HTTP 404'); };
    answer.CacheGetModel = () => { throw new Error('HTTP 404'); };
    await view.select(1);
  });
  assert.equal(await text(page, '#model-status'), 'Fetch failed: Could not fetch model 1: HTTP 404');
  assert.equal(await text(page, '#model-meta'), 'Metadata fetch failed');
  const late = await page.evaluate(async () => {
    let release;
    const gate = new Promise((r) => { release = r; });
    const f = (name) => fixtures.find((x) => x.name === name).base64;
    answer.CacheGetModel = (id) => ({ id, size: 1 });
    answer.CacheFetchModelRawBase64 = async (id) => { if (id === 1) await gate; return f(id === 1 ? 'Crate' : 'Statue'); };
    const first = view.select(1);
    await view.select(3);
    release();
    await first;
    return [document.querySelector('#model-status').textContent, view.model.format];
  });
  assert.deepEqual(late, ['8 v · 12 t', 'type3']);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('exports: the raw bytes, the OBJ and MTL pair, the PNG under the angle', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(async () => { window.view = makeView(); await view.loadList(); await view.select(2); });
  await page.click('#model-export-obj');
  await page.waitForFunction(() => saved.length === 2);
  const [[objName, obj], [mtlName, mtl]] = await page.evaluate(() => saved);
  assert.deepEqual([objName, mtlName], ['model-2.obj', 'model-2.mtl']);
  assert.equal(obj, readFileSync(path.join(frontendDir, 'tests', 'golden', 'model-2.obj'), 'utf8'));
  assert.equal(mtl, readFileSync(path.join(frontendDir, 'tests', 'golden', 'model-2.mtl'), 'utf8'));
  assert.equal(await text(page, '#model-export-status'), 'Saved /home/staff/model-2.mtl');
  await page.selectOption('#model-angle', 'top');
  await page.click('#model-export-png');
  await page.click('#model-export-dat');
  await page.waitForFunction(() => saved.length === 4);
  assert.deepEqual(await page.evaluate(() => saved.slice(2).map((s) => s[0])), ['model-2-top.png', 'model-2.dat']);
  await page.evaluate(() => { view.saveFile = async () => { throw new Error('disk full'); }; });
  await page.click('#model-export-png');
  await page.waitForFunction(() => document.querySelector('#model-export-status').textContent.startsWith('Image'));
  assert.equal(await text(page, '#model-export-status'), 'Image export failed: disk full');
  assert.deepEqual(pageErrors, []);
  await context.close();
});
