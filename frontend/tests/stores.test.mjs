// The store editor in headless Chromium, against a recording stand-in for
// App fed the records the store methods return, and scripted dialogs.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { servedTestPage, shot } from './harness.mjs';

const BOOT = `
const frag = async (p) => {
  const t = document.createElement('template');
  t.innerHTML = await (await fetch(p)).text();
  return t.content;
};
document.body.append(await frag('/views/stores.html'));
document.querySelector('section.view').classList.add('active');
window.calls = [];
window.answer = {};
window.dialogLog = [];
window.replies = [];
window.timers = [];
window.backend = new Proxy({}, {
  get: (_, name) => (...args) => {
    window.calls.push([name, JSON.parse(JSON.stringify(args))]);
    const f = window.answer[name];
    if (!f) return Promise.reject(new Error(name + ' has no answer'));
    return Promise.resolve().then(() => f(...args));
  },
});
const dialogs = { confirm: (text) => { dialogLog.push(text); return replies.shift(); } };
const { StoresView } = await import('/js/views/stores/index.js');
window.rules = await import('/js/views/stores/rules.js');
window.makeView = (extra = {}) => new StoresView(document.querySelector('[data-view="stores"]'), backend,
  { dialogs, later: (fn) => { timers.push(fn); return () => {}; }, ...extra });
window.ready = true;
`;

const PAGE = `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/css/tokens.css"><link rel="stylesheet" href="/css/base.css">
<link rel="stylesheet" href="/css/components.css"><link rel="stylesheet" href="/css/editors.css"></head>
<body><script type="module" src="/test-boot.js"></script></body></html>`;

// Records as the store methods return them (the C++ record's key order).
const slot = (position, itemId, itemName, amount, sellPrice, buyPrice, floor = 0) => ({
  position, itemId, itemName, amount, currentAmount: amount, sellPrice, buyPrice, configuredSellFloor: floor,
  minimumAllowedSellPrice: floor, maximumAllowedBuyPrice: sellPrice,
});
const store = (id, name, items, revision = `rev-${id}-000000000001`) => ({
  id, name, npcId: 551, currency: 'COINS', canBuyFromPlayer: true, canSellToPlayer: true, restockIntervalSeconds: 30,
  revision, scope: 'live', items,
});
const entry = (s) => ({ id: s.id, name: s.name, npcId: s.npcId, currency: s.currency, canBuyFromPlayer: s.canBuyFromPlayer,
  canSellToPlayer: s.canSellToPlayer, restockIntervalSeconds: s.restockIntervalSeconds, itemCount: s.items.length,
  revision: s.revision });
const SWORDS = store(2, 'Varrock Swordshop', [slot(0, 1277, 'Bronze sword', 10, 26, 10, 13),
  slot(1, 1279, 'Iron sword', 6, 91, 40, 45), slot(2, 1281, 'Steel sword', 4, 325, 130, 162)]);
const GENERAL = store(1, 'General Store', [slot(0, 1293, 'Tinderbox', 5, 1, 0)]);

const openTestPage = servedTestPage(PAGE, BOOT);

// A page whose view has opened the list of the given stores and, when
// `open` is set, that store.
async function opened(stores, open) {
  const o = await openTestPage();
  await o.page.evaluate(async ({ stores, open }) => {
    window.stores = stores;
    answer.StoresList = () => ({ total: stores.length, page: 1, per: 50, scope: 'live',
      stores: stores.map((s) => s.entry) });
    answer.StoresGet = (id) => window.stores.find((s) => s.detail.id === id).detail;
    answer.StoresEnums = () => ({ currencies: ['COINS', 'TOKKUL'] });
    window.view = makeView();
    await view.open();
    if (open !== undefined) await view.openStore(open);
  }, { stores: stores.map((s) => ({ entry: entry(s), detail: s })), open });
  return o;
}

const called = (page, name) => page.evaluate((n) => calls.filter((c) => c[0] === n).map((c) => c[1]), name);
const text = (page, css) => page.textContent(css);

