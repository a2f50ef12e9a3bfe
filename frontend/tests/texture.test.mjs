// The texture view in headless Chromium, against a recording stand-in for
// App fed what the bound methods return, and scripted dialogs.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { servedTestPage } from './harness.mjs';

const BOOT = `
const t = document.createElement('template');
t.innerHTML = await (await fetch('/views/texture.html')).text();
document.body.append(t.content);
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
// A PNG data URL of one colour, as CacheFetchTexturePng answers.
window.pngUrl = (w, h, rgba) => {
  const c = document.createElement('canvas');
  c.width = w; c.height = h;
  const data = new ImageData(w, h);
  for (let i = 0; i < w * h; i += 1) data.data.set(rgba, i * 4);
  c.getContext('2d').putImageData(data, 0, 0);
  return c.toDataURL('image/png');
};
// The RGBA of pixel (x, y) of a PNG data URL.
window.pixelOf = (url, x, y) => new Promise((resolve) => {
  const img = new Image();
  img.onload = () => {
    const c = document.createElement('canvas');
    c.width = img.width; c.height = img.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    resolve(Array.from(ctx.getImageData(x, y, 1, 1).data));
  };
  img.src = url;
});
const SCHEMA = [
  { key: 'animation_direction', label: 'Animation direction', kind: 'integer', min: 0, max: 4, help: '' },
  { key: 'animation_speed', label: 'Animation speed', kind: 'integer', min: 0, max: 255, help: 'Pixels moved' },
];
// A CacheTextureDetail as the C++ answers it.
window.detail = (id, size, status = 'live', more = {}) => ({
  id, fields: { animation_direction: 0, animation_speed: 0 }, live_fields: { animation_direction: 0, animation_speed: 0 },
  schema: SCHEMA, image: { width: size, height: size, source_type: 'cache', format: 'png', bytes: 300, sha256: 'ab', has_alpha: true },
  revision: 7, live_revision: 7, draft_status: status, image_changed: false, cache_path: 'textures/' + id + '.png',
  has_definition: true, ...more,
});
window.perms = ['game.cache-deploy'];
const { TextureView } = await import('/js/views/texture/index.js');
window.make = (b = backend) => new TextureView(document.querySelector('[data-view="texture"]'), b, {
  hasPermission: (p) => perms.includes(p),
  dialogs: { confirm: (text) => { confirms.push(text); return replies.shift(); } },
});
// The stand-in for a texture of 64 pixels, grey, whose draft (when asked)
// is blue.
window.serve = () => {
  answer.CacheBrowseTextures = (search, filter, page, per) => ({ total: 2, page, per, items: [
    { id: 0, name: '<b>Brick</b>', has_image: true, has_definition: true, draft_status: 'live' },
    { id: 3, name: 'Lava', has_image: true, has_definition: true, draft_status: 'draft' }] });
  answer.CacheGetTexture = (id) => detail(id, 64);
  answer.CacheFetchTexturePng = (id, draft) => pngUrl(64, 64, draft ? [0, 0, 255, 255] : [128, 128, 128, 255]);
};
window.backend = backend;
window.ready = true;
`;

const PAGE = `<!doctype html><html><head><meta charset="utf-8"></head>
<body><script type="module" src="/test-boot.js"></script></body></html>`;

const openTestPage = servedTestPage(PAGE, BOOT);

const fresh = openTestPage;

const called = (page, name) => page.evaluate((n) => calls.filter((c) => c[0] === n).map((c) => c[1]), name);
const status = (page) => page.textContent('#tex-status');
const hidden = (page, sel) => page.$eval(sel, (e) => e.classList.contains('hide'));

// Opens texture `id` in a fresh view of the served stand-in.
async function opened(page, id = 0) {
  await page.evaluate(async (i) => {
    serve();
    window.view = make();
    view.applyGates();
    await view.loadList();
    await view.open(i);
  }, id);
}

// Paints with the brush at texture pixel (x, y) through the canvas.
async function paint(page, x, y, colour = '#ff0000') {
  await page.evaluate(({ x, y, colour }) => {
    view.setTool('brush');
    document.getElementById('tex-color').value = colour;
    const canvas = document.getElementById('tex-canvas');
    const r = canvas.getBoundingClientRect();
    const at = { clientX: r.left + (x + 0.5) * (r.width / canvas.width), clientY: r.top + (y + 0.5) * (r.height / canvas.height), bubbles: true };
    canvas.dispatchEvent(new PointerEvent('pointerdown', at));
    canvas.dispatchEvent(new PointerEvent('pointerup', at));
  }, { x, y, colour });
}

