// The cache hub and its repack panel in headless Chromium, against a
// recording stand-in for App fed what the bound methods return, a life
// cycle whose ticks the test runs, and scripted dialogs.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { servedTestPage } from './harness.mjs';

const BOOT = `
const t = document.createElement('template');
t.innerHTML = await (await fetch('/views/cache.html')).text();
document.body.append(t.content);
window.calls = [];
window.answer = {};
window.dialogLog = [];
window.replies = [];
window.ticks = [];
window.listeners = {};
window.laters = [];
window.backend = new Proxy({}, {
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
window.life = { every: (ms, fn) => ticks.push([ms, fn]) };
window.settle = () => new Promise((r) => setTimeout(r, 20));
window.tick = async () => { for (const [, fn] of ticks) await fn(); };
window.emit = (name, p) => (listeners[name] || []).forEach((cb) => cb(p));
const onEvent = (name, cb) => (listeners[name] ||= []).push(cb);
const { CacheView } = await import('/js/views/cache/index.js');
const { RepackPanel, mountRepackPanel } = await import('/js/cache-repack.js');
window.NOW = Date.parse('2026-12-31T12:00:00Z');
window.makeView = (native = true) => new CacheView(document.querySelector('[data-view="cache"]'), backend, {
  native, onEvent, now: () => NOW,
  dialogs: { confirm: (text) => { dialogLog.push(text); return replies.shift(); } },
  later: (fn) => laters.push(fn),
});
window.mountPanel = () => mountRepackPanel(document.querySelector('#cache-repack'), backend, life, { onEvent });
window.RepackPanel = RepackPanel;
window.mountRepackPanel = mountRepackPanel;
window.onEvent = onEvent;
window.ready = true;
`;

const PAGE = `<!doctype html><html><head><meta charset="utf-8"></head>
<body><script type="module" src="/test-boot.js"></script></body></html>`;

// Records as the bound methods return them.
const job = (status, extra = {}) => ({ id: '5eed000000009e37', status, ...extra });
const running = job('running', { phase: 'Packing named files', done: 120, total: 600 });
const complete = job('complete', {
  phase: 'Verified', done: 600, total: 600, numeric_files: 1201, named_files: 48, groups: 3,
  bytes: 3 * 1048576 + 524288, verified: true, sha256: 'a'.repeat(64),
});
const list = (jobs, raw = { files: 0, bytes: 0 }) => ({ raw_import: raw, jobs });
const commit = (sha, extra = {}) => ({
  sha, short_sha: sha.slice(0, 7), author_name: 'Staff Sam', author_email: 'sam@morvi.gg',
  when: '2026-12-31T11:58:00Z', subject: 'edit item 4151', files: ['items/4151.toml'], file_count: 1,
  files_truncated: false, revertable: true, ...extra,
});

const openTestPage = servedTestPage(PAGE, BOOT);

const fresh = openTestPage;

const called = (page, name) => page.evaluate((n) => calls.filter((c) => c[0] === n).map((c) => c[1]), name);
const text = (page, sel) => page.textContent(sel);
const disabled = (page, id) => page.$eval(`#${id}`, (b) => b.disabled);
// A button of the hub's repack panel, by its class.
const repackOff = (page, name) => page.$eval(`#cache-repack .${name}`, (b) => b.disabled);