test('the number rules and the slot rule', async () => {
  const o = await openTestPage();
  const got = await o.page.evaluate(() => {
    const { applySlot, sellBackEntry, restockOf, clampNonNegative, pageCount } = rules;
    const old = { position: 1, itemId: 1279, itemName: 'Iron sword', amount: 6, currentAmount: 2, sellPrice: 91,
      buyPrice: 40, configuredSellFloor: 45, minimumAllowedSellPrice: 0, maximumAllowedBuyPrice: 60 };
    const apply = (o, e) => {
      const r = applySlot(o, 3, { itemId: '', name: '', amount: '', sellPrice: '', buyPrice: '', ...e });
      return r.error || r.slot;
    };
    return {
      sellBack: ['-5', '-', ' 12 ', 'a1b2', '--3'].map(sellBackEntry),
      restock: ['0', '9999', '', '45x'].map(restockOf),
      clamp: [-4, 1e12, 2.9, NaN].map(clampNonNegative),
      pages: [0, 50, 51, 101].map(pageCount),
      newFree: apply(null, { itemId: '995', sellPrice: '0', buyPrice: '-1' }),
      loneMinus: apply(null, { itemId: '995', sellPrice: '3', buyPrice: '-' }).buyPrice,
      backAbove: apply(null, { itemId: '995', sellPrice: '4', buyPrice: '5' }),
      noId: apply(null, { sellPrice: '4' }),
      underFloor: apply(old, { itemId: '1279', amount: '6', sellPrice: '44', buyPrice: '0' }),
      other: apply(old, { itemId: '1281', name: 'Steel sword', amount: '9', sellPrice: '1', buyPrice: '1' }),
      same: apply(old, { itemId: '1279', amount: '8', sellPrice: '45', buyPrice: '-1' }),
    };
  });
  assert.deepEqual(got.sellBack, ['-1', '-', '12', '12', '-1']);
  assert.deepEqual(got.restock, [1, 3600, 1, 45]);
  assert.deepEqual(got.clamp, [0, 2147483647, 2, 0]);
  assert.deepEqual(got.pages, [1, 1, 2, 3]);
  assert.deepEqual([got.newFree.position, got.newFree.sellPrice, got.newFree.buyPrice, got.newFree.currentAmount],
    [3, 0, -1, 0]);
  assert.equal(got.loneMinus, 0);
  assert.equal(got.backAbove, 'player sell-back price cannot exceed player purchase price');
  assert.equal(got.noId, 'item id required');
  assert.equal(got.underFloor, 'player purchase price must be at least 45');
  // Another item: its floor is gone and its live stock is the new target.
  assert.deepEqual([got.other.position, got.other.itemName, got.other.currentAmount, got.other.configuredSellFloor,
    got.other.maximumAllowedBuyPrice], [1, 'Steel sword', 9, 0, 1]);
  assert.deepEqual([got.same.currentAmount, got.same.configuredSellFloor, got.same.maximumAllowedBuyPrice,
    got.same.itemName], [2, 45, 60, 'Iron sword']);
  await o.context.close();
});

test('the list shows shops as text, pages by 50 and searches the trimmed text', async () => {
  const evil = '<img src=x onerror="window.owned=1">';
  const { page, pageErrors, context } = await opened([store(7, evil, [slot(0, 1, evil, 1, 1, 0)]), SWORDS], 7);
  assert.deepEqual(await called(page, 'StoresList'), [['', 1, 50]]);
  const got = await page.evaluate(() => ({
    name: document.querySelector('.store-row[data-id="7"] .store-row-name').textContent,
    meta: document.querySelector('.store-row[data-id="2"] .store-meta').textContent,
    title: document.querySelector('.store-title').textContent,
    slot: document.querySelector('.store-slot .store-slot-name').textContent,
    owned: window.owned === 1,
    pager: document.getElementById('stores-page').textContent,
    status: document.getElementById('stores-search-status').textContent,
    selected: [...document.querySelectorAll('.store-row.selected')].map((r) => r.dataset.id),
    prev: document.getElementById('stores-prev').disabled,
    next: document.getElementById('stores-next').disabled,
  }));
  assert.deepEqual(got, { name: evil, meta: 'COINS · NPC 551 · 3 items · sells · buys', title: evil, slot: evil,
    owned: false, pager: 'page 1/1 (2)', status: 'live', selected: ['7'], prev: true, next: true });

  await page.evaluate(() => {
    answer.StoresList = () => ({ total: 101, page: 1, per: 50, scope: 'live', stores: [] });
  });
  await page.fill('#stores-search', '  sword ');
  await page.evaluate(async () => {
    await timers.pop()();
  });
  await page.waitForFunction(() => document.getElementById('stores-list').textContent === 'No matches.');
  assert.deepEqual((await called(page, 'StoresList')).at(-1), ['sword', 1, 50]);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('stores-page').textContent,
    document.getElementById('stores-search-status').textContent, document.getElementById('stores-next').disabled]),
  ['page 1/3 (101)', '"sword"', false]);
  assert.deepEqual(pageErrors.filter((e) => !e.includes('item-icons')), []);
  await context.close();
});