test('the list asks for 60 a page, shows names as text, and a page past the end reloads the last', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(async () => {
    serve();
    window.view = make();
    await view.loadList();
  });
  assert.deepEqual(await called(page, 'CacheBrowseTextures'), [['', 'all', 1, 60]]);
  assert.equal(await page.textContent('#tex-total'), '2 textures');
  assert.equal(await page.textContent('#tex-page'), '1 / 1');
  assert.equal(await page.$$eval('#tex-items .tex-item', (rows) => rows.map((r) => r.textContent).join('|')),
    '#0<b>Brick</b>|#3Lavadraft');
  assert.equal(await page.$$eval('#tex-items b', (b) => b.length), 0);

  await page.evaluate(async () => {
    answer.CacheBrowseTextures = (search, filter, p, per) => ({ total: 61, page: p, per, items: [] });
    view.page = 4;
    await view.loadList();
  });
  assert.deepEqual((await called(page, 'CacheBrowseTextures')).slice(1).map((a) => a[2]), [4, 2]);
  assert.equal(await page.textContent('#tex-page'), '2 / 2');
  assert.equal(await page.textContent('#tex-total'), '61 textures');

  const unavailable = await page.evaluate(async () => {
    const v = make({});
    await v.loadList();
    return document.getElementById('tex-status').textContent;
  });
  assert.equal(unavailable, 'The launcher connection is unavailable.');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('a painted texture saves its settings and its pixels as a PNG, and unchanged pixels as ""', async () => {
  const { page, pageErrors, context } = await fresh();
  await opened(page);
  assert.equal(await status(page), 'Texture #0 loaded from the live cache');
  assert.deepEqual(await called(page, 'CacheFetchTexturePng'), [[0, false]]);
  await paint(page, 10, 20);
  await page.fill('#tex-fields input[data-key="animation_speed"]', '9');
  await page.dispatchEvent('#tex-fields input[data-key="animation_speed"]', 'input');

  await page.evaluate(() => {
    answer.CacheSaveTexture = (id, revision, fields) => detail(id, 64, 'draft', { fields, revision: 8, image_changed: true });
  });
  await page.click('#tex-save');
  await page.waitForFunction(() => calls.some((c) => c[0] === 'CacheSaveTexture'));
  await page.waitForFunction(() => !view.busy);
  const [[id, revision, fields, png]] = await called(page, 'CacheSaveTexture');
  assert.deepEqual([id, revision, fields], [0, 7, { animation_direction: 0, animation_speed: 9 }]);
  assert.match(png, /^data:image\/png;base64,/);
  assert.deepEqual(await page.evaluate((u) => pixelOf(u, 10, 20), png), [255, 0, 0, 255]);
  assert.deepEqual(await page.evaluate((u) => pixelOf(u, 11, 20), png), [128, 128, 128, 255]);
  assert.equal(await status(page), 'Draft for texture #0 saved. Review it when ready to publish.');
  assert.equal(await page.evaluate(() => view.hasUnsavedEdits()), false);

  // Settings alone send no pixels.
  await page.fill('#tex-fields input[data-key="animation_direction"]', '2');
  await page.dispatchEvent('#tex-fields input[data-key="animation_direction"]', 'input');
  await page.evaluate(() => view.save());
  const second = (await called(page, 'CacheSaveTexture'))[1];
  assert.deepEqual(second, [0, 8, { animation_direction: 2, animation_speed: 9 }, '']);

  // A failure shows in the status line and keeps the edits.
  await paint(page, 1, 1);
  await page.evaluate(async () => {
    answer.CacheSaveTexture = () => Promise.reject(new Error('texture 0 changed since it was read: revision 9 is current'));
    await view.save();
  });
  assert.equal(await status(page), 'texture 0 changed since it was read: revision 9 is current');
  assert.equal(await page.evaluate(() => view.hasUnsavedEdits()), true);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('a draft opens with its own pixels; a stale draft says so; opening another asks first', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(() => {
    serve();
    answer.CacheGetTexture = (id) => detail(id, 64, id === 3 ? 'draft' : 'stale', { image_changed: true });
  });
  await page.evaluate(async () => {
    window.view = make();
    await view.loadList();
    await view.open(3);
  });
  assert.equal(await status(page), 'Texture #3 loaded from the live cache with your saved draft');
  assert.deepEqual(await called(page, 'CacheFetchTexturePng'), [[3, false], [3, true]]);
  assert.deepEqual(await page.evaluate(() => Array.from(view.pixels.slice(0, 4))), [0, 0, 255, 255]);

  await paint(page, 0, 0);
  await page.evaluate(async () => {
    replies.push(false);
    await view.open(0);
  });
  assert.deepEqual(await page.evaluate(() => confirms),
    ['Discard unsaved edits and open this texture? Saved drafts are retained.']);
  assert.equal(await page.evaluate(() => view.selected), 3);
  await page.evaluate(async () => {
    replies.push(true);
    await view.open(0);
  });
  assert.equal(await page.evaluate(() => view.selected), 0);
  assert.equal(await status(page),
    'The live texture changed after this draft was saved. Export your work or discard the draft to reload.');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('review shows the plan; publish needs a plan, saved edits and a completed reply', async () => {
  const { page, pageErrors, context } = await fresh();
  await opened(page);
  assert.equal(await hidden(page, '#tex-publish'), false);

  await page.evaluate(() => view.publish());
  assert.equal(await status(page), 'Review the draft before you publish it.');

  await page.evaluate(async () => {
    answer.CachePreviewTexture = (id, revision) => ({ id, revision, plan_token: '', plan_sha256: 'x', operations: [],
      field_changes: [], image_changed: false });
    await view.review();
  });
  assert.equal(await page.textContent('#tex-plan-note'), 'This draft matches the live texture. There are no changes to publish.');
  await page.evaluate(() => view.publish());
  assert.equal(await status(page), 'Review the draft before you publish it.');

  await page.evaluate(async () => {
    answer.CachePreviewTexture = (id, revision) => ({ id, revision, plan_token: 'plan-1', plan_sha256: 'x',
      operations: [{ path: 'textures/0.png', before: 'a', after: 'b', bytes: 812 }],
      field_changes: [{ field: 'animation_speed', before: 0, after: 4 }], image_changed: true });
    await view.review();
  });
  assert.deepEqual(await called(page, 'CachePreviewTexture'), [[0, 7], [0, 7]]);
  assert.equal(await page.textContent('#tex-plan-note'), 'Review the changes below, then publish when ready.');
  assert.equal(await page.textContent('#tex-plan-summary'), 'The image pixels will be replaced. 1 setting change.');
  assert.deepEqual(await page.$$eval('#tex-plan-items li', (li) => li.map((l) => l.textContent)),
    ['animation_speed: 0 → 4', 'textures/0.png (812 bytes)']);

  await paint(page, 2, 2);
  await page.evaluate(() => view.publish());
  assert.equal(await status(page), 'Save your edits and review them again before you publish.');
  await page.evaluate(() => view.stepHistory(view.undo, view.redo));

  await page.evaluate(async () => {
    answer.CachePublishTexture = () => ({ published: false, backup: '', plan_sha256: 'x', files: [], detail: null });
    await view.publish();
  });
  assert.equal(await status(page), 'Publication did not complete.');
  await page.evaluate(async () => {
    answer.CachePublishTexture = (id) => ({ published: true, backup: 'backups/textures/0-r7.png', plan_sha256: 'x',
      files: ['textures/0.png'], detail: detail(id, 64, 'live', { revision: 9, live_revision: 9 }) });
    await view.publish();
  });
  assert.deepEqual((await called(page, 'CachePublishTexture')).at(-1), [0, 'plan-1']);
  assert.equal(await status(page), 'Texture #0 published. Rollback backup: backups/textures/0-r7.png');
  assert.equal(await page.evaluate(() => view.detail.revision), 9);
  assert.equal(await hidden(page, '#tex-plan'), true);

  await page.evaluate(() => { perms = []; view.applyGates(); });
  assert.equal(await hidden(page, '#tex-publish'), true);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('discard asks, and calls the backend only for a texture that has a draft', async () => {
  const { page, pageErrors, context } = await fresh();
  await opened(page);
  await paint(page, 5, 5);
  await page.evaluate(async () => {
    replies.push(false, true);
    await view.discard();
    window.keptAfterNo = view.hasUnsavedEdits();
    await view.discard();
  });
  assert.equal(await page.evaluate(() => keptAfterNo), true);
  assert.equal(await page.evaluate(() => view.hasUnsavedEdits()), false);
  assert.deepEqual(await called(page, 'CacheDiscardTexture'), []);
  assert.equal((await page.evaluate(() => confirms))[0],
    'Discard unsaved edits and the saved draft for this texture? The live texture stays available.');

  await page.evaluate(async () => {
    answer.CacheGetTexture = (id) => detail(id, 64, 'draft', { revision: 12 });
    await view.load(0);
    answer.CacheGetTexture = (id) => detail(id, 64);
    answer.CacheDiscardTexture = (id) => detail(id, 64);
    replies.push(true);
    await view.discard();
  });
  assert.deepEqual(await called(page, 'CacheDiscardTexture'), [[0, 12]]);
  assert.equal(await status(page), 'Texture #0 loaded from the live cache');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('an import is a PNG within its limits, of the texture size unless resizing', async () => {
  const { page, pageErrors, context } = await fresh();
  await opened(page);
  const pngOf = async (w, h) => Buffer.from((await page.evaluate(([a, b]) => pngUrl(a, b, [0, 255, 0, 255]), [w, h]))
    .split(',')[1], 'base64');
  const png64 = await pngOf(64, 64);
  const png32 = await pngOf(32, 32);
  // A PNG header declaring 5000 × 10.
  const wide = Buffer.from(png32);
  wide.writeUInt32BE(5000, 16);
  const renamed = Buffer.from(png64);
  renamed.write('IHDX', 12);
  const cases = [
    [{ name: 'big.png', mimeType: 'image/png', buffer: Buffer.concat([png64, Buffer.alloc(262145 - png64.length)]) },
      'PNG must be at most 256 KB.'],
    [{ name: 'photo.png', mimeType: 'image/png', buffer: Buffer.from('GIF89a not a png at all, really') }, 'Choose a valid PNG image.'],
    [{ name: 'chunk.png', mimeType: 'image/png', buffer: renamed }, 'Choose a valid PNG image.'],
    [{ name: 'wide.png', mimeType: 'image/png', buffer: wide }, 'PNG dimensions must be at most 4096 × 4096.'],
    [{ name: 'small.png', mimeType: 'image/png', buffer: png32 },
      'PNG is 32 × 32; this texture is 64 × 64. Enable resizing and import again.'],
    [{ name: 'green.png', mimeType: 'image/png', buffer: png64 }, 'Imported green.png. Save the draft to keep it.'],
  ];
  for (const [file, text] of cases) {
    await page.setInputFiles('#tex-import', file);
    await page.waitForFunction((t) => document.getElementById('tex-status').textContent === t, text);
  }
  assert.deepEqual(await page.evaluate(() => Array.from(view.pixels.slice(0, 4))), [0, 255, 0, 255]);
  await page.check('#tex-resize');
  await page.setInputFiles('#tex-import', { name: 'small.png', mimeType: 'image/png', buffer: png32 });
  await page.waitForFunction(() => document.getElementById('tex-status').textContent === 'Imported small.png. Save the draft to keep it.');
  assert.equal(await page.evaluate(() => view.pixels.length), 64 * 64 * 4);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('export sends the canvas or the settings, and one action runs at a time', async () => {
  const { page, pageErrors, context } = await fresh();
  await opened(page);
  await page.evaluate(async () => {
    answer.CacheExportTexture = () => '/home/staff/texture-0.json';
    await view.exportAs('json');
  });
  const [[id, kind, payload]] = await called(page, 'CacheExportTexture');
  assert.deepEqual([id, kind], [0, 'json']);
  assert.equal(payload, JSON.stringify({ id: 0, cache_path: 'textures/0.png', fields: { animation_direction: 0, animation_speed: 0 } }, null, 2));
  assert.equal(await status(page), 'Exported texture #0.');

  await page.evaluate(async () => {
    document.getElementById('tex-status').textContent = '';
    answer.CacheExportTexture = () => '';
    await view.exportAs('png');
  });
  const png = (await called(page, 'CacheExportTexture'))[1];
  assert.equal(png[1], 'png');
  assert.deepEqual(await page.evaluate((u) => pixelOf(u, 0, 0), png[2]), [128, 128, 128, 255]);
  assert.equal(await status(page), '');

  // While a save waits, nothing else starts.
  const counts = await page.evaluate(async () => {
    let finish;
    answer.CacheSaveTexture = (i) => new Promise((resolve) => { finish = () => resolve(detail(i, 64)); });
    const saving = view.save();
    await view.review();
    await view.exportAs('json');
    finish();
    await saving;
    return [calls.filter((c) => c[0] === 'CachePreviewTexture').length, calls.filter((c) => c[0] === 'CacheExportTexture').length];
  });
  assert.deepEqual(counts, [0, 2]);
  assert.deepEqual(pageErrors, []);
  await context.close();
});
