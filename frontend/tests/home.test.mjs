// The home view inside a simulated launcher window: the loader rows fed by
// "loader:progress", the Play button's states, the purge buttons with the
// game's running mark, and the Android card. A recording stand-in answers
// every bound call and sends the shell's events.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startServer, launchBrowser, openPage, booted, fakeBindings, nativeStandIn,
} from './harness.mjs';

const STOP_ARM_MS = 600;

const METHODS = [
  'CheckForUpdate', 'ConsumeDeepLink', 'GetLauncherStatus', 'GetNews', 'GetSupportTickets', 'IsGameRunning', 'LastTab',
  'LoadConfig', 'ObserveDevice', 'OpenExternal', 'PlayGame', 'PurgeClientCache', 'PurgeClientJar',
  'RevalidateStoredToken', 'RunPostLoginFlow', 'ShowPrivacyNoticeIfNeeded', 'StopGame', 'Version',
];

const BASE = {
  Version: '3.04', LastTab: 'home', GetNews: [], IsGameRunning: false, RunPostLoginFlow: null,
  GetSupportTickets: { tickets: { data: [] } },
  CheckForUpdate: { current_version: '3.04', server_version: '3.04', needs_update: false, maintenance: false },
  GetLauncherStatus: { version: '3.04', maintenance: false, motd: '', android_url: '' },
  LoadConfig: { remember_me: false, install_uuid_configured: true },
  ConsumeDeepLink: { success: false, error: 'no pending link' },
  RevalidateStoredToken: { success: false, error: 'no stored token' },
};

let server;
let chrome;

before(async () => {
  server = await startServer({
    extra: { '/js/bindings/app.js': ['text/javascript', fakeBindings(METHODS)] },
  });
  chrome = await launchBrowser();
});

after(async () => {
  await chrome?.close();
  await server?.close();
});

async function open(answers = {}) {
  const opened = await openPage(chrome.browser, 'about:blank');
  await opened.page.addInitScript(nativeStandIn({ ...BASE, ...answers }));
  await opened.page.goto(server.url);
  await booted(opened.page);
  // The home view is in the page once the dashboard is.
  await opened.page.evaluate(async () => (await import('/js/app.js')).setPane('dashboard'));
  return opened;
}

const calls = (page, name) =>
  page.evaluate((n) => window.__calls.filter((c) => c[0] === n).map((c) => c.slice(1)), name);
// Lets answered calls and their handlers run.
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 20)));

