// The item and NPC balance editors in headless Chromium, against a recording
// stand-in for App fed the records the bound methods return, and scripted
// dialogs.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { servedTestPage, shot } from './harness.mjs';

const BOOT = `
const frag = async (p) => {
  const t = document.createElement('template');
  t.innerHTML = await (await fetch(p)).text();
  return t.content;
};
document.body.append(await frag('/views/item.html'), await frag('/views/npc.html'));
for (const s of document.querySelectorAll('section.view')) s.classList.add('active');
window.calls = [];
window.answer = {};
window.dialogLog = [];
window.replies = [];
window.timers = [];
const backend = new Proxy({}, {
  get: (_, name) => (...args) => {
    window.calls.push([name, JSON.parse(JSON.stringify(args))]);
    const f = window.answer[name];
    if (!f) return Promise.reject(new Error(name + ' has no answer'));
    return Promise.resolve().then(() => f(...args));
  },
});
const dialogs = { confirm: (text) => { dialogLog.push(text); return replies.shift(); } };
const options = { dialogs, later: (fn) => { timers.push(fn); return () => { timers = timers.filter((t) => t !== fn); }; } };
const { BalanceEditor } = await import('/js/balance/editor.js');
const { ITEM_CONFIG } = await import('/js/views/item/index.js');
const { NpcEditor } = await import('/js/views/npc/index.js');
window.makeItem = (extra = {}) => new BalanceEditor(document.querySelector('[data-view="item"]'), backend, ITEM_CONFIG,
  { ...options, ...extra });
window.makeNpc = () => new NpcEditor(document.querySelector('[data-view="npc"]'), backend, options);
// A stand-in for the view's life: keeps its leave guards.
window.life = { guards: [], beforeLeave(fn) { this.guards.push(fn); }, on() {} };
window.ready = true;
`;

const PAGE = `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/css/tokens.css"><link rel="stylesheet" href="/css/base.css">
<link rel="stylesheet" href="/css/components.css"><link rel="stylesheet" href="/css/editors.css"></head>
<body><script type="module" src="/test-boot.js"></script></body></html>`;

// The records as the bound methods return them.
const entry = (id, name, status = 'clean') => ({ id, name, status, ...(status === 'clean' ? {} : { draftRevision: `d${id}` }) });
const list = (kind, items, total = items.length) => ({
  schema: 'morvi.definitions.v1', scope: 'authoritative', kind, total, page: 1, per: 200, items,
  sourceRevision: '0123456789abcdef0123',
});
const detail = (kind, id, definition, { status = 'clean', draft = null } = {}) => ({
  schema: 'morvi.definitions.v1', scope: 'authoritative', kind, id, status, revision: `rev-${id}-${status}`,
  liveRecordRevision: 'aaaabbbbccccdddd', sourceRevision: '0123456789abcdef0123', definition,
  liveDefinition: definition, changedFields: draft ? draft.changedFields : [], draft,
  sourceFiles: [{ path: 'data/cfg/item_new.cfg', sha256: 'ffffeeeeddddccccbbbb', bytes: 10 }],
  publicationEffect: 'Publishing rewrites the CFG files and restarts the game service while no player is online.',
});
const draft = (kind, id, fields) => ({ kind, id, revision: `d${id}`, baseRecordRevision: 'aaaabbbbccccdddd',
  changedFields: fields, actorId: 7, actorName: 'Staff', savedAt: '2026-12-31T10:00:00Z' });
