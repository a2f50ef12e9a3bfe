// The interface editor in headless Chromium, against a recording stand-in
// for App that answers what the interface methods return ({id, json, def}
// for a definition), with scripted dialogs and a hand-run debounce.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { servedTestPage, shot } from './harness.mjs';

const BOOT = `
const t = document.createElement('template');
t.innerHTML = await (await fetch('/views/interface.html')).text();
document.body.append(t.content);
document.querySelector('[data-view="interface"]').classList.add('active');
window.calls = [];
window.answer = {};
window.replies = [];
window.asked = [];
window.timers = [];
window.defs = {};
const backend = new Proxy({}, {
  has: (_, name) => name in window.answer,
  get: (_, name) => {
    if (!(name in window.answer)) return undefined;
    return (...args) => {
      window.calls.push([name, JSON.parse(JSON.stringify(args))]);
      return Promise.resolve().then(() => window.answer[name](...args));
    };
  },
});
answer.CacheListInterfaces = () => ({ total: 3, page: 1, per: 200, items: [
  { id: 3000, parent: 3000, type: 0, label: 'Bank', width: 512, height: 334, has_children: true },
  { id: 3001, parent: 3000, type: 4, label: '<img src=x onerror="window.owned=1">', width: 200, height: 20, has_children: false },
  { id: 3100, parent: 3100, type: 4, label: 'Welcome', width: 120, height: 16, has_children: false }] });
answer.CacheGetInterface = (id) => {
  if (!defs[id]) return Promise.reject(new Error('No interface #' + id + '.'));
  return { id, json: JSON.stringify(defs[id], null, 2), def: JSON.parse(JSON.stringify(defs[id])) };
};
answer.CacheSaveInterface = (id, text) => ({ id, size: text.length, sha256: 'abcdef0123456789'.repeat(4), fields: JSON.parse(text) });
const dialogs = { confirm: (text) => { asked.push(text); return replies.length ? replies.shift() : true; } };
const visual = await import('/js/views/interface/interface-visual.js');
const { InterfaceView } = await import('/js/views/interface/index.js');
window.visual = visual;
window.makeView = () => new InterfaceView(document.querySelector('[data-view="interface"]'), backend, {
  dialogs, later: (fn, ms) => { timers.push([fn, ms]); return timers.length; }, cancel: () => {},
});
window.ready = true;
`;

const PAGE = `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/css/tokens.css"><link rel="stylesheet" href="/css/base.css">
<link rel="stylesheet" href="/css/components.css"><link rel="stylesheet" href="/css/interface.css"></head>
<body><script type="module" src="/test-boot.js"></script></body></html>`;

// A bank screen as the interface desk stores it.
const DEFS = {
  3000: { interfaceId: 3000, parentId: 3000, type: 0, width: 512, height: 334, children: [3001, 3002, 3003, 3005, 3006],
    childX: [16, 8, 20, 300, 300], childY: [10, 36, 60, 20, 60], keepMe: { nested: [1, 2] } },
  3001: { interfaceId: 3001, parentId: 3000, type: 4, width: 200, height: 30, fontIndex: 2, textColor: 0,
    disabledMessage: 'The Bank\\n<b>of</b> Morvi', opacity: 128 },
  3002: { interfaceId: 3002, parentId: 3000, type: 3, width: 100, height: 50, disabledColor: 0x3e3529, isFilled: true,
    opacity: 255 },
  3003: { interfaceId: 3003, parentId: 3000, type: 2, width: 4, height: 7, invSpritePadX: 10, invSpritePadY: 4,
    inv2Sprites: [{ present: true, name: '#77', x: 0, y: 0 }] },
  3005: { interfaceId: 3005, parentId: 3000, type: 5, width: 32, height: 32, spriteDisabledName: 'bankicon,0' },
  3006: { interfaceId: 3006, parentId: 3000, type: 6, width: 50, height: 50, mediaType: 1, mediaID: 55 },
  3100: { interfaceId: 3100, parentId: 3100, type: 4, width: 120, height: 16, disabledMessage: 'Welcome' },
};

