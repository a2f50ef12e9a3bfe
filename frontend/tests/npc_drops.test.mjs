// The drop table editor in headless Chromium, against a recording stand-in
// for App that answers what the drop methods return (the backend's object
// as it came), with scripted dialogs and a hand-run debounce.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { servedTestPage, shot } from './harness.mjs';

const BOOT = `
const t = document.createElement('template');
t.innerHTML = await (await fetch('/views/npc-drops.html')).text();
document.body.append(t.content);
document.querySelector('[data-view="npc-drops"]').classList.add('active');
window.calls = [];
window.answer = {};
window.replies = [];
window.asked = [];
window.timers = [];
window.cancelled = [];
const backend = new Proxy({}, {
  get: (_, name) => (...args) => {
    window.calls.push([name, JSON.parse(JSON.stringify(args))]);
    const f = window.answer[name];
    if (!f) return Promise.reject(new Error(name + ' has no answer'));
    return Promise.resolve().then(() => f(...args));
  },
});
const dialogs = { confirm: (text) => { asked.push(text); return replies.length ? replies.shift() : true; } };
const { DropEditor } = await import('/js/views/npc-drops/index.js');
window.makeEditor = () => new DropEditor(document.querySelector('[data-view="npc-drops"]'), backend, {
  dialogs, later: (fn, ms) => { timers.push([fn, ms]); return timers.length; }, cancel: (h) => cancelled.push(h),
});
window.ready = true;
`;

const PAGE = `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/css/tokens.css"><link rel="stylesheet" href="/css/base.css">
<link rel="stylesheet" href="/css/components.css"><link rel="stylesheet" href="/css/npc-drops.css"></head>
<body><script type="module" src="/test-boot.js"></script></body></html>`;

const REV = 'a1b2c3d4e5f60718293a4b5c6d7e8f90';
const NEXT = 'ffee00112233445566778899aabbccdd';

// A rule as the backend stores it.
const rule = (over = {}) => ({
  roll_stage: 40, roll_type: 'weighted', behavior: 'item', item_id: 995, item_id_offset: 0, minimum_amount: 1,
  amount_offset: 0, weight: 1, chance_numerator: 0, chance_denominator: 1, legacy_inverted: false,
  member_scaled: false, condition_key: 'none', stop_on_match: false, announce: false, enabled: true, ...over,
});

// Answers as the drop desk gives them: a list of `total` tables, one table
// with the given rules, the journal and a plan.
function install(page, { total = 2, rules = [rule()], plan = {} } = {}) {
  return page.evaluate(({ total, rules, plan, REV }) => {
    const rows = [{ owner_id: 1, owner_name: 'Goblin', rule_count: 3, weighted_count: 2, independent_count: 1, script_count: 0 },
      { owner_id: 2, owner_name: '<b>Cow</b>', rule_count: 1, weighted_count: 0, independent_count: 0, script_count: 1 }];
    answer.NpcDropList = () => ({ items: rows, total, page: 1, per: 100, source_revision: REV,
      summary: { table_count: 1234, rule_count: 5, npc_table_count: 3, system_table_count: 1 } });
    answer.NpcDropHistory = () => ({ source_revision: REV, items: [{ new_revision: REV, published_at: '2026-01-01T00:00:00Z',
      summary: 'Imported', actor_name: 'migration', action: 'import', owner_id: null, table_count: 2, rule_count: 4 }] });
    answer.NpcDropGet = (id) => ({ source_revision: REV, item_icon_version: 'v 1',
      table: { owner_id: id, owner_name: id === 1 ? 'Goblin' : 'Cow', weighted_roll_max: 1300, rules },
      history: [{ new_revision: REV, summary: 'Imported', actor_name: 'migration', published_at: 'then', audit_receipt_id: null }] });
    answer.NpcDropPreview = () => ({ safe_to_publish: true, plan_token: 'tok-1', summary: 'Update #1', expected_revision: REV,
      candidate_revision: 'c0ffee00c0ffee00', rule_count: 3, gates: [{ name: 'rates_possible', passed: true, detail: 'fine' }], ...plan });
  }, { total, rules, plan, REV });
}

async function started(page, options) {
  await install(page, options);
  await page.evaluate(async () => {
    window.editor = makeEditor();
    await editor.start();
  });
}

