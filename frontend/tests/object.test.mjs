// The object editor and the animation view in headless Chromium, against a
// recording stand-in for App fed what the bound methods return.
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
for (const v of ['object', 'anim']) {
  const t = document.createElement('template');
  t.innerHTML = await (await fetch('/views/' + v + '.html')).text();
  document.body.append(t.content);
}
window.calls = [];
window.answer = {};
window.confirms = [];
window.replies = [];
const backend = new Proxy({}, {
  get: (_, name) => (...args) => {
    window.calls.push([name, args]);
    const f = window.answer[name];
    if (!f) return Promise.reject(new Error(name + ' has no answer'));
    return Promise.resolve().then(() => f(...args));
  },
});
const dialogs = {
  confirm: (text) => { confirms.push(text); return replies.shift(); },
  prompt: (text) => { confirms.push(text); return replies.shift(); },
};
const { ObjectView } = await import('/js/views/object/index.js');
const { AnimView } = await import('/js/views/anim/index.js');
window.makeObject = () => new ObjectView(document.querySelector('section[data-view="object"]'), backend,
  { mock: false, dialogs, later: (fn) => fn() });
window.makeAnim = () => new AnimView(document.querySelector('section[data-view="anim"]'), backend,
  { dialogs, later: (fn) => fn() });