test('slot edits: apply, refusals, renumbering after a removal, revert', async () => {
  const { page, context } = await opened([SWORDS], 2);
  const state = () => page.evaluate(() => ({
    changed: [...document.querySelectorAll('.store-slot[data-index]')].map((s) => s.classList.contains('changed')),
    names: [...document.querySelectorAll('.store-slot .store-slot-name')].map((s) => s.textContent),
    save: document.getElementById('stores-save').disabled,
    status: document.getElementById('stores-status').textContent,
  }));
  assert.deepEqual(await state(), { changed: [false, false, false],
    names: ['Bronze sword', 'Iron sword', 'Steel sword'], save: true, status: '' });

  // Applying a slot unchanged still counts as a change.
  await page.click('.store-slot[data-index="1"]');
  assert.equal(await text(page, '#stores-editor .section-title'), 'Edit slot #1');
  await page.click('#stores-slot-apply');
  assert.deepEqual(await state(), { changed: [false, true, false], names: ['Bronze sword', 'Iron sword', 'Steel sword'],
    save: false, status: '' });

  // Refusals keep the slot as it was: [field, typed, status].
  const refusals = [
    ['#stores-slot-sell', '44', 'player purchase price must be at least 45'],
    ['#stores-slot-buy', '92', 'player sell-back price cannot exceed player purchase price'],
    ['#stores-slot-item', '', 'item id required'],
  ];
  for (const [css, typed, status] of refusals) {
    await page.click('.store-slot[data-index="1"]');
    await page.fill(css, typed);
    await page.click('#stores-slot-apply');
    assert.equal((await state()).status, status, css);
    assert.deepEqual(await page.evaluate(() => [view.state.items[1].sellPrice, view.state.items[1].buyPrice]), [91, 40]);
  }
  // Sell-back typed with a minus becomes -1 and passes.
  await page.click('.store-slot[data-index="0"]');
  await page.fill('#stores-slot-buy', '-5');
  assert.equal(await page.inputValue('#stores-slot-buy'), '-1');
  await page.click('#stores-slot-apply');
  assert.equal(await page.evaluate(() => view.state.items[0].buyPrice), -1);

  // Removing the first of three renumbers the others, and both show as changed.
  await page.click('#stores-revert');
  await page.click('.store-slot[data-index="0"]');
  await page.click('#stores-slot-remove');
  assert.deepEqual(await page.evaluate(() => view.state.items.map((s) => [s.position, s.itemId])),
    [[0, 1279], [1, 1281]]);
  assert.deepEqual((await state()).changed, [true, true]);
  await page.click('#stores-revert');
  const reverted = await state();
  assert.deepEqual([reverted.changed, reverted.names, reverted.save], [[false, false, false],
    ['Bronze sword', 'Iron sword', 'Steel sword'], true]);
  await shot(page, 'stores-shop');
  await context.close();
});

test('the header reads back by its rules, and a dirty shop asks before another opens', async () => {
  const { page, context } = await opened([SWORDS, GENERAL], 2);
  const header = () => page.evaluate(() => ({ ...view.state.header }));
  for (const [css, typed, key, value] of [
    ['#stores-restock', '0', 'restockIntervalSeconds', 1],
    ['#stores-restock', '9999', 'restockIntervalSeconds', 3600],
    ['#stores-restock', '', 'restockIntervalSeconds', 1],
    ['#stores-npc', '', 'npcId', 0],
    ['#stores-npc', '12a', 'npcId', 12],
    ['#stores-name', '  Swords  ', 'name', 'Swords'],
  ]) {
    await page.fill(css, typed);
    assert.equal((await header())[key], value, `${css} "${typed}"`);
  }
  await page.uncheck('#stores-sells');
  assert.deepEqual(await header(), { name: 'Swords', npcId: 12, currency: 'COINS', canBuyFromPlayer: true,
    canSellToPlayer: false, restockIntervalSeconds: 1 });
  assert.equal(await page.isDisabled('#stores-save'), false);

  const openOther = (reply) => page.evaluate(async (r) => {
    replies.push(r);
    const answered = await view.openStore(1);
    return { answered, asked: dialogLog.at(-1), id: view.state.selectedId, name: view.state.header.name };
  }, reply);
  assert.deepEqual(await openOther(false), { answered: false, asked: 'Discard unsaved live-shop changes?', id: 2,
    name: 'Swords' });
  assert.deepEqual(await called(page, 'StoresGet'), [[2]]);
  assert.deepEqual(await openOther(true), { answered: true, asked: 'Discard unsaved live-shop changes?', id: 1,
    name: 'General Store' });
  assert.deepEqual(await called(page, 'StoresEnums'), [[]]);
  await context.close();
});