test('the loader rows follow "loader:progress" through one listener over every sign-in', async () => {
  const { page, context, pageErrors } = await open();
  const got = await page.evaluate(async () => {
    const app = await import('/js/app.js');
    const row = (name) => {
      const r = document.querySelector(`.loader-row[data-loader="${name}"]`);
      return [r.querySelector('.loader-state').textContent, r.querySelector('.loader-bar > span').style.width,
        r.querySelector('.loader-pct').textContent, r.classList.contains('loader-done'),
        r.classList.contains('loader-failed')];
    };
    const emit = (p) => window.__emit('loader:progress', p);
    const out = {};
    await app.enterDashboard({ id: 1, name: 'Lin', permissions: [] });
    out.reset = ['launcher', 'jre', 'client', 'cache'].map(row);
    out.steps = [
      { loader: 'client', title: 'Morvi.jar', detail: 'Downloading', pct: 250 },
      { loader: 'jre', title: 'Java runtime', detail: '', pct: 42.6 },
      { loader: 'cache', title: 'Game cache' },
      { loader: 'launcher', title: 'Launcher', detail: 'offline', pct: 100, done: true, err: 'offline' },
      { loader: 'cache', title: '', detail: '', pct: -5, done: true },
      { loader: 'launcher', title: 'Launcher', detail: 'Again', pct: 10 },
    ].map((p) => {
      emit(p);
      return row(p.loader);
    });
    // A long state keeps the row's title on one line.
    emit({ loader: 'cache', detail: 'The game fills its cache on first start, and this text goes on', pct: 100 });
    const height = (name) =>
      document.querySelector(`.loader-row[data-loader="${name}"] .loader-title`).getBoundingClientRect().height;
    out.titleHeights = [height('cache'), height('jre')];
    const before = document.getElementById('loaderRows').innerHTML;
    for (const p of [{ loader: 'cleanup', title: 'Cleanup', detail: 'Removed 2', pct: 100, done: true },
      { title: 'no loader', pct: 50 }, { loader: '', pct: 50 }, null]) emit(p);
    out.othersChanged = document.getElementById('loaderRows').innerHTML !== before;
    await app.enterDashboard({ id: 1, name: 'Lin', permissions: [] });
    out.again = ['launcher', 'cache'].map(row);
    out.listeners = window.__listeners['loader:progress'].length;
    return out;
  });
  assert.deepEqual(got.reset, Array(4).fill(['Waiting…', '0%', '0%', false, false]));
  assert.deepEqual(got.steps, [
    ['Downloading', '100%', '250%', false, false],
    ['Java runtime', '42.6%', '43%', false, false],
    ['Game cache', '0%', '0%', false, false],
    // A failure is no full bar at 100%: the bar stays where the work stopped.
    ['Error — offline', '0%', 'Failed', true, true],
    ['', '0%', '-5%', true, false],
    // The done mark stays until the next sign-in.
    ['Again', '10%', '10%', true, false],
  ]);
  assert.equal(got.titleHeights[0], got.titleHeights[1]);
  assert.equal(got.othersChanged, false, 'cleanup and nameless events change nothing');
  assert.deepEqual(got.again, [['Waiting…', '0%', '0%', false, false], ['Waiting…', '0%', '0%', false, false]]);
  assert.equal(got.listeners, 1);
  assert.deepEqual(await calls(page, 'RunPostLoginFlow'), [[], []]);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('the Play button goes idle, launching, running, stopping and back with the game events', async () => {
  const { page, context } = await open({ PlayGame: { deferred: true }, StopGame: { deferred: true } });
  const state = () => page.evaluate(() => {
    const b = document.getElementById('playBtn');
    return [b.textContent, b.disabled, b.classList.contains('playing'),
      document.getElementById('playMeta').textContent];
  });
  const click = () => page.evaluate(() => document.getElementById('playBtn').click());
  const step = async (f, arg) => {
    await page.evaluate(f, arg);
    await settle(page);
    return state();
  };
  const idle = ['Play', false, false, 'Morvi · checking version…'];
  const running = ['Stop', false, true, 'Game running · click Stop to quit'];
  assert.deepEqual(await state(), idle);

  await click();
  assert.deepEqual(await state(), ['Launching…', true, false, idle[3]]);
  await click();
  assert.equal((await calls(page, 'PlayGame')).length, 1, 'a second click while launching calls nothing');
  // The launch reports the start before its call returns.
  assert.deepEqual(await step(() => window.__emit('game:started')), running);
  assert.deepEqual(await step(() => window.__settle('PlayGame', { value: null })), running);

  await page.waitForTimeout(STOP_ARM_MS);
  await click();
  assert.deepEqual(await state(), ['Stopping…', true, true, running[3]]);
  // A failed stop says why and gives the button back.
  assert.deepEqual(await step(() => window.__settle('StopGame', { reject: 'kill failed' })),
    ['Stop', false, true, 'Could not stop the game: kill failed']);
  await click();
  assert.equal((await calls(page, 'StopGame')).length, 2, 'Stop can be tried again');
  assert.deepEqual(await step(() => window.__emit('game:stopped')),
    ['Play', false, false, 'Ready · click to launch']);

  // A double click on Play: the second click lands on the Stop that has just
  // appeared and is ignored.
  await page.evaluate(() => window.__settle('StopGame', { value: null }));
  await click();
  await click();
  await step(() => window.__emit('game:started'));
  await click();
  assert.equal((await calls(page, 'StopGame')).length, 2, 'no stop within the first moment');
  assert.deepEqual(await state(), running);
  await step(() => window.__settle('PlayGame', { value: null }));
  await step(() => window.__emit('game:stopped'));

  // A refused Play shows why, or a fallback without a message.
  for (const [reject, meta] of [['The game is already running.', 'The game is already running.'],
    ['', 'Could not launch — check log']]) {
    await click();
    assert.deepEqual(await step((r) => window.__settle('PlayGame', { reject: r }), reject),
      ['Play', false, false, meta]);
  }
  await context.close();
});

test('the purge buttons follow the running game and report each purge on the status line', async () => {
  const { page, context } = await open({
    IsGameRunning: true, PurgeClientJar: { deferred: true }, PurgeClientCache: { deferred: true },
  });
  const state = () => page.evaluate(() => {
    const line = document.getElementById('purgeStatus');
    return [document.getElementById('purgeJarBtn').disabled, document.getElementById('purgeCacheBtn').disabled,
      line.textContent, ['ok', 'err', 'info'].filter((c) => line.classList.contains(c)).join()];
  });
  const click = (id) => page.evaluate((i) => document.getElementById(i).click(), id);
  const RUNNING = 'Close the running game before purging client files.';

  // The buttons name the Linux places and what the next start does.
  const titles = await page.evaluate(() =>
    ['purgeJarBtn', 'purgeCacheBtn'].map((id) => document.getElementById(id).title));
  assert.deepEqual(titles, [
    'Delete ~/Morvi/Morvi.jar; the next start installs the client again (the backup may be restored first)',
    'Delete local cache files from ~/Morvi/game; the game fills its cache again on its next start',
  ]);
  // The game ran already when the view was wired.
  assert.deepEqual(await state(), [true, true, RUNNING, 'info']);
  assert.equal(await page.evaluate(() => document.getElementById('playBtn').textContent), 'Stop');
  await click('purgeJarBtn');
  await page.evaluate(() => window.__emit('game:stopped'));
  assert.deepEqual(await state(), [false, false, '', ''], 'the warning goes with the game');

  for (const [id, method, answer, line, cls] of [
    ['purgeCacheBtn', 'PurgeClientCache', { ok: true, filesRemoved: 3, bytesFreed: 0 },
      'Purged game cache: 3 files (0 B).', 'ok'],
    ['purgeJarBtn', 'PurgeClientJar', { ok: true, filesRemoved: 1, bytesFreed: 1536 },
      'Purged Morvi.jar: 1 file (1.5 KB).', 'ok'],
    ['purgeJarBtn', 'PurgeClientJar', { ok: true, notFound: true, path: '/home/u/Morvi/Morvi.jar',
      filesRemoved: 0, bytesFreed: 0 }, 'Nothing to purge — Morvi.jar not present at /home/u/Morvi/Morvi.jar.', 'info'],
    ['purgeCacheBtn', 'PurgeClientCache', { ok: false }, 'Purge game cache failed: unknown error.', 'err'],
  ]) {
    await click(id);
    const pending = await state();
    assert.deepEqual([pending[2], pending[3]], [`Purging ${id === 'purgeJarBtn' ? 'Morvi.jar' : 'game cache'}…`, '']);
    assert.equal(pending[id === 'purgeJarBtn' ? 0 : 1], true, 'the clicked button waits for its purge');
    await page.evaluate(([m, a]) => window.__settle(m, { value: a }), [method, answer]);
    await settle(page);
    assert.deepEqual(await state(), [false, false, line, cls], line);
  }

  // A game that starts during a purge disables both buttons again when it ends.
  await click('purgeJarBtn');
  await page.evaluate(() => window.__emit('game:started'));
  await page.evaluate(() => window.__settle('PurgeClientJar', { reject: 'worker gone' }));
  await settle(page);
  assert.deepEqual(await state(), [true, true, RUNNING, 'info']);
  await click('purgeCacheBtn');
  assert.equal((await calls(page, 'PurgeClientCache')).length, 2, 'no purge while the game runs');
  assert.equal((await calls(page, 'PurgeClientJar')).length, 3);
  await context.close();
});

test('the Android link opens nothing until the launcher status names the address', async () => {
  const { page, context } = await open();
  await page.evaluate(async () => (await import('/js/app.js')).enterDashboard({ id: 1, name: 'Lin', permissions: [] }));
  const link = await page.evaluate(() => {
    const a = document.getElementById('androidBtn');
    return [a.getAttribute('href'), a.getAttribute('aria-disabled')];
  });
  assert.deepEqual(link, [null, 'true']);
  await page.click('#androidBtn');
  await settle(page);
  assert.deepEqual(await calls(page, 'OpenExternal'), []);
  assert.equal(page.url(), `${server.url}/`);
  await context.close();
});

test('the Android card draws the address as a QR code and its link opens the address the status named', async () => {
  // The build setting, as GetLauncherStatus reports it, not a page constant.
  const address = 'https://example.org/morvi.apk?from=launcher';
  const { page, context, consoleLines } = await open({
    GetLauncherStatus: { ...BASE.GetLauncherStatus, android_url: address },
  });
  const got = await page.evaluate((url) => {
    const svg = document.querySelector('#qrBox > svg');
    const qr = window.qrcode(0, 'M');
    qr.addData(url);
    qr.make();
    const n = qr.getModuleCount();
    const dark = [];
    for (let row = 0; row < n; row++)
      for (let col = 0; col < n; col++) if (qr.isDark(row, col)) dark.push(`${col},${row}`);
    const [bg, group] = svg.children;
    return {
      attrs: ['viewBox', 'width', 'height', 'shape-rendering', 'aria-label'].map((a) => svg.getAttribute(a)),
      n,
      bg: [bg.tagName, bg.getAttribute('width'), bg.getAttribute('height'), bg.getAttribute('fill')],
      fill: group.getAttribute('fill'),
      modules: [...group.children].map((r) => `${r.getAttribute('x')},${r.getAttribute('y')}`),
      sizes: new Set([...group.children].map((r) => `${r.getAttribute('width')}x${r.getAttribute('height')}`)).size,
      dark,
      href: document.getElementById('androidBtn').getAttribute('href'),
    };
  }, address);
  assert.deepEqual(got.attrs, [`0 0 ${got.n} ${got.n}`, '128', '128', 'crispEdges', 'Android APK QR code']);
  assert.deepEqual(got.bg, ['rect', String(got.n), String(got.n), '#0f0c10']);
  assert.equal(got.fill, '#e6e7ea');
  assert.deepEqual(got.modules, got.dark, 'one square per dark module, rows top to bottom');
  assert.equal(got.sizes, 1);
  assert.equal(got.href, address);

  await page.evaluate(async () => (await import('/js/app.js')).enterDashboard({ id: 1, name: 'Lin', permissions: [] }));
  await page.click('#androidBtn');
  await settle(page);
  assert.deepEqual(await calls(page, 'OpenExternal'), [[address]]);
  assert.equal(page.url(), `${server.url}/`);

  // Without the generator the placeholder stays.
  const kept = await page.evaluate(async () => {
    const home = await import('/js/views/home/home.js');
    const box = document.getElementById('qrBox');
    box.replaceChildren(Object.assign(document.createElement('i'), { id: 'placeholder' }));
    const qrcode = window.qrcode;
    window.qrcode = undefined;
    home.renderAndroidQR('https://morvi.gg/x');
    window.qrcode = qrcode;
    return box.innerHTML;
  });
  assert.equal(kept, '<i id="placeholder"></i>');
  assert.ok(consoleLines.some((l) => l.type === 'warning' && l.text.startsWith('[qr] window.qrcode not loaded')));
  await context.close();
});

test('"update:progress" moves the updating pane: texts when given, the bar clamped, the number not', async () => {
  const { page, context } = await open();
  const got = await page.evaluate(() => {
    const read = () => [document.getElementById('updatingTitle').textContent,
      document.getElementById('updatingDetail').textContent,
      document.getElementById('updatingBarFill').style.width, document.getElementById('updatingPct').textContent];
    return [
      { title: 'Downloading launcher', detail: '', pct: 250 },
      { detail: 'v3.04 → v3.05', pct: 42.6 },
      { title: '', pct: 'half' },
      { pct: -5 },
      null,
    ].map((p) => {
      window.__emit('update:progress', p);
      return read();
    });
  });
  const detail = 'Contacting morvi.gg';
  assert.deepEqual(got, [
    ['Downloading launcher', detail, '100%', '250%'],
    ['Downloading launcher', 'v3.04 → v3.05', '42.6%', '43%'],
    ['Downloading launcher', 'v3.04 → v3.05', '42.6%', '43%'],
    ['Downloading launcher', 'v3.04 → v3.05', '0%', '-5%'],
    ['Downloading launcher', 'v3.04 → v3.05', '0%', '-5%'],
  ]);
  await context.close();
});

test('a long failure keeps Play and its line inside the banner, and a failed row readable', async () => {
  const raw = `download failed: ${'x'.repeat(400)} Connection reset by peer while reading https://release.example/a/b/c`;
  const { page, context } = await open({ PlayGame: { reject: raw } });
  await page.evaluate(async () => (await import('/js/app.js')).enterDashboard({ id: 1, name: 'Lin', permissions: [] }));
  await page.click('#playBtn');
  await settle(page);
  await page.evaluate((err) => window.__emit('loader:progress', { loader: 'client', title: 'Morvi.jar', pct: 100, done: true, err }), raw);
  const got = await page.evaluate(() => {
    const box = (sel) => document.querySelector(sel).getBoundingClientRect();
    const inside = (inner, outer) => inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5
      && inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;
    const hero = box('.hero');
    const row = document.querySelector('.loader-row[data-loader="client"]');
    const state = row.querySelector('.loader-state');
    return {
      play: inside(box('#playBtn'), hero),
      meta: inside(box('#playMeta'), hero),
      playWidth: box('#playBtn').width,
      label: document.getElementById('playBtn').textContent,
      disabled: document.getElementById('playBtn').disabled,
      stateWhole: state.scrollWidth <= state.clientWidth + 1,
      stateInRow: inside(state.getBoundingClientRect(), row.getBoundingClientRect()),
      title: state.title,
      barColor: getComputedStyle(row.querySelector('.loader-bar > span')).backgroundColor,
      doneColor: (() => {
        const other = document.querySelector('.loader-row[data-loader="cache"]');
        other.classList.add('loader-done');
        return getComputedStyle(other.querySelector('.loader-bar > span')).backgroundColor;
      })(),
    };
  });
  assert.equal(got.play, true, 'Play inside the banner');
  assert.equal(got.meta, true, 'its line inside the banner');
  assert.ok(got.playWidth > 100, `Play keeps its width (${got.playWidth})`);
  assert.deepEqual([got.label, got.disabled], ['Play', false], 'Play can be tried again');
  assert.equal(got.stateWhole, true, 'the failed row wraps its text');
  assert.equal(got.stateInRow, true);
  assert.equal(got.title, `Error — ${raw}`);
  assert.notEqual(got.barColor, got.doneColor, 'a failed bar is not a finished one');
  await context.close();
});

test('the support badge and its ticket refresh start with the dashboard, before Support is opened', async () => {
  const { page, context } = await open({
    GetSupportTickets: { tickets: { data: [
      { reference: 'T-1', subject: 'Crash', status: 'open', unread: true },
      { reference: 'T-2', subject: 'Old', status: 'closed', unread: false },
    ] } },
  });
  await page.evaluate(async () => (await import('/js/app.js')).enterDashboard({ id: 1, name: 'Lin', permissions: [] }));
  await page.waitForFunction(() => !document.getElementById('supportBadge').classList.contains('hide'));
  assert.equal(await page.textContent('#supportBadge'), '1');
  assert.equal(await page.evaluate(() => document.querySelector('section.view.active')?.dataset.view), 'home');
  assert.equal((await calls(page, 'GetSupportTickets')).length, 1);
  await context.close();
});