test('the panel polls every 5 s only while a job runs, and offers the ZIP only when verified', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(async () => {
    window.states = [];
    answer.MorviCacheRepackAction = (action) => {
      if (action === 'list') return window.listAnswer;
      if (action === 'status') return states.shift();
      throw new Error('unexpected ' + action);
    };
  });
  await page.evaluate(async (l) => {
    window.listAnswer = l;
    window.panel = mountPanel();
    await settle();
  }, list([running], { files: 2, bytes: 1572864 }));
  assert.deepEqual(await page.evaluate(() => ticks.map((t) => t[0])), [5000]);
  assert.equal(await text(page, '#cache-repack .repack-raw'), '2 imported raw files · 1.5 MiB');
  assert.equal(await text(page, '#cache-repack .repack-message'), 'Packing named files · 120 / 600');
  assert.equal(await page.$eval('#cache-repack .repack-bar', (b) => b.classList.contains('hide')), false);
  for (const name of ['repack-start', 'repack-import', 'repack-reset', 'repack-save']) {
    assert.equal(await repackOff(page, name), true, name);
  }
  assert.equal(await repackOff(page, 'repack-delete'), false);

  // Two ticks while it runs ask for its status; once it is complete and
  // verified, ticks ask nothing and the ZIP button is there.
  await page.evaluate(async ([a, b]) => {
    states.push(a, b);
    await tick();
    await tick();
  }, [{ ...running, done: 300 }, complete]);
  assert.deepEqual((await called(page, 'MorviCacheRepackAction')).map((a) => a[0]),
    ['list', 'status', 'status']);
  assert.deepEqual((await called(page, 'MorviCacheRepackAction'))[1], ['status', '5eed000000009e37', '{}']);
  assert.equal(await text(page, '#cache-repack .repack-message'),
    'Verified: 1201 numeric files, 48 named files, 3 indexed groups · 3.5 MiB. Save the build to download it.');
  assert.equal(await repackOff(page, 'repack-save'), false);
  await page.evaluate(() => tick());
  assert.equal((await called(page, 'MorviCacheRepackAction')).length, 3);

  // Complete without the verified flag, failed, or no job: no ZIP, no poll.
  const cases = [
    [job('complete', { verified: false, bytes: 10 }), null],
    [job('failed', { error: 'sprite 12 would not decode' }), 'sprite 12 would not decode'],
    [job('error'), 'Cache build failed. Resolve the reported input and repack again.'],
    [null, 'Ready to repack the complete cache and both sprite formats.'],
  ];
  for (const [j, message] of cases) {
    await page.evaluate(async (l) => {
      window.listAnswer = l;
      await panel.refresh();
      await tick();
    }, list(j ? [j] : []));
    assert.equal(await repackOff(page, 'repack-save'), true, JSON.stringify(j));
    if (message) assert.equal(await text(page, '#cache-repack .repack-message'), message);
  }
  assert.deepEqual((await called(page, 'MorviCacheRepackAction')).filter((a) => a[0] === 'status').length, 2);
  assert.equal(await text(page, '#cache-repack .repack-raw'), 'Using current published PNG sprites and saved indexed-group edits.');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('a failed poll stops polling until a refresh, and save reports each outcome', async () => {
  const { page, context } = await fresh();
  await page.evaluate(async (l) => {
    answer.MorviCacheRepackAction = (action) => {
      if (action === 'list') return l;
      throw new Error('HTTP 502');
    };
    window.panel = mountPanel();
    await settle();
    await tick();
    await tick();
  }, list([running]));
  assert.equal(await text(page, '#cache-repack .repack-message'), 'Could not read build status: HTTP 502. Refresh to reconnect.');
  assert.equal((await called(page, 'MorviCacheRepackAction')).filter((a) => a[0] === 'status').length, 1);

  await page.evaluate(async (l) => {
    answer.MorviCacheRepackAction = () => l;
    await panel.refresh();
  }, list([complete]));
  const saves = [
    [{ value: '/home/staff/morvi-cache.zip' }, 'Full cache build saved: /home/staff/morvi-cache.zip'],
    [{ value: '' }, 'Save canceled. The verified build is still available.'],
    [{ reject: 'The downloaded build did not match its SHA-256, so it was not saved.' },
      'The downloaded build did not match its SHA-256, so it was not saved.'],
  ];
  for (const [outcome, message] of saves) {
    const during = await page.evaluate(async (o) => {
      let release;
      answer.MorviSaveCacheRepack = () => new Promise((resolve) => { release = resolve; })
        .then(() => { if (o.reject) throw new Error(o.reject); return o.value; });
      const saving = panel.save();
      await new Promise((r) => setTimeout(r, 0));
      const seen = [document.querySelector('#cache-repack .repack-message').textContent,
        [...document.querySelectorAll('#cache-repack .repack-panel button')].every((b) => b.disabled)];
      release();
      await saving;
      return seen;
    }, outcome);
    assert.deepEqual(during, ['Saving and verifying the full cache download…', true]);
    assert.equal(await text(page, '#cache-repack .repack-message'), message);
  }
  assert.deepEqual((await called(page, 'MorviSaveCacheRepack'))[0], ['5eed000000009e37']);
  await context.close();
});

test('the import shows its progress and what it skipped; a cancelled dialog only refreshes', async () => {
  const { page, context } = await fresh();
  const progress = await page.evaluate(async (l) => {
    answer.MorviCacheRepackAction = () => l;
    window.panel = mountPanel();
    await settle();
    let release;
    answer.MorviImportRawSpriteFolder = () => new Promise((resolve) => { release = resolve; });
    const importing = panel.importFolder();
    await new Promise((r) => setTimeout(r, 0));
    const seen = [document.querySelector('#cache-repack .repack-message').textContent];
    emit('cache-repack:import', { done: 500, total: 501 });
    seen.push(document.querySelector('#cache-repack .repack-message').textContent);
    release({ files: 501, ignored: 2 });
    await importing;
    seen.push(document.querySelector('#cache-repack .repack-message').textContent);
    answer.MorviImportRawSpriteFolder = () => ({ files: 3, ignored: 0 });
    await panel.importFolder();
    seen.push(document.querySelector('#cache-repack .repack-message').textContent);
    answer.MorviImportRawSpriteFolder = () => null;
    await panel.importFolder();
    seen.push(document.querySelector('#cache-repack .repack-message').textContent);
    return seen;
  }, list([]));
  assert.deepEqual(progress, [
    'Choose a raw sprite folder to import.',
    'Importing raw sprites · 500 / 501',
    'Imported 501 raw files; skipped 2 other files. Repack the full cache to compile them.',
    'Imported 3 raw files. Repack the full cache to compile them.',
    'Ready to repack the complete cache and both sprite formats.',
  ]);
  assert.equal((await called(page, 'MorviCacheRepackAction')).length, 4);  // a list after each
  await context.close();
});

test('the hub and the sprite editor each hold a panel that drives only itself', async () => {
  const { page, pageErrors, context } = await fresh();
  const seen = await page.evaluate(async ([ready, started]) => {
    const t = document.createElement('template');
    t.innerHTML = await (await fetch('/views/sprite-group.html')).text();
    document.body.append(t.content);
    answer.MorviCacheRepackAction = (action) => (action === 'start' ? started : ready);
    mountPanel();
    mountRepackPanel(document.querySelector('#sg-repack'), backend, life, { onEvent });
    await settle();
    const ids = [...document.querySelectorAll('[id]')].map((e) => e.id);
    const message = (slot) => document.querySelector(`${slot} .repack-message`).textContent;
    const barShown = (slot) => !document.querySelector(`${slot} .repack-bar`).classList.contains('hide');
    document.querySelector('#sg-repack .repack-start').click();
    await settle();
    const afterStart = [message('#cache-repack'), barShown('#cache-repack'), message('#sg-repack'),
      barShown('#sg-repack')];
    document.querySelector('#cache-repack .repack-delete').click();
    document.querySelector('#sg-repack .repack-delete').click();
    await settle();
    return { duplicates: ids.filter((id, i) => ids.indexOf(id) !== i), afterStart,
      actions: calls.map((c) => c[1].slice(0, 2)) };
  }, [list([]), running]);
  assert.deepEqual(seen.duplicates, []);
  assert.deepEqual(seen.afterStart, ['Ready to repack the complete cache and both sprite formats.', false,
    'Packing named files · 120 / 600', true]);
  // The hub's panel has no build to delete; the editor's deletes its own.
  assert.deepEqual(seen.actions, [['list', ''], ['list', ''], ['start', ''], ['delete', '5eed000000009e37'],
    ['list', '']]);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('without the repack method every button is off and the panel says why', async () => {
  const { page, context } = await fresh();
  await page.evaluate(() => {
    window.missing = ['MorviCacheRepackAction'];
    mountPanel();
  });
  assert.equal(await text(page, '#cache-repack .repack-message'), 'The cache repacker requires the current native launcher.');
  assert.equal(await page.$$eval('#cache-repack .repack-panel button', (bs) => bs.every((b) => b.disabled)), true);
  assert.deepEqual(await page.evaluate(() => calls), []);
  await context.close();
});

test('the hub shows the source and the counts, and only the panel in mock mode', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(async () => {
    answer.MorviCacheRepackAction = () => ({ raw_import: { files: 0, bytes: 0 }, jobs: [] });
    answer.CacheGetActiveSource = () => ({ id: 'morvi-live', name: 'Morvi live cache', url: 'https://cdn.morvi.gg', is_default: true });
    answer.CacheGetStats = () => ({ source: {}, item_count: 12345, npc_count: -1, loc_count: 0, seq_count: 7,
      sprite_count: 80, interface_count: 12 });
    answer.CacheGetVcsLog = () => ({ head: '', entries: [], has_more: false, next_cursor: '' });
    await makeView().open(life);
  });
  assert.equal(await text(page, '#cache-source-pill'), 'Morvi live cache · APK + JAR');
  assert.equal(await page.$eval('#cache-source-pill', (p) => p.classList.contains('good')), true);
  assert.equal(await text(page, '#cache-source-url'), 'https://cdn.morvi.gg');
  assert.equal(await text(page, '#cache-tile-source'), 'HARN live CDN');
  const tiles = await page.$$eval('[id^="cache-tile-"]', (ts) => ts.slice(1, 7).map((t) => t.textContent));
  assert.deepEqual(tiles, [(12345).toLocaleString(), '—', '0', '7', '80', '12']);
  const cells = await page.$$eval('[id^="cache-count-"]', (cs) => cs.map((c) => c.textContent));
  assert.deepEqual(cells, [(12345).toLocaleString(), '—', '0', '7', '80', '12']);
  assert.equal(await text(page, '#cache-history-summary'), 'No commits yet — make an edit in any editor to start the history.');
  assert.equal(await text(page, '#cache-history'), 'Workspace is clean — no edits in the cache repo yet.');
  // The panel came first, then one read of each after another.
  assert.deepEqual((await page.evaluate(() => calls)).map((c) => c[0]),
    ['MorviCacheRepackAction', 'CacheGetActiveSource', 'CacheGetStats', 'CacheGetVcsLog']);
  assert.deepEqual((await called(page, 'CacheGetVcsLog'))[0], ['', 30, '']);

  // A failed count read shows "?" in five tiles; interfaces keep theirs.
  await page.evaluate(async () => {
    answer.CacheGetStats = () => Promise.reject(new Error('down'));
    document.querySelector('#cache-rescan').click();
    await new Promise((r) => setTimeout(r, 10));
  });
  const failed = await page.$$eval('[id^="cache-tile-"]', (ts) => ts.slice(1, 7).map((t) => t.textContent));
  assert.deepEqual(failed, ['?', '?', '?', '?', '?', '12']);

  await page.evaluate(async () => {
    calls.length = 0;
    document.querySelector('#cache-source-pill').textContent = 'Loading…';
    await makeView(false).open(life);
  });
  assert.equal(await text(page, '#cache-source-pill'), 'Desktop backend not available (mock mode)');
  assert.deepEqual((await page.evaluate(() => calls)).map((c) => c[0]), ['MorviCacheRepackAction']);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('history: pages join without repeating a sha, ages, paths and the revert rule', async () => {
  const { page, pageErrors, context } = await fresh();
  const pages = [
    { head: 'abcdef0123456789', has_more: true, next_cursor: 'c1', entries: [
      commit('aaaaaaa1', { when: '2026-12-31T11:59:00Z', author_name: '<b>Sam</b>' }),
      commit('bbbbbbb2', { when: '2026-12-31T11:59:01Z', subject: 'revert items/1.toml', files: ['items/1.toml'] }),
      commit('ccccccc3', { when: '2026-12-30T11:00:00Z', files: ['a.toml'], file_count: 2 }),
    ] },
    { head: '', has_more: false, next_cursor: '', entries: [
      commit('ccccccc3'),
      commit('ddddddd4', { when: '2026-12-31T09:00:00Z', subject: 'replace sprite 12', files: ['s/1.png', 's/2.png', 's/3.png', 's/4.png'], file_count: 5 }),
      commit('eeeeeee5', { when: 'yesterday', subject: 'initial: import the cache' }),
      commit('fffffff6', { when: '', files_truncated: true }),
      commit('ggggggg7', { revertable: 'true' }),
    ] },
  ];
  await page.evaluate(async (ps) => {
    answer.MorviCacheRepackAction = () => ({ raw_import: { files: 0, bytes: 0 }, jobs: [] });
    answer.CacheGetActiveSource = () => ({ name: 'Morvi live cache', url: '' });
    answer.CacheGetStats = () => ({});
    answer.CacheGetVcsLog = (path, limit, cursor) => {
      if (window.olderFails && cursor) throw new Error('timeout');
      return cursor ? ps[1] : ps[0];
    };
    window.view = makeView();
    await view.open(life);
  }, pages);
  const rows = () => page.$$eval('.cache-commit', (rs) => rs.map((r) => ({
    kind: r.className.replace('cache-commit ', ''),
    lines: [...r.querySelectorAll('.cache-commit-body > div')].map((d) => d.textContent),
    revert: !!r.querySelector('.cache-revert'),
  })));
  assert.equal(await text(page, '#cache-history-summary'),
    '3 loaded commits · HEAD abcdef01 · last edit 1m ago by <b>Sam</b>');
  let got = await rows();
  assert.deepEqual(got[0], { kind: 'edit', lines: ['edit item 4151', '<b>Sam</b> · 1m ago · aaaaaaa', 'items/4151.toml'], revert: true });
  assert.deepEqual(got[1].lines[1], 'Staff Sam · 59s ago · bbbbbbb');
  assert.equal(got[1].kind, 'revert');
  assert.deepEqual(got[2], { kind: 'edit', lines: ['edit item 4151', 'Staff Sam · 1d ago · ccccccc', 'a.toml +1 more'], revert: false });

  // An older page that fails keeps what is there and offers a retry.
  await page.evaluate(async () => {
    window.olderFails = true;
    await view.loadOlder();
  });
  assert.equal(await text(page, '#cache-history-summary'), "Couldn't load log: timeout");
  assert.equal(await text(page, '#cache-older'), 'Retry older commits');
  assert.equal(await disabled(page, 'cache-older'), false);

  await page.evaluate(async () => {
    window.olderFails = false;
    document.querySelector('#cache-older').click();
    await new Promise((r) => setTimeout(r, 10));
  });
  assert.deepEqual((await called(page, 'CacheGetVcsLog')).map((a) => a[2]), ['', 'c1', 'c1']);
  got = await rows();
  assert.deepEqual(got.map((r) => r.lines[1].split(' · ')[2]),
    ['aaaaaaa', 'bbbbbbb', 'ccccccc', 'ddddddd', 'eeeeeee', 'fffffff', 'ggggggg']);
  assert.deepEqual(got.map((r) => r.revert), [true, true, false, false, false, false, false]);
  assert.deepEqual(got[3], { kind: 'sprite', lines: ['replace sprite 12', 'Staff Sam · 3h ago · ddddddd', 's/1.png, s/2.png, s/3.png +2 more'], revert: false });
  assert.equal(got[4].kind, 'initial');
  assert.equal(got[4].lines[1], 'Staff Sam · yesterday · eeeeeee');
  assert.equal(got[5].lines[1], 'Staff Sam ·  · fffffff');
  assert.equal(await page.$('#cache-older'), null);
  assert.equal(await text(page, '#cache-history-summary'), '7 recent commits · HEAD abcdef01 · last edit 1m ago by <b>Sam</b>');
  assert.equal(await page.$$eval('.cache-commit b', (b) => b.length), 0);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('revert asks first, reloads on success and shows a failure for 2 s', async () => {
  const { page, context } = await fresh();
  await page.evaluate(async (c) => {
    answer.MorviCacheRepackAction = () => ({ raw_import: { files: 0, bytes: 0 }, jobs: [] });
    answer.CacheGetActiveSource = () => ({ name: 'Morvi live cache', url: '' });
    answer.CacheGetStats = () => ({});
    answer.CacheGetVcsLog = () => ({ head: 'h', has_more: false, next_cursor: '', entries: [c] });
    window.view = makeView();
    await view.open(life);
  }, commit('aaaaaaa1'));
  const outcomes = [
    [false, null, 'Revert', null],
    [true, { ok: false, error: 'conflict' }, 'Failed', 'conflict'],
    [true, { ok: false }, 'Failed', 'unknown'],
    [true, { reject: 'HTTP 500' }, 'Error', 'HTTP 500'],
  ];
  for (const [yes, result, label, tip] of outcomes) {
    const seen = await page.evaluate(async ([y, r]) => {
      replies.push(y);
      laters.length = 0;
      answer.CacheRevertFile = () => {
        if (r && r.reject) throw new Error(r.reject);
        return r;
      };
      const b = document.querySelector('.cache-revert');
      b.click();
      await new Promise((res) => setTimeout(res, 10));
      const out = [b.textContent, b.title || null, b.disabled, laters.length];
      laters.forEach((fn) => fn());
      return [...out, b.textContent, b.disabled];
    }, [yes, result]);
    assert.deepEqual(seen, yes ? [label, tip, true, 1, 'Revert', false] : ['Revert', null, false, 0, 'Revert', false]);
  }
  assert.equal((await page.evaluate(() => dialogLog))[0], 'Revert items/4151.toml to its state before this edit?');
  assert.deepEqual((await called(page, 'CacheRevertFile'))[0], ['aaaaaaa1', 'items/4151.toml']);

  await page.evaluate(async () => {
    replies.push(true);
    answer.CacheRevertFile = () => ({ ok: true, head: 'h2' });
    document.querySelector('.cache-revert').click();
    await new Promise((res) => setTimeout(res, 10));
  });
  assert.equal((await called(page, 'CacheGetVcsLog')).length, 2);
  await context.close();
});
