// The placement editor in headless Chromium on its demonstration backend,
// with every call recorded: gestures on the map (a short drag is a click,
// Escape restores the working copy), what the canvas draws where, the
// queue's verification and the publish permission.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { servedTestPage, shot } from './harness.mjs';

const BOOT = `
const frag = async (p) => {
  const t = document.createElement('template');
  t.innerHTML = await (await fetch(p)).text();
  return t.content;
};
for (const sheet of ['tokens', 'base', 'layout', 'components', 'map']) {
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = '/css/' + sheet + '.css';
  document.head.append(link);
}
document.body.append(await frag('/views/npc-placement.html'));
document.querySelector('section.view').classList.add('active');
const { createPlacementDemoBackend } = await import('/js/views/npc-placement/demo-backend.js');
const { PlacementEditor } = await import('/js/views/npc-placement/npc-placement.js');
const demo = createPlacementDemoBackend();
window.calls = [];
window.hold = {};
const backend = new Proxy(demo, {
  get: (target, name) => (...args) => {
    window.calls.push([name, args]);
    const held = window.hold[name];
    if (held) return held(() => target[name](...args), args);
    return target[name](...args);
  },
});
window.replies = [];
window.dialogs = [];
const params = new URLSearchParams(location.search);
const options = { confirm: (t) => { dialogs.push(t); return replies.length ? replies.shift() : true; } };
if (params.get('perms') !== 'frame') options.hasPermission = (p) => (window.perms || []).includes(p);
window.editor = new PlacementEditor(document.querySelector('section.view'), backend, options);
await editor.open();
window.ready = true;
`;

const PAGE = `<!doctype html><html><head><meta charset="utf-8">
<style>section.view { display: block; } body { margin: 0; }</style></head>
<body><script type="module" src="/test-boot.js"></script></body></html>`;

const open = servedTestPage(PAGE, BOOT);

async function fresh(query = '') {
  const opened = await open(query);
  await opened.page.setViewportSize({ width: 1400, height: 1000 });
  await opened.page.waitForFunction(() => editor.s.working !== null);
  return opened;
}

const called = (page, name) => page.evaluate((n) => calls.filter((c) => c[0] === n).map((c) => c[1]), name);
const idle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 80))));

// Where a world tile is on the page, in CSS pixels.
async function pageAt(page, x, y) {
  return page.evaluate(([wx, wy]) => {
    const box = editor.canvas.getBoundingClientRect();
    const at = editor.toScreen(wx, wy);
    return { x: box.left + at.x, y: box.top + at.y };
  }, [x, y]);
}