test('a save sends the whole shop with its revision; a stale revision shows the reload advice', async () => {
  const { page, context } = await opened([SWORDS], 2);
  await page.click('.store-slot[data-index="0"]');
  await page.click('#stores-slot-remove');
  const outcomes = [
    [{ reject: 'shop_revision_changed: the shop was saved elsewhere' }, STALE()],
    [{ reject: 'HTTP 500' }, 'Save failed: HTTP 500'],
  ];
  for (const [answer, status] of outcomes) {
    const got = await page.evaluate(async (a) => {
      answer.StoresSave = () => Promise.reject(new Error(a.reject));
      replies.push(true);
      await view.save();
      return { status: document.getElementById('stores-status').textContent,
        save: document.getElementById('stores-save').disabled, items: view.state.items.length };
    }, answer);
    assert.deepEqual(got, { status, save: false, items: 2 });
  }
  const fresh = store(2, 'Varrock Swordshop', [slot(0, 1279, 'Iron sword', 6, 91, 40, 45),
    slot(1, 1281, 'Steel sword', 4, 325, 130, 162)], 'rev-2-000000000002');
  await page.evaluate(async (f) => {
    answer.StoresSave = () => ({ id: 2, status: 'applied', changeId: 12, previousRevision: 'rev-2-000000000001',
      newRevision: f.revision, liveMessage: '', fresh: f });
    replies.push(true);
    await view.save();
  }, fresh);
  const sent = (await called(page, 'StoresSave')).at(-1);
  assert.deepEqual(sent, [2, { expectedRevision: 'rev-2-000000000001', name: 'Varrock Swordshop', npcId: 551,
    currency: 'COINS', canBuyFromPlayer: true, canSellToPlayer: true, restockIntervalSeconds: 30,
    items: [{ position: 0, itemId: 1279, amount: 6, buyPrice: 40, sellPrice: 91 },
      { position: 1, itemId: 1281, amount: 4, buyPrice: 130, sellPrice: 325 }] }]);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('stores-status').textContent,
    document.getElementById('stores-save').disabled, dialogLog.at(-1), view.state.detail.revision,
    [...document.querySelectorAll('.store-slot.changed')].length]),
  ['Applied to the live gameserver.', true, 'Apply these changes to live shop #2?', 'rev-2-000000000002', 0]);
  assert.equal((await called(page, 'StoresList')).length, 2);

  // An empty name is refused before anything is asked.
  await page.fill('#stores-name', '   ');
  const before = (await called(page, 'StoresSave')).length;
  await page.evaluate(() => view.save());
  assert.equal(await text(page, '#stores-status'), 'A shop name is required.');
  assert.equal((await called(page, 'StoresSave')).length, before);
  await context.close();
});

test('a slow, older item-name answer never shows over a newer one', async () => {
  const { page, context } = await opened([SWORDS], 2);
  await page.evaluate(() => {
    window.pending = {};
    answer.StoresItemDefinition = (id) => new Promise((resolve) => { pending[id] = resolve; });
  });
  await page.click('#stores-add');
  await page.fill('#stores-slot-item', '12');
  await page.fill('#stores-slot-item', '1-3x');
  await page.waitForFunction(() => pending[12] && pending[13]);
  assert.equal(await page.inputValue('#stores-slot-item'), '13');
  await page.evaluate(async () => {
    pending[13]({ id: 13, name: 'Thirteen', price: 1, scope: 'live' });
    await new Promise((r) => setTimeout(r, 20));
    pending[12]({ id: 12, name: 'Twelve', price: 1, scope: 'live' });
    await new Promise((r) => setTimeout(r, 20));
  });
  assert.equal(await text(page, '#stores-slot-name'), 'Thirteen');
  await page.fill('#stores-slot-item', '');
  assert.equal(await text(page, '#stores-slot-name'), '');
  assert.deepEqual(await called(page, 'StoresItemDefinition'), [[12], [13]]);
  await context.close();
});

function STALE() {
  return 'Live shop configuration changed first. Reload, review, and save again.';
}