const openTestPage = servedTestPage(PAGE, BOOT);

async function fresh() {
  const opened = await openTestPage();
  await opened.page.evaluate(async (d) => {
    Object.assign(window.defs, d);
    window.view = makeView();
    await view.start();
  }, DEFS);
  return opened;
}

const calls = (page, name) => page.evaluate((n) => window.calls.filter((c) => c[0] === n).map((c) => c[1]), name);
const textOf = (page, css) => page.$eval(css, (n) => n.textContent);
const mounted = (page) => page.waitForFunction(() => document.querySelectorAll('.iv-viewport .iv-widget').length >= 6);

test('the stage draws the widgets by their numbers, and backend text as text', async () => {
  const { page, pageErrors, context } = await fresh();
  assert.deepEqual(await calls(page, 'CacheListInterfaces'), [['', '', '', false, 1, 200]]);
  assert.equal(await textOf(page, '#if-page'), 'page 1/1 (3)');
  assert.equal(await page.$$eval('#if-list img', (i) => i.length), 0);
  assert.deepEqual(await page.$$eval('.if-row', (rows) => rows.map((r) => !!r.querySelector('.if-badge'))),
    [true, false, true]);
  // The search and parent fields share one wait, then load page 1.
  await page.fill('#if-search', ' bank ');
  await page.fill('#if-parent', '3000');
  assert.deepEqual(await page.evaluate(() => timers.map((t) => t[1])), [250, 250]);
  await page.evaluate(async () => {
    timers.at(-1)[0]();
    await new Promise((r) => setTimeout(r, 0));
  });
  assert.deepEqual((await calls(page, 'CacheListInterfaces')).at(-1), ['bank', '3000', '', false, 1, 200]);
  assert.equal(await textOf(page, '#if-search-status'), '“bank”, parent=3000');
  await page.click('.if-row[data-id="3000"]');
  await mounted(page);
  const box = (id) => page.$eval(`.iv-widget[data-id="${id}"]`, (n) => {
    const s = getComputedStyle(n);
    return { w: n.offsetWidth, h: n.offsetHeight, left: n.offsetLeft, top: n.offsetTop, opacity: n.dataset.opacity,
      css: s.opacity, bg: s.backgroundColor };
  });
  // The root sits in the middle of the screen region (512 × 334).
  const root = await box(3000);
  assert.deepEqual([root.w, root.h, root.left, root.top, root.opacity], [512, 334, 0, 0, '1']);
  assert.equal((await box(3001)).opacity, '0.500');
  assert.equal((await box(3001)).css, '0.5');
  assert.equal((await box(3002)).opacity, '0.004');
  assert.equal((await box(3002)).bg, 'rgb(62, 53, 41)');
  const inv = await box(3003);
  assert.deepEqual([inv.w, inv.h, inv.left, inv.top], [168, 252, 20, 60]);
  assert.equal(await textOf(page, '.iv-widget[data-id="3003"] .iv-slot'), 'noncanonical #77');

  const lines = await page.$$eval('.iv-widget[data-id="3001"] .iv-line', (ls) => ls.map((l) => {
    const s = getComputedStyle(l);
    return [l.textContent, l.offsetTop, s.fontSize, s.fontWeight, s.color];
  }));
  assert.deepEqual(lines, [['The Bank', 0, '12px', '700', 'rgb(255, 235, 59)'],
    ['<b>of</b> Morvi', 12, '12px', '700', 'rgb(255, 235, 59)']]);
  assert.equal(await page.$$eval('.iv-viewport b', (b) => b.length), 0);

  // Sprites and models come from pieces this build may not have yet: they
  // say so in place.
  assert.match(await page.$eval('.iv-widget[data-id="3005"]', (n) => n.title),
    /^HARN sprite reference "bankicon,0" could not be previewed: .+\.$/);
  assert.equal(await textOf(page, '.iv-widget[data-id="3006"] .iv-model-label'), '▲ model #55');
  assert.equal(await page.evaluate(() => visual.escapeHTML(`<a href="x">&'</a>`)),
    '&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;');
  assert.equal(await page.evaluate(() => window.owned), undefined);
  await shot(page, 'interface-visual');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('edits are saved in a batch, a failed one stays dirty, and a remount asks first', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.click('.if-row[data-id="3000"]');
  await mounted(page);
  const edit = async (id, key, value) => {
    await page.click(`.iv-tree-row[data-id="${id}"]`);
    await page.waitForSelector(`.iv-tree-row.selected[data-id="${id}"]`);
    await page.fill(`.iv-props [data-key="${key}"]`, value);
  };
  await edit(3001, 'width', '150');
  await edit(3002, 'height', '70');
  assert.equal(await textOf(page, '.iv-save'), 'Save 2 dirty');
  assert.equal((await page.$eval('.iv-widget[data-id="3002"]', (n) => n.offsetHeight)), 70);
  assert.equal(await page.$$eval('.iv-tree-row.dirty', (r) => r.map((x) => x.dataset.id)).then((x) => x.join()),
    '3001,3002');

  await page.evaluate(() => {
    const save = answer.CacheSaveInterface;
    answer.CacheSaveInterface = (id, text) => (id === 3002 ? Promise.reject(new Error('down')) : save(id, text));
  });
  await page.click('.iv-save');
  await page.waitForFunction(() => document.querySelector('.iv-status').textContent.startsWith('saved'));
  assert.equal(await textOf(page, '.iv-status'), 'saved 1, failed 1');
  const saves = await calls(page, 'CacheSaveInterface');
  assert.deepEqual(saves.map((s) => s[0]), [3001, 3002]);
  assert.equal(JSON.parse(saves[0][1]).width, 150);
  assert.equal(saves[0][1], JSON.stringify({ ...DEFS[3001], width: 150 }, null, 2));
  assert.equal(await textOf(page, '.iv-save'), 'Save 1 dirty');

  // Opening another interface with an edit unsaved asks; "no" keeps the
  // editor and its edit.
  await page.evaluate(() => replies.push(false));
  await page.click('.if-row[data-id="3100"]');
  assert.equal((await page.evaluate(() => asked)).length, 1);
  assert.match((await page.evaluate(() => asked))[0], /not saved/);
  assert.equal(await page.$eval('.if-row[data-id="3000"]', (r) => r.classList.contains('selected')), true);
  assert.equal(await textOf(page, '.iv-save'), 'Save 1 dirty');
  // "Yes" drops the edit and opens the other one.
  await page.evaluate(() => replies.push(true));
  await page.click('.if-row[data-id="3100"]');
  await page.waitForSelector('.iv-widget[data-id="3100"]');
  assert.equal((await page.evaluate(() => asked)).length, 2);
  assert.equal(await textOf(page, '.iv-save'), 'Save dirty');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('children load at most six at once and each id once', async () => {
  const { page, pageErrors, context } = await fresh();
  const { most, drawn } = await page.evaluate(async () => {
    const kids = Array.from({ length: 14 }, (_, i) => 4001 + i);
    defs[4000] = { interfaceId: 4000, parentId: 4000, type: 0, width: 300, height: 200, children: [...kids, 4001],
      childX: kids.map(() => 0), childY: kids.map(() => 0) };
    for (const id of kids) defs[id] = { interfaceId: id, parentId: 4000, type: 3, width: 10, height: 10 };
    let inFlight = 0;
    let most = 0;
    const get = answer.CacheGetInterface;
    answer.CacheGetInterface = async (id) => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      await new Promise((r) => setTimeout(r, 20));
      inFlight -= 1;
      return get(id);
    };
    const host = document.createElement('div');
    document.body.append(host);
    await visual.mountStage(host, 4000, new Proxy({}, {
      has: (_, n) => n in answer,
      get: (_, n) => (...a) => { calls.push([n, a]); return answer[n](...a); },
    }));
    await new Promise((r) => setTimeout(r, 400));
    return { most, drawn: host.querySelectorAll('.iv-viewport .iv-widget').length };
  });
  assert.equal(most, 6);
  // The root and its 15 children (one of them listed twice).
  assert.equal(drawn, 16);
  // 14 children and the root: 15 reads, each id once.
  const ids = (await calls(page, 'CacheGetInterface')).map((c) => c[0]).filter((id) => id >= 4000);
  assert.equal(ids.length, 15);
  assert.equal(new Set(ids).size, 15);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('the JSON view never sends invalid JSON and saves the text as typed', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.click('.if-row[data-id="3000"]');
  await mounted(page);
  await page.click('.if-modebar >> text=JSON');
  await page.waitForSelector('.if-fields');
  const table = await page.$$eval('.if-fields tr', (rows) => rows.map((r) => r.textContent));
  assert.deepEqual(table, ['parentId3000', 'width512', 'height334']);
  await page.click('text=Edit JSON');
  await page.fill('.if-raw-edit', '{"interfaceId": 3000,');
  await page.click('.if-detail >> text=Save');
  assert.match(await textOf(page, '.if-save-status'), /^Invalid JSON: /);
  assert.deepEqual(await calls(page, 'CacheSaveInterface'), []);
  assert.equal(await page.$eval('.if-raw-edit', (t) => t.value), '{"interfaceId": 3000,');

  const typed = ' {"interfaceId": 3000, "type": 0, "textColor": 4294967295}\n';
  await page.fill('.if-raw-edit', typed);
  await page.click('.if-detail >> text=Save');
  await page.waitForSelector('.if-save-status-line');
  assert.deepEqual(await calls(page, 'CacheSaveInterface'), [[3000, typed]]);
  assert.equal(await textOf(page, '.if-save-status-line'), `Saved (${typed.length} bytes, sha abcdef01…)`);
  assert.deepEqual(await page.$$eval('.if-fields tr', (rows) => rows.map((r) => r.textContent)),
    ['textColor#ffffffff']);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('a label deploy whose edits are live says so and publishes nothing', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(() => {
    answer.CacheDeployPreview = () => ({ ok: true, safe_to_publish: true, pending_edits: null, plan_token: 'p',
      gates: { base_round_trip: true, known_bootstrap: true, candidate_text_only: true, candidate_round_trip: true,
        manifest_matches_live: false } });
    answer.CacheDeployPublishPlan = () => ({ published: true });
  });
  await page.click('.if-row[data-id="3001"]');
  await page.click('#if-deploy');
  await page.waitForFunction(() => document.querySelector('#if-deploy-status').textContent.endsWith('✓'));
  assert.equal(await textOf(page, '#if-deploy-status'), '#3001 label already live ✓');
  assert.deepEqual(await calls(page, 'CacheDeployPreview'), [['interface', [3001]]]);
  assert.deepEqual(await calls(page, 'CacheDeployPublishPlan'), []);

  // With edits pending the question names the gates; the plan goes with
  // its token once confirmed.
  await page.evaluate(() => {
    const base = answer.CacheDeployPreview();
    answer.CacheDeployPreview = () => ({ ...base, pending_edits: 1, live_archive_sha256: '0123456789abcdef0123',
      planned_archive_sha256: 'fedcba9876543210fedc' });
  });
  await page.click('#if-deploy');
  await page.waitForFunction(() => document.querySelector('#if-deploy-status').textContent.startsWith('Published'));
  const question = (await page.evaluate(() => asked)).at(-1);
  assert.match(question, /^Deploy interface #3001 label text to Morvi archive 22\?\n\nGates: base ✓ · current ✓ · text-only ✓ · round-trip ✓ · manifest ✗\nArchive: 0123456789abcdef → fedcba9876543210\n\n/);
  assert.deepEqual(await calls(page, 'CacheDeployPublishPlan'), [['interface', [3001], 'p']]);
  assert.deepEqual(pageErrors, []);
  await context.close();
});
