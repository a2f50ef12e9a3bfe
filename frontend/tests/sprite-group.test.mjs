// The sprite group editor in headless Chromium, against a recording
// stand-in for App fed what the bound methods return, and scripted dialogs.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { servedTestPage } from './harness.mjs';

const BOOT = `
const frag = async (p) => {
  const t = document.createElement('template');
  t.innerHTML = await (await fetch(p)).text();
  return t.content;
};
document.body.append(await frag('/views/sprite-group.html'));
window.calls = [];
window.answer = {};
window.dialogLog = [];
window.replies = [];
window.held = [];
const backend = new Proxy({}, {
  get: (_, name) => {
    if (name === 'then') return undefined;
    if (window.missing && window.missing.includes(name)) return undefined;
    return (...args) => {
      window.calls.push([name, args]);
      const f = window.answer[name];
      if (!f) return Promise.reject(new Error(name + ' has no answer'));
      return Promise.resolve().then(() => f(...args));
    };
  },
});
// A group detail as CacheGetSpriteGroup answers it.
window.detail = (key, { frames = 1, w = 4, h = 3, palette = ['#FFFFFF', '#FF0000'], status = 'source', revision = '' } = {}) => ({
  document: { schema: 'morvi.sprite-group.v1', key, maxWidth: w, maxHeight: h, palette,
    frames: Array.from({ length: frames }, () => ({ xOffset: 0, yOffset: 0, width: w, height: h, flags: 0,
      indices: btoa(String.fromCharCode(...new Uint8Array(w * h))), alpha: null })) },
  revision, status, key, toml: 'key = "' + key + '"', frames: Array.from({ length: frames }, (_, i) => i),
});
window.pending = [];
window.later = (fn) => { pending.push(fn); return () => { pending.splice(pending.indexOf(fn), 1); }; };
const { SpriteGroupView } = await import('/js/views/sprite-group/sprite-group.js');
window.make = () => new SpriteGroupView(document.querySelector('[data-view="sprite-group"]'), backend, {
  confirm: (title, text) => { dialogLog.push([title, text]); return replies.shift(); },
  later, observe: null,
});
window.ready = true;
`;

const PAGE = `<!doctype html><html><head><meta charset="utf-8"></head>
<body><script type="module" src="/test-boot.js"></script></body></html>`;

const openTestPage = servedTestPage(PAGE, BOOT);

const fresh = openTestPage;

// Opens `key` in a new view whose backend answers the group as given.
async function opened(page, key = '5_479_0', options = {}) {
  await page.evaluate(async ([k, o]) => {
    answer.CacheGetSpriteGroup = () => detail(k, o);
    answer.CacheSpriteLiveTargets = () => ({ targets: [] });
    window.view = make();
    await view.open(k);
  }, [key, options]);
}

const status = (page) => page.textContent('#sg-status');
const called = (page, name) => page.evaluate((n) => calls.filter((c) => c[0] === n).map((c) => c[1]), name);