const gate = (name, passed, d) => ({ name, passed, detail: d });
const preview = (kind, ids, { safe = true, token = 'plan-1', gates } = {}) => ({
  schema: 'morvi.definitions.v1', scope: 'authoritative', kind, ids, safeToPublish: safe,
  ...(token ? { planToken: token, expiresAt: '2026-12-31T11:00:00Z' } : {}),
  sourceRevision: '0123456789abcdef0123', sourceFiles: {}, candidateFiles: {},
  changes: ids.map((id) => ({ id, name: `N${id}`, changedFields: ['price'], before: {}, after: {} })),
  onlinePlayers: { available: true, count: 0 },
  gates: gates || [gate('source_hashes', true, 'hashes match'), gate('players_offline', true, '0 players online')],
  publicationEffect: '',
});
const SWORD = { name: 'Bronze sword', examine: 'A sword.', price: 10, weight: 1.8, meleeAccuracy: 4, rangedAccuracy: 0,
  magicAccuracy: 0, meleeDefence: 0, rangedDefence: 0, magicDefence: 0, meleeStrength: 5, rangedStrength: 0,
  magicStrength: 0, prayer: 0 };

const openTestPage = servedTestPage(PAGE, BOOT);

async function fresh(setup) {
  const opened = await openTestPage();
  if (setup) await opened.page.evaluate(setup.fn, setup.arg);
  return opened;
}

const called = (page, name) => page.evaluate((n) => calls.filter((c) => c[0] === n).map((c) => c[1]), name);
const typeInto = (page, css, value) => page.fill(css, value);
const state = (page) => page.evaluate(() => {
  const q = (id) => document.getElementById(id);
  return { saveDisabled: q('item-save').disabled, save: q('item-save').textContent, working: ed.state.working,
    status: q('item-status').textContent };
});

// An item editor whose list and record reads answer as the fake would.
const itemSetup = (records) => ({
  fn: async (recs) => {
    window.records = recs;
    answer.MorviDefinitionList = () => window.listReply;
    answer.MorviDefinitionGet = (kind, id) => window.records[id];
    window.ed = makeItem();
    await ed.open();
  },
  arg: records,
});