window.ready = true;
`;
const PAGE = `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/css/tokens.css">
<link rel="stylesheet" href="/css/components.css"><link rel="stylesheet" href="/css/models.css"></head>
<body><script type="module" src="/test-boot.js"></script></body></html>`;

const openTestPage = servedTestPage(PAGE, BOOT, {
  '/vendor/OrbitControls.js': ['text/javascript; charset=utf-8', orbit],
});

async function fresh() {
  const opened = await openTestPage();
  await opened.page.evaluate((fixtures) => {
    window.fixtures = fixtures;
    const raw = (name) => fixtures.find((f) => f.name === name).base64;
    answer.CacheListLocs = (search, page, per) => ({ total: 2, page, per, items: [{ id: 10, name: 'Statue' }, { id: 11, name: '' }] });
    answer.CacheGetLoc = (id) => ({ id, toml: 'name = "Statue"\nmodelIds = [ 1, 2, 3 ]\n',
      fields: { name: 'Statue', modelIds: [1, 2, 3], modelTypes: [10, 22, 10], members: false, actions: [] } });
    answer.CacheFetchModelRawBase64 = (id) => raw({ 1: 'Crate', 2: 'Pillar', 3: 'Statue' }[id]);
  }, FIXTURES);
  return opened;
}

const called = (page, name) => page.evaluate((n) => calls.filter((c) => c[0] === n).map((c) => c[1]), name);
const text = (page, sel) => page.$eval(sel, (n) => n.textContent);

test('a game object: its fields, the models of type 10, and all of them when the lists differ', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(async () => { window.view = makeObject(); await view.loadList(); });
  assert.deepEqual(await page.$$eval('#object-rows .mv-row', (rs) => rs.map((r) => r.textContent)), ['#10Statue', '#11(unnamed)']);
  await page.evaluate(async () => { await view.open(10); });
  assert.deepEqual(await page.$$eval('.object-fields dt', (ds) => ds.map((d) => d.textContent)), ['name', 'modelIds', 'modelTypes', 'members']);
  assert.deepEqual(await page.$$eval('.object-fields dd', (ds) => ds.map((d) => d.textContent)), ['Statue', '[1, 2, 3]', '[10, 22, 10]', 'false']);
  await page.waitForFunction(() => calls.filter((c) => c[0] === 'CacheFetchModelRawBase64').length === 2);
  assert.deepEqual((await called(page, 'CacheFetchModelRawBase64')).map((a) => a[0]), [1, 3]);

  assert.deepEqual(await page.evaluate(async () => {
    const { modelsToShow } = await import('/js/views/object/index.js');
    return [modelsToShow({ modelIds: [1, 2, 3], modelTypes: [22] }), modelsToShow({ modelIds: [1, 2], modelTypes: [22, 4] })];
  }), [[1, 2, 3], [1]]);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('publish: a failed gate blocks it; a passing plan asks, publishes and says so', async () => {
  const { page, pageErrors, context } = await fresh();
  const gates = { rebuild_faithful: true, archive_decodes: true, semantic_ok: false, manifest_matches_live: true };
  await page.evaluate(async (g) => {
    answer.CacheDeployPreview = () => ({ safe_to_publish: false, gates: g, pending_edits: 1 });
    answer.CacheDeployPublish = () => ({ published: true, elapsed_ms: 12 });
    window.view = makeObject(); await view.loadList(); await view.open(10);
  }, gates);
  await page.click('.object-actions .btn-primary');
  await page.waitForFunction(() => document.querySelector('.object-status').textContent.startsWith('not safe'));
  assert.equal(await text(page, '.object-status'), 'not safe to publish (rebuild ✓ · decode ✓ · semantic ✗ · manifest ✓)');
  assert.deepEqual(await called(page, 'CacheDeployPublish'), []);
  assert.deepEqual(await called(page, 'CacheDeployPreview'), [['loc', [10]]]);

  await page.evaluate((g) => {
    answer.CacheDeployPreview = () => ({ safe_to_publish: true, gates: { ...g, semantic_ok: true }, pending_edits: 2 });
    replies.push(false, true);
  }, gates);
  await page.click('.object-actions .btn-primary');
  await page.waitForFunction(() => document.querySelector('.object-status').textContent === 'cancelled');
  await page.click('.object-actions .btn-primary');
  await page.waitForFunction(() => document.querySelector('.object-status').textContent.startsWith('Published'));
  assert.equal(await text(page, '.object-status'), 'Published #10 to live ✓ (12ms)');
  const asked = await page.evaluate(() => confirms[1]);
  assert.match(asked, /rebuild ✓ · decode ✓ · semantic ✓ · manifest ✓/);
  assert.match(asked, /2 change\(s\)/);
  assert.deepEqual(await called(page, 'CacheDeployPublish'), [['loc', [10]]]);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('a reference import: replace needs a target, the plan is published once by its token', async () => {
  const { page, pageErrors, context } = await fresh();
  const mesh = await page.evaluate(() => ({
    id: 100, vertexCount: 3, triangleCount: 1, positions: [0, 0, 0, 50, 0, 0, 0, -50, 0], triangleIndices: [0, 1, 2],
    faceColorsHsl: [960], vertexSkin: [], triangleSkin: [], trianglePriority: [], bounds: [0, -50, 0, 50, 0, 0], textureIds: [],
  }));
  await page.evaluate(async (m) => {
    answer.CacheListReferenceObjects = (s, page, per) => ({ total: 1, page, per, items: [{ id: 1, name: 'Harn statue' }],
      fetched_at: '2026-12-31T10:01:00Z', config_sha256: 'a' });
    answer.CacheGetReferenceObject = (id) => ({ id, toml: '', fields: { name: 'Harn statue', modelIds: [100, 101], modelTypes: [10, 22] } });
    answer.CacheGetReferenceModel = () => m;
    answer.CachePreviewModelImport = (o, s, mode, t) => ({ safe_to_publish: true, plan_token: 'plan-1', source_object_id: o,
      source_model_id: s, target_model_id: mode === 'new' ? 6 : t, mode, source_name: 'Harn statue', sha256: 'c', identical: false,
      mesh: m, existing_mesh: mode === 'new' ? null : m });
    answer.CachePublishModelImport = () => ({ published: false });
    window.view = makeObject(); await view.setSource('reference'); await view.open(1);
  }, mesh);
  assert.match(await text(page, '#object-fetched'), /^Harn cache fetched /);
  await page.selectOption('.object-import-mode', 'replace');
  await page.click('.object-import button:has-text("Preview import")');
  assert.equal(await text(page, '.object-import-status'), 'Enter the existing Morvi model ID to replace.');
  assert.deepEqual(await called(page, 'CachePreviewModelImport'), []);

  await page.selectOption('.object-import-mode', 'new');
  await page.click('.object-import button:has-text("Preview import")');
  await page.waitForFunction(() => document.querySelector('.object-import-summary').textContent !== '');
  assert.equal(await text(page, '.object-import-summary'), 'Import Harn World model #100 (Harn statue) as new Morvi model #6.');
  assert.deepEqual(await called(page, 'CachePreviewModelImport'), [[1, 100, 'new', -1]]);
  await page.click('.object-import-publish');
  await page.waitForFunction(() => document.querySelector('.object-import-status').textContent.includes('did not complete'));
  assert.equal(await text(page, '.object-import-status'), 'The import did not complete.');

  await page.evaluate(() => { answer.CachePublishModelImport = () => ({ published: true, target_model_id: 6 }); });
  await page.click('.object-import button:has-text("Preview import")');
  await page.waitForFunction(() => !document.querySelector('.object-import-publish').classList.contains('hide'));
  await page.click('.object-import-publish');
  await page.waitForFunction(() => document.querySelector('.object-import-status').textContent.startsWith('Imported'));
  assert.equal(await text(page, '.object-import-status'),
    "Imported as Morvi model #6. Use modelIds = [6] in your Morvi object's definition.");
  assert.equal(await text(page, '.object-import-cancel'), 'Close');
  assert.deepEqual(await called(page, 'CachePublishModelImport'), [['plan-1'], ['plan-1']]);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('the animation view: head, NPCs, editable timing and a save that patches the TOML', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(() => {
    const archive = {
      baseId: 50, base: { jointCount: 2, frameMaps: [[1], [0, 1]] },
      frames: { 0: [], 1: [{ jointIdx: 0, type: 1, dx: 0, dy: -60, dz: 0 }], 2: [{ jointIdx: 1, type: 2, dx: 0, dy: 512, dz: 0 }] },
    };
    answer.CacheListSeqs = (s, page, per) => ({ total: 201, page, per, items: [{ id: 1, name: 'Walk 1' }] });
    answer.CacheGetSeq = (id) => ({ id, toml: 'name = "Walk 1"\nprimaryFrameIds = [\n  0,\n  1,\n]\nframeDelays = [ 10, 10 ]\n[meta]\nnote = "x"\n',
      fields: { name: 'Walk 1', hasFrames: true, primaryFrameIds: [0, 1], frameBases: [5], frameDelays: [10, 10] } });
    answer.CacheFetchAnimArchive = () => JSON.stringify(archive);
    answer.CacheSeqUsedBy = () => { throw new Error('HTTP 500'); };
    answer.CacheSaveSeq = (id, toml) => ({ id, size: toml.length, sha256: 'f', fields: {} });
  });
  await page.evaluate(async () => { window.anim = makeAnim(); await anim.loadList(); });
  assert.equal(await text(page, '#anim-page'), 'page 1/2');
  assert.equal(await text(page, '#anim-rows .mv-row span'), 'Seq 1');
  await page.evaluate(async () => { await anim.open(1); });
  assert.deepEqual(await page.$$eval('#anim-head .pill', (ps) => ps.map((p) => p.textContent)),
    ['2 frames', 'archive 5', 'skeleton 50 · 2 joints', 'loop -1']);
  assert.equal(await text(page, '#anim-npc-note'), 'no NPC found — type a model id');
  assert.deepEqual(await page.$$eval('.anim-cell', (cs) => cs.map((c) => [c.textContent, c.style.width])), [['0', '50px'], ['1', '50px']]);
  await page.click('.anim-cell[data-index="1"] button');
  assert.equal(await page.$eval('.anim-inspector-head', (n) => n.textContent), 'Frame 5:1 (index 2/2) · 1 joint transforms');
  await page.evaluate(async () => { document.getElementById('anim-model-id').value = '-4'; await anim.loadTypedModel(); });
  assert.equal(await text(page, '#anim-stage-status'), 'bad model id');

  // Edit: a bad delay becomes 1, a frame appended from the archive.
  await page.click('#anim-edit');
  assert.equal(await text(page, '#anim-edit'), 'Done editing');
  await page.$eval('.anim-cell[data-index="0"] .anim-delay', (f) => { f.value = ''; f.dispatchEvent(new Event('change')); });
  await page.evaluate(() => replies.push('7', '2'));
  await page.click('#anim-add');
  await page.click('#anim-add');
  assert.equal(await page.evaluate(() => confirms.at(-1)), 'Append frame id from archive 5 (0…2):');
  assert.deepEqual(await page.evaluate(() => [anim.playback.frameRefs.map((r) => r.fileId), anim.playback.frameDelays]),
    [[0, 1, 2], [1, 10, 10]]);
  await page.click('#anim-save');
  await page.waitForFunction(() => document.getElementById('anim-save').textContent.startsWith('Saved'));
  const [[id, toml]] = await called(page, 'CacheSaveSeq');
  assert.equal(id, 1);
  assert.equal(toml, 'name = "Walk 1"\nprimaryFrameIds = [ 0, 1, 2 ]\nframeDelays = [ 1, 10, 10 ]\nframeBases = [ 5, 5, 5 ]\n[meta]\nnote = "x"\n');
  assert.equal(await text(page, '#anim-save'), `Saved (${toml.length}b)`);
  await page.evaluate(() => { answer.CacheSaveSeq = () => { throw new Error('HTTP 409'); }; });
  await page.click('#anim-save');
  await page.waitForFunction(() => document.getElementById('anim-save').textContent === 'Save failed');
  assert.equal(await page.$eval('#anim-save', (b) => b.title), 'HTTP 409');
  assert.deepEqual(pageErrors, []);
  await context.close();
});