const openTestPage = servedTestPage(PAGE, BOOT);

const fresh = openTestPage;

const calls = (page, name) => page.evaluate((n) => window.calls.filter((c) => c[0] === n).map((c) => c[1]), name);
const textOf = (page, css) => page.$eval(css, (n) => n.textContent);

test('the start loads list and journal, selects the first row and shows backend text as text', async () => {
  const { page, pageErrors, context } = await fresh();
  await started(page);
  assert.deepEqual(await calls(page, 'NpcDropList'), [['', 1, 100, 'npc']]);
  assert.deepEqual(await calls(page, 'NpcDropHistory'), [[0, true, 50]]);
  assert.deepEqual(await calls(page, 'NpcDropGet'), [[1, '']]);
  assert.equal(await textOf(page, '#drops-live'), 'MySQL a1b2c3d4e5f6…');
  assert.equal(await page.$eval('#drops-live', (n) => n.title), REV);
  assert.equal(await textOf(page, '#drops-stat-tables'), (1234).toLocaleString());
  assert.equal(await textOf(page, '.drops-row[data-owner="1"] .drops-row-meta'), '3 rules · 2 weighted · 1 independent');
  assert.equal(await textOf(page, '.drops-row[data-owner="2"] .drops-row-meta'),
    '1 rules · 0 weighted · 0 independent · 1 scripted');
  assert.equal(await page.$$eval('.drops-list b', (b) => b.length), 0);
  assert.match(await textOf(page, '.drops-row[data-owner="2"]'), /<b>Cow<\/b>/);
  assert.match(await textOf(page, '.drops-journal-row'), /migration · import · whole catalog · 2 tables \/ 4 rules/);
  assert.equal(await page.$eval('.drops-journal-row button', (b) => b.disabled), true);
  assert.match(await textOf(page, '.drops-history-row'), /migration · then · migration record/);
  assert.equal(await textOf(page, '#drops-count'), '2 results');
  await shot(page, 'npc-drops-editor');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('rules from the backend are normalised and labelled, and icons only for ids in range', async () => {
  const { page, pageErrors, context } = await fresh();
  const rules = [
    rule({ chance_denominator: 0, roll_type: 'independent', chance_numerator: 1 }),
    rule({ roll_stage: 0, item_id: 1000001 }),
    (({ enabled, ...r }) => r)(rule({ item_id: -1, weight: 600 })),
    rule({ roll_type: 'independent', legacy_inverted: true, chance_numerator: 5, chance_denominator: 1000 }),
    rule({ roll_type: 'independent', chance_numerator: 1, chance_denominator: 128, item_id: 1000000 }),
    rule({ roll_type: 'independent', enabled: false, chance_numerator: 1, chance_denominator: 2 }),
    rule({ effective_chance: '600 in 1301', item_name: 'Coins' }),
  ];
  await started(page, { rules });
  const cards = await page.$$eval('.drops-rule', (cards) => cards.map((c) => ({
    rate: c.querySelector('.drops-rate').textContent,
    stage: c.querySelector('[data-field="roll_stage"]').value,
    denominator: c.querySelector('[data-field="chance_denominator"]').value,
    enabled: c.querySelector('[data-field="enabled"]').checked,
    icon: c.querySelector('.drops-icon img')?.getAttribute('src') ?? c.querySelector('.drops-icon').textContent,
  })));
  assert.deepEqual(cards.map((c) => c.rate),
    ['always', 'weight 1', 'weight 600', 'legacy threshold 5/1000', '1 / 128', 'disabled', '600 in 1301']);
  assert.equal(cards[0].denominator, '1');
  assert.equal(cards[1].stage, '0');
  assert.equal(cards[2].enabled, true);
  assert.deepEqual(cards.map((c) => c.icon), ['/_morvi/item-icons/995.png?v=v%201', '—', '—',
    '/_morvi/item-icons/995.png?v=v%201', '/_morvi/item-icons/1000000.png?v=v%201',
    '/_morvi/item-icons/995.png?v=v%201', '/_morvi/item-icons/995.png?v=v%201']);
  // An icon that does not load leaves the id in its place.
  await page.waitForSelector('.drops-rule[data-rule="0"] .drops-icon.missing');
  assert.equal(await textOf(page, '.drops-rule[data-rule="0"] .drops-icon'), '#995');
  assert.equal(await page.$eval('.drops-rule[data-rule="0"] .drops-icon img', (i) => i.hidden), true);

  // Editing a rule computes its label afresh; clearing the item id stores
  // null, and what is verified has no display fields.
  await page.fill('.drops-rule[data-rule="6"] [data-field="weight"]', '70');
  assert.equal(await textOf(page, '.drops-rule[data-rule="6"] .drops-rate'), 'weight 70');
  await page.fill('.drops-rule[data-rule="1"] [data-field="item_id"]', '');
  await page.click('text=Verify change');
  const [[operation, table, revision]] = await calls(page, 'NpcDropPreview');
  assert.equal(operation, 'upsert');
  assert.equal(revision, REV);
  assert.equal(table.rules[1].item_id, null);
  assert.equal(table.rules[0].chance_denominator, 1);
  assert.equal(table.rules[6].weight, 70);
  assert.ok(table.rules.every((r) => !('item_name' in r) && !('effective_chance' in r)));
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('paging stops at the ends, the search waits, and an older load is dropped', async () => {
  const { page, pageErrors, context } = await fresh();
  await started(page, { total: 250 });
  assert.equal(await textOf(page, '#drops-page'), '1 / 3');
  await page.click('#drops-next');
  await page.click('#drops-next');
  assert.equal(await textOf(page, '#drops-page'), '3 / 3');
  assert.equal(await page.$eval('#drops-next', (b) => b.disabled), true);
  const before = (await calls(page, 'NpcDropList')).length;
  await page.evaluate(() => editor.nextPage());
  assert.equal((await calls(page, 'NpcDropList')).length, before);
  assert.deepEqual((await calls(page, 'NpcDropList')).map((c) => c[1]), [1, 2, 3]);

  await page.type('#drops-search', ' gob ');
  // Each key starts the wait anew.
  assert.deepEqual(await page.evaluate(() => timers.map((t) => t[1])), [220, 220, 220, 220, 220]);
  assert.deepEqual(await page.evaluate(() => cancelled), [1, 2, 3, 4]);
  await page.evaluate(async () => {
    const [fn] = timers.at(-1);
    fn();
    await new Promise((r) => setTimeout(r, 0));
  });
  assert.deepEqual((await calls(page, 'NpcDropList')).at(-1), ['gob', 1, 100, 'npc']);

  // A slow first load answering after a later one changes nothing.
  await page.evaluate(async () => {
    let release;
    const slow = new Promise((r) => { release = r; });
    answer.NpcDropList = () => slow;
    const first = editor.loadList();
    answer.NpcDropList = () => ({ items: [], total: 0, summary: {}, source_revision: 'late' });
    await editor.loadList();
    release({ items: [{ owner_id: 9, owner_name: 'Stale' }], total: 1, summary: {}, source_revision: 'early' });
    await first;
  });
  assert.equal(await textOf(page, '#drops-list'), 'No drop tables match these filters.');
  assert.equal(await textOf(page, '#drops-live'), 'MySQL late…');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('a failed gate blocks publication, an edit hides the plan, and a publication reloads', async () => {
  const { page, pageErrors, context } = await fresh();
  await started(page, { plan: { gates: [{ name: 'rates_possible', passed: false, detail: 'weights sum to 2000' },
    { name: 'no_passed_field' }] } });
  await page.click('text=Verify change');
  await page.waitForSelector('#drops-plan:not(.hide)');
  assert.equal(await textOf(page, '#drops-status'), 'Candidate verified. Review every gate before publishing.');
  assert.equal(await page.$eval('#drops-publish', (b) => b.disabled), true);
  assert.match(await textOf(page, '.drops-gate.blocked'), /^× rates possible weights sum to 2000$/);
  assert.equal(await page.$$eval('.drops-gate.blocked', (g) => g.length), 1);

  // An edit drops the plan.
  await install(page);
  await page.click('text=Verify change');
  await page.waitForSelector('#drops-plan:not(.hide)');
  assert.equal(await page.$eval('#drops-publish', (b) => b.disabled), false);
  await page.fill('[data-field="minimum_amount"]', '3');
  assert.equal(await page.$eval('#drops-plan', (p) => p.classList.contains('hide')), true);
  assert.equal(await page.evaluate(() => editor.verifiedPlan), null);

  // Verify again and publish: the revision moves to the reply's.
  await page.click('text=Verify change');
  await page.waitForSelector('#drops-plan:not(.hide)');
  await page.evaluate((NEXT) => {
    answer.NpcDropPublish = () => ({ source_revision: NEXT });
    const list = answer.NpcDropList;
    answer.NpcDropList = (...a) => ({ ...list(...a), source_revision: NEXT });
    const get = answer.NpcDropGet;
    answer.NpcDropGet = (...a) => ({ ...get(...a), source_revision: NEXT });
  }, NEXT);
  const gets = (await calls(page, 'NpcDropGet')).length;
  await page.click('#drops-publish');
  await page.waitForFunction(() => document.querySelector('#drops-status').textContent.startsWith('Published'));
  assert.equal(await textOf(page, '#drops-status'),
    'Published ffee00112233…; the previous immutable revision remains rollback-ready.');
  assert.deepEqual(await calls(page, 'NpcDropPublish'), [['tok-1', true]]);
  assert.equal((await calls(page, 'NpcDropGet')).length, gets + 1);
  assert.equal(await page.evaluate(() => editor.editingRevision), NEXT);
  assert.ok((await page.evaluate(() => asked)).includes('Publish this exact verified MySQL drop revision to the live world?'));
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('a deletion sends only the owner, rollbacks send their scope, and new tables start empty', async () => {
  const { page, pageErrors, context } = await fresh();
  await started(page);
  await page.evaluate(() => { answer.NpcDropRollbackPreview = () => answer.NpcDropPreview(); });
  await page.click('.drops-editor >> text=Delete');
  assert.deepEqual(await calls(page, 'NpcDropPreview'), [['delete', { owner_id: 1 }, REV]]);

  // A history row of another revision can be restored for this NPC at
  // once, or for the whole catalog after a question.
  await page.evaluate((NEXT) => {
    editor.detail.history.unshift({ new_revision: NEXT, summary: 'Later', actor_name: 'Mod', published_at: 'now',
      audit_receipt_id: 7 });
    editor.renderEditor();
  }, NEXT);
  assert.match(await textOf(page, `.drops-history-row[data-revision="${NEXT}"]`), /Mod · now · audit #7/);
  await page.click(`.drops-history-row[data-revision="${NEXT}"] >> text=Restore NPC`);
  await page.evaluate(() => replies.push(false));
  await page.click(`.drops-history-row[data-revision="${NEXT}"] >> text=Restore all`);
  await page.click(`.drops-history-row[data-revision="${NEXT}"] >> text=Restore all`);
  assert.deepEqual(await calls(page, 'NpcDropRollbackPreview'), [[REV, NEXT, 1, false], [REV, NEXT, 1, true]]);
  assert.equal(await textOf(page, '#drops-status'), 'Rollback candidate verified. Review it before publishing.');

  await page.click('#drops-new');
  assert.equal(await textOf(page, '#drops-status'), 'Enter an NPC ID and add its first rule.');
  assert.equal(await page.$eval('#drops-plan', (p) => p.classList.contains('hide')), true);
  assert.equal(await textOf(page, '.drops-rules .drops-muted'), 'No rules. Add one or delete this table.');
  assert.equal(await page.$$eval('.drops-editor button', (b) => b.some((x) => x.textContent === 'Delete')), false);
  await page.fill('#drops-owner', '77');
  await page.click('text=+ Independent');
  await page.click('text=+ Scripted');
  await page.click('text=Verify change');
  const [, table] = (await calls(page, 'NpcDropPreview')).at(-1);
  assert.equal(table.owner_id, 77);
  assert.equal(table.weighted_roll_max, 1300);
  assert.deepEqual(table.rules.map((r) => [r.roll_type, r.roll_stage, r.weight, r.chance_numerator, r.item_id]),
    [['independent', 20, 0, 1, 995], ['script', 50, 0, 1, 995]]);
  assert.equal(await page.evaluate(() => editor.selectedOwner), 77);
  assert.deepEqual(pageErrors, []);
  await context.close();
});