test('the list, the cards and the dots drawn where their tiles are', async () => {
  const { page, pageErrors, context } = await fresh();
  const rows = await page.locator('#npList .np-row').count();
  assert.equal(rows, 72);
  assert.equal(await page.locator('#npCount').textContent(), '72 results');
  assert.match(await page.locator('#npLive').textContent(), /^Live MySQL 3f1c9a7e3f…$/);
  const cards = await page.locator('#npStats .np-stat span').allTextContents();
  assert.deepEqual(cards.slice(1, 3), ['negative walk type', 'walk types 0–2']);
  assert.equal(cards[4], 'review queue');
  // The first row is selected and its diagnostics are shown.
  const key = await page.evaluate(() => editor.s.selectedKey);
  assert.equal(key, 'primary/1');
  assert.equal(await page.locator('.np-insp-head .pill').textContent(), 'staged');
  assert.equal(await page.locator('#npStage').textContent(), 'Replace staged draft');

  // A dot that is not the selection, away from the others: its fill at its pixel.
  await page.evaluate(() => { editor.q('npTerrain').checked = false; editor.q('npGrid').checked = false; editor.redraw(); });
  await idle(page);
  const probe = await page.evaluate(() => {
    const s = editor.s;
    const lonely = s.mapPoints.find((p) => p.key !== s.selectedKey && p.source === 'supplemental'
      && s.mapPoints.every((q) => q === p || Math.hypot(q.x - p.x, q.y - p.y) * s.map.scale > 12)
      && Math.hypot(p.x - s.working.x, p.y - s.working.y) * s.map.scale > 20);
    const at = editor.toScreen(lonely.x, lonely.y);
    const ctx = editor.canvas.getContext('2d');
    const r = editor.size.ratio;
    const px = (dx) => [...ctx.getImageData(Math.floor((at.x + dx) * r), Math.floor(at.y * r), 1, 1).data];
    return { centre: px(0), beside: px(6) };
  });
  assert.deepEqual(probe.centre.slice(0, 3), [0x4b, 0xbd, 0xd4], `dot fill ${probe.centre}`);
  assert.ok(probe.beside[0] < 0x20 && probe.beside[2] < 0x20, `background beside the dot ${probe.beside}`);
  await shot(page, 'npc-placement');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('the terrain tiles are drawn beneath the map', async () => {
  const { page, context } = await fresh();
  await page.evaluate(() => { editor.q('npGrid').checked = false; editor.centreOn(3200, 3200); });
  await page.waitForFunction(() => editor.q('npTerrainStatus').textContent.startsWith('Live map · plane 0'));
  const tiles = await called(page, 'NpcPlacementUnderlayTile');
  assert.ok(tiles.length > 0);
  assert.ok(tiles.every(([, plane]) => plane === 0));
  // A tile's colour shows where no dot is: the top-left corner of the canvas.
  const corner = await page.evaluate(() => [...editor.canvas.getContext('2d').getImageData(2, 2, 1, 1).data]);
  assert.ok(corner[1] > 80, `terrain green at the corner ${corner}`);
  await context.close();
});

test('a drag of 3 pixels is a click; a longer one moves the working copy', async () => {
  const { page, context } = await fresh();
  await page.evaluate(() => editor.centreOn(editor.s.working.x, editor.s.working.y));
  await idle(page);
  const before = await page.evaluate(() => ({ ...editor.s.working }));
  const at = await pageAt(page, before.x, before.y);
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await page.mouse.move(at.x + 3, at.y);
  await page.mouse.up();
  await idle(page);
  let now = await page.evaluate(() => ({ ...editor.s.working }));
  assert.deepEqual([now.x, now.y], [before.x, before.y]);

  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await page.mouse.move(at.x + 10, at.y, { steps: 2 });
  await page.mouse.move(at.x + 30, at.y - 15, { steps: 3 });
  await page.mouse.up();
  await idle(page);
  now = await page.evaluate(() => ({ ...editor.s.working, field: editor.q('npField-x').value, line: editor.q('npMovePreview').textContent }));
  const scale = await page.evaluate(() => editor.s.map.scale);
  assert.equal(now.x, before.x + Math.round(30 / scale));
  assert.equal(now.y, before.y + Math.round(15 / scale));
  assert.equal(now.field, String(now.x));
  assert.match(now.line, /→ Proposed/);
  await context.close();
});

test('Escape during a drag puts the working copy and its bounds back', async () => {
  const { page, context } = await fresh();
  // A placement with roaming bounds.
  const key = await page.evaluate(async () => {
    const found = editor.s.items.find((i) => i.bounds_enabled && i.source === 'primary' && i.plane === 0
      && i.draft_status === 'clean');
    await editor.select(found.key);
    editor.centreOn(editor.s.working.x, editor.s.working.y);
    return found.key;
  });
  await idle(page);
  const before = await page.evaluate(() => ({ ...editor.s.working }));
  assert.equal(before.bounds_enabled, true, key);
  const at = await pageAt(page, before.x, before.y);
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await page.mouse.move(at.x + 40, at.y + 20, { steps: 4 });
  const dragged = await page.evaluate(() => ({ ...editor.s.working }));
  assert.notEqual(dragged.x, before.x);
  assert.equal(dragged.min_x - before.min_x, dragged.x - before.x, 'the bounds move with the spawn');
  await page.keyboard.press('Escape');
  await page.mouse.up();
  await idle(page);
  const restored = await page.evaluate(() => ({ ...editor.s.working, field: editor.q('npField-min_x').value }));
  assert.deepEqual({ ...restored, field: undefined }, { ...before, field: undefined });
  assert.equal(restored.field, String(before.min_x));
  await context.close();
});

test('verifying nothing asks nothing; the deploy permission gates publishing', async () => {
  const { page, context } = await fresh();
  await page.click('#npQueueToggle');
  await page.waitForSelector('#npQueueList .np-queue-row');
  await page.click('#npVerify');
  assert.equal(await page.locator('#npQueueStatus').textContent(), 'Select at least one staged draft.');
  assert.deepEqual(await called(page, 'NpcPlacementPreview'), []);

  await page.click('#npSelectValid');
  await page.click('#npVerify');
  await page.waitForSelector('#npPlan:not(.hide)');
  assert.equal(await page.locator('#npQueueStatus').textContent(),
    'Verified plan ready. Review reload impact before publishing.');
  assert.equal(await page.locator('#npPlan .np-gate').count(), 5);
  assert.equal(await page.locator('#npPublish').textContent(), 'Requires cache deploy permission');
  assert.equal(await page.locator('#npPublish').isDisabled(), true);
  assert.equal(await page.locator('#npPublishAck').isDisabled(), true);

  await page.evaluate(() => { window.perms = ['game.cache-deploy']; });
  await page.click('#npVerify');
  await page.waitForFunction(() => editor.q('npPublish').textContent === 'Publish & reload live NPCs');
  assert.equal(await page.locator('#npPublish').isDisabled(), true);
  await page.check('#npPublishAck');
  assert.equal(await page.locator('#npPublish').isDisabled(), false);
  await page.click('#npPublish');
  await page.waitForFunction(() => editor.q('npQueueStatus').textContent.startsWith('Applied revision'));
  assert.match(await page.locator('#npQueueStatus').textContent(),
    /^Applied revision \w{10}…\. Recovery demo-backup-\d+; 72 static spawns reloaded\.$/);
  assert.equal(await page.locator('#npStatus').getAttribute('data-kind'), 'success');
  assert.match((await page.evaluate(() => dialogs.at(-1))), /^Apply 1 verified placement operation\(s\) now\?\n\n/);
  const [[token, confirm]] = await called(page, 'NpcPlacementPublish');
  assert.match(token, /^demo-plan-/);
  assert.equal(confirm, true);
  await context.close();
});

test('without the frame\'s permission test the permission is not granted', async () => {
  const { page, context } = await fresh('?perms=frame');
  await page.click('#npQueueToggle');
  await page.waitForSelector('#npQueueList .np-queue-row');
  await page.click('#npSelectValid');
  await page.click('#npVerify');
  await page.waitForSelector('#npPlan:not(.hide)');
  assert.equal(await page.locator('#npPublish').textContent(), 'Requires cache deploy permission');
  await page.evaluate(() => { window.morviUserHasPermission = (p) => p === 'game.cache-deploy'; });
  await page.click('#npVerify');
  await page.waitForFunction(() => editor.q('npPublish').textContent === 'Publish & reload live NPCs');
  await context.close();
});

test('an old list reply that comes after a newer one changes nothing', async () => {
  const { page, context } = await fresh();
  await page.evaluate(() => {
    window.hold.NpcPlacementList = (run, args) => (args[0] === 'slow'
      ? new Promise((resolve) => { window.releaseSlow = () => resolve(run()); })
      : run());
  });
  await page.fill('#npSearch', 'slow');
  await page.waitForFunction(() => typeof window.releaseSlow === 'function');
  await page.fill('#npSearch', 'Banker');
  await page.waitForFunction(() => editor.q('npCount').textContent !== '72 results'
    && !editor.q('npList').textContent.includes('Loading'));
  const banker = await page.locator('#npCount').textContent();
  await page.evaluate(() => window.releaseSlow());
  await idle(page);
  assert.equal(await page.locator('#npCount').textContent(), banker);
  assert.ok((await page.locator('#npList .np-row-name').allTextContents()).every((n) => n === 'Banker'));
  await context.close();
});