test('the item form tracks edits by their JSON text: restoring the saved value disables Save', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(async ({ l, d }) => {
    window.listReply = l;
    answer.MorviDefinitionList = () => window.listReply;
    answer.MorviDefinitionGet = () => d;
    window.ed = makeItem();
    await ed.open();
    await ed.select(1);
  }, { l: list('item', [entry(1, 'Bronze sword')]), d: detail('item', 1, SWORD) });
  assert.deepEqual(await called(page, 'MorviDefinitionList'), [['item', '', 1, 200]]);
  assert.equal((await state(page)).saveDisabled, true);

  await typeInto(page, '#item-field-price', '25');
  let s = await state(page);
  assert.deepEqual([s.saveDisabled, s.save, s.working.price], [false, 'Save CFG draft •', 25]);
  await typeInto(page, '#item-field-price', '10');
  s = await state(page);
  assert.deepEqual([s.saveDisabled, s.save, s.working.price], [true, 'Save CFG draft', 10]);

  // An empty number stores 0; a float keeps its fraction; text stays as typed.
  for (const [field, typed, stored] of [['price', '', 0], ['weight', '', 0], ['weight', '2.25', 2.25],
    ['examine', ' <b>x</b> ', ' <b>x</b> ']]) {
    await typeInto(page, `#item-field-${field}`, typed);
    assert.equal((await state(page)).working[field], stored, `${field} "${typed}"`);
  }
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('the list pages by 200 and says what it shows', async () => {
  const { page, context } = await fresh();
  const pager = () => page.evaluate(() => ({
    text: document.getElementById('item-page').textContent,
    prev: document.getElementById('item-prev').disabled,
    next: document.getElementById('item-next').disabled,
    note: document.getElementById('item-search-note').textContent,
    source: document.getElementById('item-source').textContent,
    list: document.getElementById('item-list').textContent,
  }));
  await page.evaluate(async (l) => {
    window.listReply = l;
    answer.MorviDefinitionList = () => window.listReply;
    window.ed = makeItem();
    await ed.open();
  }, list('item', [], 0));
  assert.deepEqual(await pager(), { text: 'page 1/1 (0)', prev: true, next: true, note: 'all CFG items',
    source: 'gameserver CFG · 0123456789ab', list: 'No authoritative definitions match.' });

  // 401 records make three pages; the search is trimmed and starts again on page 1.
  await page.evaluate(async (l) => {
    window.listReply = l;
    await ed.loadList();
    await ed.goToPage(2);
  }, list('item', [entry(201, 'Rune sword', 'staged')], 401));
  let p = await pager();
  assert.deepEqual([p.text, p.prev, p.next], [`page 2/3 (${(401).toLocaleString()})`, false, false]);
  await typeInto(page, '#item-search', '  rune ');
  await page.evaluate(() => timers.pop()());
  await page.waitForFunction(() => calls.length === 4);
  assert.deepEqual((await called(page, 'MorviDefinitionList')).at(-1), ['item', 'rune', 1, 200]);
  p = await pager();
  assert.equal(p.note, '“rune”');

  // A failed read says so with the error.
  await page.evaluate(async () => {
    answer.MorviDefinitionList = () => Promise.reject(new Error('HTTP 503'));
    await ed.loadList();
  });
  assert.equal((await pager()).list, 'Could not load authoritative items: HTTP 503');
  await context.close();
});

test('names from the backend show as typed, and icons come from the local image handler', async () => {
  const evil = '<img src=x onerror="window.owned=1">';
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(async ({ l, d }) => {
    window.listReply = l;
    answer.MorviDefinitionList = () => window.listReply;
    answer.MorviDefinitionGet = () => d;
    window.ed = makeItem();
    await ed.open();
    await ed.select(3);
  }, { l: list('item', [entry(3, evil, 'staged')]), d: detail('item', 3, { ...SWORD, name: evil }) });
  const got = await page.evaluate(() => ({
    row: document.querySelector('#item-list .balance-row .balance-name').textContent,
    title: document.querySelector('#item-detail .balance-title').textContent,
    input: document.getElementById('item-field-name').value,
    imgs: [...document.querySelectorAll('[data-view="item"] img')].map((i) => i.getAttribute('src')),
    owned: window.owned === 1,
    selected: document.querySelector('#item-list .balance-row.selected')?.dataset.id,
  }));
  assert.deepEqual(got, { row: evil, title: evil, input: evil, imgs: ['/_morvi/item-icons/3.png'], owned: false,
    selected: '3' });
  assert.deepEqual(pageErrors.filter((e) => !e.includes('item-icons')), []);
  await shot(page, 'balance-item');
  await context.close();
});

test('switching record or leaving with unsaved edits asks, naming the record, and a refusal keeps the edit', async () => {
  const { page, context } = await fresh(itemSetup({
    1: detail('item', 1, SWORD), 2: detail('item', 2, { ...SWORD, name: 'Iron sword' }),
  }));
  await page.evaluate(async (l) => {
    window.listReply = l;
    await ed.loadList();
    ed.attach(life);
    await ed.select(1);
  }, list('item', [entry(1, 'Bronze sword'), entry(2, 'Iron sword')]));
  await typeInto(page, '#item-field-name', 'Bronze blade');

  const ask = (reply, what) => page.evaluate(async ({ r, w }) => {
    replies.push(r);
    const answered = w === 'leave' ? await life.guards[0]() : await ed.select(2);
    return { answered, asked: dialogLog.at(-1), working: ed.state.working.name, id: ed.state.selectedId };
  }, { r: reply, w: what });
  const question = 'item #1 “Bronze blade” has unsaved changes. Discard them?';
  assert.deepEqual(await ask(false, 'switch'), { answered: false, asked: question, working: 'Bronze blade', id: 1 });
  assert.deepEqual(await ask(false, 'leave'), { answered: false, asked: question, working: 'Bronze blade', id: 1 });
  assert.equal((await called(page, 'MorviDefinitionGet')).length, 1);
  assert.deepEqual(await ask(true, 'switch'), { answered: true, asked: question, working: 'Iron sword', id: 2 });
  // Clean: no question.
  const asked = await page.evaluate(async () => [await life.guards[0](), dialogLog.length]);
  assert.deepEqual(asked, [true, 3]);
  await context.close();
});

test('save, discard and publication of one item', async () => {
  const staged = detail('item', 4, { ...SWORD, price: 99 }, { status: 'staged', draft: draft('item', 4, ['price']) });
  const { page, context } = await fresh(itemSetup({ 4: detail('item', 4, SWORD) }));
  await page.evaluate(async ({ l, s }) => {
    window.listReply = l;
    answer.MorviDefinitionSave = () => s;
    await ed.loadList();
    await ed.select(4);
  }, { l: list('item', [entry(4, 'Bronze sword')]), s: staged });
  await typeInto(page, '#item-field-price', '99');
  await page.click('#item-save');
  await page.waitForFunction(() => document.getElementById('item-status').textContent === 'Authoritative CFG draft saved.');
  const saved = await called(page, 'MorviDefinitionSave');
  assert.deepEqual(saved, [['item', 4, { ...SWORD, price: 99 }, 'rev-4-clean']]);
  assert.equal((await called(page, 'MorviDefinitionList')).length, 3);
  const buttons = () => page.evaluate(() => ['item-save', 'item-discard', 'item-publish']
    .map((id) => document.getElementById(id).disabled));
  assert.deepEqual(await buttons(), [true, false, false]);

  // Each way a verification or publication ends: [preview, publication, confirm, status].
  const cases = [
    [{ reject: 'gate timed out' }, null, [], 'Publish failed: gate timed out'],
    [preview('item', [4], { safe: false, gates: [gate('source_hashes', false, 'item_new.cfg changed.'),
      gate('players_offline', false, '3 players online')] }), null, [], 'Not safe to publish: item_new.cfg changed. 3 players online'],
    [preview('item', [4], { token: '' }), null, [], 'Not safe to publish: '],
    [preview('item', [4]), null, [false], 'Publication canceled.'],
    [preview('item', [4]), { published: false, ids: [] }, [true], 'Publish failed: publisher did not confirm the CFG cutover'],
    [preview('item', [4]), { reject: 'HTTP 409' }, [true], 'Publish failed: HTTP 409'],
    [preview('item', [4]), { schema: 's', published: true, ids: [4] }, [true], 'Published item #4; game service verified.'],
  ];
  for (const [p, publication, confirmations, status] of cases) {
    const got = await page.evaluate(async ({ p, publication, confirmations, s }) => {
      window.records[4] = s;
      const reply = (a) => () => (a && a.reject ? Promise.reject(new Error(a.reject)) : a);
      answer.MorviDefinitionPreview = reply(p);
      answer.MorviDefinitionPublish = reply(publication);
      replies.push(...confirmations);
      await ed.verifyAndPublish();
      return { status: document.getElementById('item-status').textContent, busy: ed.state.publishing };
    }, { p, publication, confirmations, s: staged });
    assert.deepEqual(got, { status, busy: false }, status);
  }
  assert.deepEqual((await called(page, 'MorviDefinitionPreview'))[0], ['item', [4]]);
  assert.deepEqual(await called(page, 'MorviDefinitionPublish'), [['plan-1'], ['plan-1'], ['plan-1']]);
  const question = await page.evaluate(() => dialogLog.at(-1));
  assert.equal(question, 'Publish item #4 to the authoritative gameserver CFG?\n\nChanged: price\n'
    + 'source_hashes: pass\nplayers_offline: pass\n\nThis backs up both item CFG files and restarts only the game '
    + 'service. The plan fails if a player connects or a source hash changes.');

  // Discard asks and names the item.
  await page.evaluate(async (clean) => {
    answer.MorviDefinitionDiscard = () => clean;
    replies.push(true);
    await ed.discard();
  }, detail('item', 4, SWORD));
  assert.deepEqual(await page.evaluate(() => [dialogLog.at(-1), document.getElementById('item-status').textContent]),
    ['Discard the CFG draft for item #4?', 'Draft discarded.']);
  assert.deepEqual((await called(page, 'MorviDefinitionDiscard'))[0], ['item', 4, 'rev-4-staged']);
  assert.deepEqual(await buttons(), [true, true, true]);
  await context.close();
});

test('a stale draft cannot be saved, and the NPC form keeps its ranges and null combat type', async () => {
  const goblin = { name: 'Goblin', combatLevel: 5, health: 9, size: 1, combatTypeOverride: 2, aggressive: false };
  const { page, context } = await fresh();
  await page.evaluate(async ({ l, d }) => {
    answer.MorviDefinitionList = () => l;
    answer.MorviDefinitionStaging = () => ({ schema: 's', scope: 'a', kind: 'npc', count: 0, items: [], sourceRevision: 'r' });
    answer.MorviDefinitionGet = () => d;
    window.npc = makeNpc();
    await npc.open();
    await npc.select(1);
  }, { l: list('npc', [entry(1, 'Goblin', 'stale')]), d: detail('npc', 1, goblin, { status: 'stale', draft: draft('npc', 1, ['health']) }) });
  const detailText = await page.textContent('#npc-detail');
  assert.ok(detailText.includes('The CFG changed after this draft was saved. Discard it and reload before editing.'));
  assert.equal(await page.getAttribute('#npc-source', 'class'), 'pill balance-source ok');
  await page.selectOption('#npc-field-combatTypeOverride', '');
  await page.fill('#npc-field-combatLevel', '70000');
  await page.fill('#npc-field-size', '-4');
  await page.click('#npc-field-aggressive');
  const got = await page.evaluate(() => ({ working: npc.state.working, save: document.getElementById('npc-save').disabled,
    discard: document.getElementById('npc-discard').disabled }));
  assert.deepEqual(got, { working: { ...goblin, combatTypeOverride: null, combatLevel: 65535, size: 0, aggressive: true },
    save: true, discard: false });
  assert.deepEqual(await page.$$eval('#npc-field-combatTypeOverride option', (o) => o.map((x) => x.textContent)),
    ['Code-derived (no CFG override)', '0 · Melee', '1 · Magic', '2 · 50% magic / 50% melee',
      '3 · 66% magic / 33% melee', '4 · 75% magic / 25% melee', '5 · 66% melee / 33% magic',
      '6 · 75% melee / 25% magic']);

  await page.evaluate(async () => {
    answer.MorviDefinitionList = () => Promise.reject(new Error('HTTP 502'));
    await npc.loadList();
  });
  assert.deepEqual(await page.evaluate(() => [document.getElementById('npc-list').textContent,
    document.getElementById('npc-source').textContent, document.getElementById('npc-source').className]),
  ['Could not load authoritative NPCs: HTTP 502', 'authoritative CFG unavailable', 'pill balance-source err']);
  await context.close();
});

test('the NPC queue verifies the selected drafts in id order and publishes the reviewed plan', async () => {
  const staging = (items) => ({ schema: 's', scope: 'authoritative', kind: 'npc', count: items.length, items,
    sourceRevision: 'r' });
  const item = (id, status) => ({ kind: 'npc', id, name: `<b>N${id}</b>`, revision: `d${id}`, baseRecordRevision: 'b',
    changedFields: ['health', 'size'], actorId: 1, actorName: 'S', savedAt: 't', status });
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(async (q) => {
    answer.MorviDefinitionList = () => ({ schema: 's', scope: 'a', kind: 'npc', total: 0, page: 1, per: 200, items: [],
      sourceRevision: 'r' });
    answer.MorviDefinitionStaging = () => window.queue;
    window.queue = q;
    window.npc = makeNpc();
    await npc.open();
    await npc.toggleQueue();
  }, staging([item(7, 'staged'), item(3, 'staged'), item(9, 'stale'), item(5, 'staged')]));
  assert.equal(await page.textContent('#npc-queue-toggle'), 'CFG drafts (4)');
  assert.deepEqual(await page.$$eval('#npc-queue-list input', (b) => b.map((x) => x.disabled)), [false, false, true, false]);
  assert.equal(await page.textContent('#npc-queue-list .balance-queue-row .balance-name'), '<b>N7</b>');

  await page.click('#npc-queue-verify');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('npc-status').textContent,
    calls.some((c) => c[0] === 'MorviDefinitionPreview')]), ['Select at least one current CFG draft.', false]);

  await page.evaluate((p) => { answer.MorviDefinitionPreview = () => p; }, preview('npc', [3, 5, 7], { token: 'plan-q' }));
  for (const id of [7, 3, 5]) await page.check(`#npc-queue-list input[data-id="${id}"]`);
  await page.click('#npc-queue-verify');
  await page.waitForFunction(() => !document.getElementById('npc-review').classList.contains('hide'));
  assert.deepEqual(await called(page, 'MorviDefinitionPreview'), [['npc', [3, 5, 7]]]);
  assert.equal(await page.textContent('#npc-status'), 'Verified 3 authoritative draft(s).');
  assert.deepEqual(await page.$$eval('#npc-review .pill', (p) => p.map((x) => [x.textContent, x.title, x.className])),
    [['source_hashes', 'hashes match', 'pill ok'], ['players_offline', '0 players online', 'pill ok']]);

  // A changed selection drops the plan.
  await page.uncheck('#npc-queue-list input[data-id="5"]');
  assert.deepEqual(await page.evaluate(() => [npc.state.verifiedPlan, document.getElementById('npc-review').className]),
    [null, 'balance-review hide']);
  await page.click('#npc-queue-select');
  await page.click('#npc-queue-verify');
  await page.waitForFunction(() => npc.state.verifiedPlan !== null);

  await page.evaluate(() => {
    answer.MorviDefinitionPublish = () => ({ schema: 's', published: true, ids: [3, 5, 7], auditReceiptId: null, receipt: {} });
    window.queue = { ...window.queue, count: 1, items: window.queue.items.filter((i) => i.id === 9) };
    replies.push(true);
  });
  await page.click('#npc-review-publish');
  await page.waitForFunction(() => document.getElementById('npc-status').textContent.startsWith('Published'));
  assert.equal(await page.textContent('#npc-status'), 'Published 3 NPC definition(s); game service verified.');
  assert.deepEqual(await called(page, 'MorviDefinitionPublish'), [['plan-q']]);
  assert.equal(await page.evaluate(() => dialogLog.at(-1)), 'Publish 3 NPC definition(s) to the authoritative gameserver CFG?\n\n'
    + '#3: price\n#5: price\n#7: price\n\nsource_hashes: pass\nplayers_offline: pass\n\n'
    + 'This backs up both NPC CFG files and restarts only the game service. The plan fails if a player connects or a '
    + 'source hash changes.');
  assert.deepEqual(await page.evaluate(() => [npc.state.verifiedPlan, [...npc.state.queueSelected],
    document.getElementById('npc-queue-toggle').textContent]), [null, [], 'CFG drafts (1)']);
  assert.deepEqual(pageErrors, []);
  await shot(page, 'balance-npc-queue');
  await context.close();
});

test('a slow list reply never replaces a newer one, and without the desktop backend nothing is asked', async () => {
  const { page, context } = await fresh();
  const got = await page.evaluate(async ({ older, newer }) => {
    const pending = [];
    answer.MorviDefinitionList = () => new Promise((resolve) => pending.push(resolve));
    window.ed = makeItem();
    const first = ed.open();
    const second = ed.loadList();
    while (pending.length < 2) await new Promise((r) => setTimeout(r, 5));
    pending[1](newer);
    await second;
    pending[0](older);
    await first;
    const shown = document.getElementById('item-list').textContent;
    document.getElementById('item-list').replaceChildren();
    const before = calls.length;
    await makeItem({ available: false }).open();
    return { shown, offline: document.getElementById('item-list').textContent, asked: calls.length - before };
  }, { older: list('item', [entry(1, 'Old')]), newer: list('item', [entry(2, 'New')]) });
  assert.deepEqual(got, { shown: '#2New', offline: 'The desktop backend is unavailable: authoritative definitions are '
    + 'edited in the launcher.', asked: 0 });
  await context.close();
});