test('the browser pages, labels its cells as text, keeps only the newest answer and loads 4 previews at a time', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(async () => {
    const items = Array.from({ length: 6 }, (_, i) => ({ key: `4_${i}_0`, idx: i, archive: i, file: 0, frames: 2,
      maxWidth: 8, maxHeight: 6, ...(i === 1 ? { status: 'draft' } : {}) }));
    items[0].key = '<b>4_0_0</b>';
    window.releases = [];
    answer.CacheFetchSpriteGroupFramePng = (key) => new Promise((resolve, reject) => {
      releases.push(() => (key === '4_2_0' ? reject(new Error('404')) : resolve('data:image/png;base64,iVBORw0KGgo=')));
    });
    let n = 0;
    answer.CacheListSpriteGroups = (search, page) => {
      n += 1;
      if (n === 1) return new Promise((resolve) => { window.slowList = () => resolve({ total: 999, page, per: 50, items: [] }); });
      return { total: 120, page, per: 50, items };
    };
    window.view = make();
    const first = view.loadList(1);
    await view.loadList(2);
    slowList();
    await first;
  });
  assert.equal(await page.textContent('#sg-page'), '2/3 · 120');
  const cells = await page.$$eval('.sg-cell span', (s) => s.map((e) => e.textContent));
  assert.equal(cells.length, 6);
  assert.equal(cells[0], '<b>4_0_0</b> 2f · 8×6');
  assert.equal(cells[1], '4_1_0 2f · 8×6 · draft');
  assert.equal(await page.$$eval('.sg-cell b', (b) => b.length), 0);
  assert.equal((await called(page, 'CacheListSpriteGroups'))[1].join(','), ',2,50');
  // Four previews ask at once; the rest wait for a place.
  assert.equal((await called(page, 'CacheFetchSpriteGroupFramePng')).length, 4);
  await page.evaluate(async () => {
    while (releases.length) {
      releases.shift()();
      await new Promise((r) => setTimeout(r, 0));
    }
    await new Promise((r) => setTimeout(r, 0));
    while (releases.length) {
      releases.shift()();
      await new Promise((r) => setTimeout(r, 0));
    }
  });
  assert.equal((await called(page, 'CacheFetchSpriteGroupFramePng')).length, 6);
  assert.equal(await page.$eval('.sg-cell[data-key="4_2_0"] img', (i) => i.alt), 'Preview unavailable');

  // The search waits 200 ms; a page beyond the last reloads the last.
  await page.evaluate(async () => {
    answer.CacheListSpriteGroups = (search, page) => ({ total: search === 'zzz' ? 0 : 60, page, per: 50,
      items: search === 'zzz' ? [] : [{ key: '5_1_0', frames: 1, maxWidth: 1, maxHeight: 1 }] });
    const input = document.getElementById('sg-search');
    input.value = 'zz';
    input.dispatchEvent(new Event('input'));
    input.value = 'zzz';
    input.dispatchEvent(new Event('input'));
    await pending.shift()();
  });
  assert.equal(await page.evaluate(() => pending.length), 0);
  assert.equal(await page.textContent('#sg-cells'), 'No matches.');
  await page.evaluate(async () => {
    view.search = '';
    await view.loadList(9);
  });
  assert.deepEqual((await called(page, 'CacheListSpriteGroups')).slice(-2).map((a) => a[1]), [9, 2]);
  assert.equal(await page.textContent('#sg-page'), '2/2 · 60');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('opening tells source, saved project, conflict and a missing editor apart', async () => {
  const { page, pageErrors, context } = await fresh();
  await opened(page, '5_479_0', { frames: 3 });
  assert.equal(await page.textContent('#sg-title'), '5_479_0 · source group · 3 frames');
  assert.equal(await page.textContent('#sg-targets'),
    'Choose a named sprite or an existing texture ID. New groups become saved projects and can be exported for other cache tools.');
  await page.evaluate(async () => {
    answer.CacheGetSpriteGroup = () => detail('5_479_0', { status: 'conflict', revision: 'rev-3' });
    answer.CacheSpriteLiveTargets = () => ({ targets: [{ id: 479 }] });
    await view.open('5_479_0');
  });
  assert.equal(await page.textContent('#sg-title'), '5_479_0 · saved project · 1 frames');
  assert.equal(await status(page),
    'The source changed since this draft was saved. Export your work, then discard the draft to reload the source.');
  assert.equal(await page.textContent('#sg-targets'), 'Matching live texture(s): 479. Preview the destination before publishing.');
  assert.equal(await page.inputValue('#sg-dest'), '479');
  await page.evaluate(async () => {
    answer.CacheGetSpriteGroup = () => ({ revision: '', status: '', key: '5_1_0', toml: '', frames: [] });
    await view.open('5_1_0');
  });
  assert.equal(await status(page), 'The Sprite Editor API is not installed yet.');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('a stroke is one undo step and the 41st edit drops the oldest snapshot', async () => {
  const { page, pageErrors, context } = await fresh();
  await opened(page, '5_479_0', { w: 8, h: 8 });
  const result = await page.evaluate(() => {
    view.colorIndex = 2;
    view.press(0, 0);
    view.drag(7, 7);
    view.release();
    const afterStroke = { undo: view.history.undo.length, dirty: view.dirty, diagonal: [...view.frame.indices].filter((v) => v === 2).length };
    const first = view.history.undo[0].version;
    for (let i = 0; i < 40; i++) {
      view.press(i % 8, 0);
      view.release();
    }
    return { afterStroke, undo: view.history.undo.length, oldestGone: view.history.undo[0].version !== first };
  });
  assert.deepEqual(result.afterStroke, { undo: 1, dirty: true, diagonal: 8 });
  assert.equal(result.undo, 40);
  assert.equal(result.oldestGone, true);
  const undone = await page.evaluate(() => {
    let n = 0;
    while (view.history.undo.length) {
      view.undo();
      n++;
    }
    return { n, redo: view.history.redo.length };
  });
  assert.deepEqual(undone, { n: 40, redo: 40 });
  // A new edit clears the redo list.
  assert.equal(await page.evaluate(() => { view.press(1, 1); view.release(); return view.history.redo.length; }), 0);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('fill, pick, brush and mirror follow the pixel rules', async () => {
  const { page, pageErrors, context } = await fresh();
  await opened(page, '5_479_0', { w: 6, h: 4 });
  const r = await page.evaluate(() => {
    view.setTool('fill');
    view.colorIndex = 0;
    view.press(2, 2);  // already transparency: nothing changes
    const unchanged = { undo: view.history.undo.length, dirty: view.dirty };
    view.colorIndex = 2;
    view.press(0, 0);
    const filled = [...view.frame.indices].every((v) => v === 2);
    view.setTool('pencil');
    document.getElementById('sg-brush').value = '3';
    document.getElementById('sg-mirror-x').checked = true;
    document.getElementById('sg-opacity').value = '128';
    view.colorIndex = 1;
    view.press(1, 1);
    view.release();
    const rows = [];
    for (let y = 0; y < 4; y++) rows.push([...view.frame.indices.subarray(y * 6, y * 6 + 6)].join(''));
    view.setTool('pick');
    view.press(0, 0);
    return { unchanged, filled, rows, flags: view.frame.flags, alpha: view.frame.alpha[0], edge: view.frame.alpha[3 * 6],
      picked: [view.colorIndex, document.getElementById('sg-opacity').value] };
  });
  assert.deepEqual(r.unchanged, { undo: 0, dirty: false });
  assert.equal(r.filled, true);
  assert.deepEqual(r.rows, ['111111', '111111', '111111', '222222']);
  assert.equal(r.flags & 2, 2);
  assert.deepEqual([r.alpha, r.edge], [128, 255]);
  assert.deepEqual(r.picked, [1, '128']);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('the palette holds 255 colours and transparency cannot be recoloured', async () => {
  const { page, pageErrors, context } = await fresh();
  await opened(page, '5_479_0', { palette: Array.from({ length: 254 }, (_, i) => `#${i.toString(16).padStart(6, '0')}`) });
  await page.click('#sg-color-add');
  assert.equal(await page.textContent('#sg-palette-count'), '255/255');
  await page.click('#sg-color-add');
  assert.equal(await status(page), 'Palette has 255 colors. Recolor an existing entry.');
  assert.equal(await page.textContent('#sg-palette-count'), '255/255');
  await page.click('.sg-swatch[data-index="0"]');
  await page.click('#sg-color-recolor');
  assert.equal(await status(page), 'Transparency cannot be recolored. Select a palette color.');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('frame sizes are checked, and a project file of 1,025 frames is refused', async () => {
  const { page, pageErrors, context } = await fresh();
  await opened(page, '5_479_0', { frames: 2, w: 4, h: 4 });
  const apply = (values) => page.evaluate(async (v) => {
    for (const [id, value] of Object.entries(v)) document.getElementById(id).value = String(value);
    view.applyFrameSize();
    return document.getElementById('sg-status').textContent;
  }, values);
  assert.equal(await apply({ 'sg-cw': 4, 'sg-ch': 4, 'sg-fw': 3, 'sg-fh': 3, 'sg-fx': 2, 'sg-fy': 0 }),
    'Frame and offsets must fit inside the canvas.');
  assert.equal(await apply({ 'sg-cw': 2, 'sg-ch': 2, 'sg-fw': 2, 'sg-fh': 2, 'sg-fx': 0, 'sg-fy': 0 }),
    'Another frame extends beyond the new canvas.');
  assert.equal(await apply({ 'sg-cw': 4, 'sg-ch': 4, 'sg-fw': 2.5, 'sg-fh': 2, 'sg-fx': 0, 'sg-fy': 0 }),
    'Frame and offsets must fit inside the canvas.');
  assert.equal(await apply({ 'sg-cw': 6, 'sg-ch': 4, 'sg-fw': 6, 'sg-fh': 4, 'sg-fx': 0, 'sg-fy': 0 }), '');
  assert.deepEqual(await page.evaluate(() => [view.project.maxWidth, view.frame.width, view.frame.indices.length]), [6, 6, 24]);

  const texts = await page.evaluate(async () => {
    const out = [];
    const doc = detail('5_479_0', { frames: 1025, w: 1, h: 1 }).document;
    for (const [name, body] of [['big.json', JSON.stringify(doc)], ['bad.json', '{"schema": 1}'],
      ['key.json', JSON.stringify({ ...detail('5_479_0').document, key: '6_1_1' })]]) {
      await view.openFile(new File([body], name));
      out.push(document.getElementById('sg-status').textContent);
    }
    view.project = null;
    await view.openFile(new File(['x'], 'other.dat'));
    out.push(document.getElementById('sg-status').textContent);
    return out;
  });
  assert.deepEqual(texts, ['Choose a valid Sprite Editor project JSON.', 'Choose a valid Sprite Editor project JSON.',
    'Invalid project key.', 'Create or select a group before importing this binary.']);
  assert.equal((await called(page, 'CacheSpriteEditorAction')).length, 0);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('save, conflict, export and a preview whose destination changed meanwhile', async () => {
  const { page, pageErrors, context } = await fresh();
  await opened(page, '5_479_0');
  await page.evaluate(async () => {
    answer.CacheListSpriteGroups = () => ({ total: 0, page: 1, per: 50, items: [] });
    view.colorIndex = 1;
    view.press(0, 0);
    view.release();
    answer.CacheSpriteEditorAction = (key, action) => {
      if (action === 'save') return Promise.reject(new Error('The project was saved elsewhere since it was opened. Reload it first.'));
      return {};
    };
    await view.save();
  });
  assert.equal(await status(page), 'The project was saved elsewhere since it was opened. Reload it first.');
  assert.equal(await page.evaluate(() => view.dirty), true);
  await page.evaluate(async () => {
    answer.CacheSpriteEditorAction = (key, action, payload) => {
      const body = JSON.parse(payload);
      if (action === 'save') return { revision: 'rev-1', status: 'draft', echo: body.revision };
      if (action === 'export') return { name: `${key}.zip`, data: 'UEsFBg==' };
      return { path: 'textures/479.png', bytes: 99, before: null, after: { width: 4, height: 3 },
        reload: 'Reload.', plan_token: 'plan-1' };
    };
    await view.save();
  });
  assert.equal(await status(page), 'Project saved. Reopen it from the sprite browser at any time.');
  const save = (await called(page, 'CacheSpriteEditorAction')).filter((c) => c[1] === 'save').pop();
  const sent = JSON.parse(save[2]);
  assert.equal(sent.revision, 'new');
  assert.equal(atob(sent.document.frames[0].indices).charCodeAt(0), 1);
  assert.equal(await page.evaluate(() => view.dirty), false);

  await page.evaluate(async () => {
    answer.CacheSaveSpriteExport = () => '';
    await view.exportProject();
  });
  assert.equal(await status(page), 'Export canceled.');
  await page.evaluate(async () => {
    answer.CacheSaveSpriteExport = (name) => `/home/staff/${name}`;
    await view.exportProject();
  });
  assert.equal(await status(page), 'Export saved: /home/staff/5_479_0.zip');

  // The destination changes while the preview runs: its answer is dropped.
  await page.evaluate(async () => {
    document.getElementById('sg-dest-kind').value = 'texture';
    document.getElementById('sg-dest').value = '479';
    const running = view.previewPublication();
    document.getElementById('sg-dest').value = '480';
    await running;
  });
  assert.equal(await status(page), 'Project or destination changed during preview. Save and preview again.');
  assert.equal(await page.$eval('#sg-publish', (b) => b.disabled), true);
  await page.evaluate(() => view.previewPublication());
  await page.waitForFunction(() => !document.getElementById('sg-publish').disabled);
  assert.equal(await page.textContent('#sg-plan'), 'Create textures/479.png · 99 bytes · 4×3 · Reload.');
  await page.evaluate(async () => {
    replies.push(true);
    answer.CacheSpriteEditorAction = () => ({ path: 'textures/480.png', backup: 'none', reload: 'Reload.' });
    await view.publish();
  });
  assert.equal(await status(page), 'Published textures/480.png. Backup: none. Reload.');
  const publish = (await called(page, 'CacheSpriteEditorAction')).pop();
  assert.deepEqual(JSON.parse(publish[2]), { confirm: true, plan_token: 'plan-1' });
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('unsaved edits ask before another group opens, and nothing is asked when clean', async () => {
  const { page, pageErrors, context } = await fresh();
  await opened(page, '5_479_0');
  const r = await page.evaluate(async () => {
    const clean = await view.mayDiscardEdits();
    view.press(0, 0);
    view.release();
    replies.push(false);
    const kept = await view.open('4_1_0');
    replies.push(true);
    const moved = await view.open('4_1_0');
    return { clean, kept, moved, asked: dialogLog };
  });
  assert.equal(r.clean, true);
  assert.equal(r.kept, false);
  assert.equal(r.moved, true);
  assert.deepEqual(r.asked, [
    ['Unsaved sprite changes', 'Save or export your project to keep these changes. Continue without saving?'],
    ['Unsaved sprite changes', 'Save or export your project to keep these changes. Continue without saving?'],
  ]);
  await page.evaluate(() => { window.missing = ['CacheSpriteEditorAction']; return view.save(); });
  assert.equal(await status(page), 'This launcher needs the Sprite Editor update to save, import or publish.');
  assert.deepEqual(pageErrors, []);
  await context.close();
});
