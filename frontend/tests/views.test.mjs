// The dashboard views' life cycle and the side bar drawn from the view table,
// in headless Chromium against a recording stand-in of the launcher, on a
// held clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openPage, booted, fakeBindings, nativeStandIn } from './harness.mjs';

const METHODS = [
  'CheckForUpdate', 'ConsumeDeepLink', 'GetClientLogDelta', 'GetLauncherLogDelta', 'GetLauncherStatus',
  'GetNews', 'GetServerLogDelta', 'GetSupportTickets', 'IsGameRunning', 'LastTab', 'ListCrashLogs',
  'LoadConfig', 'LogFrontendError', 'Logout', 'RevalidateStoredToken', 'SetLastTab', 'Version',
];

const ANSWERS = {
  CheckForUpdate: { needs_update: false, maintenance: false },
  ConsumeDeepLink: { success: false, error: 'no pending link' },
  RevalidateStoredToken: { success: false, error: 'no stored token' },
  LastTab: 'home',
  LoadConfig: { username: '', remember_me: false, font_size: 13 },
  GetNews: [],
  GetClientLogDelta: { path: '', content: '', to_offset: 0 },
  GetLauncherLogDelta: { path: '', content: '', to_offset: 0 },
  ListCrashLogs: [],
  GetSupportTickets: { tickets: { data: [] } },
  Version: '3.04',
};

const STAFF = { id: 3, name: 'sam', email: 'sam@morvi.test', roles: [], permissions: ['view client logs'] };

let server;
let chrome;

before(async () => {
  server = await startServer({ extra: { '/js/bindings/app.js': ['text/javascript', fakeBindings(METHODS)] } });
  chrome = await launchBrowser();
});

after(async () => {
  await chrome?.close();
  await server?.close();
});

// The page in the launcher's stand-in, booted on a held clock, with a
// signed-in user on the dashboard.
async function openDashboard(user = STAFF) {
  const opened = await openPage(chrome.browser, 'about:blank');
  await opened.page.clock.install();
  await opened.page.addInitScript(nativeStandIn(ANSWERS));
  await opened.page.goto(server.url);
  await booted(opened.page);
  await opened.page.evaluate(async (u) => {
    const app = await import('/js/app.js');
    app.applyAuthority(u);
    app.setPane('dashboard');
  }, user);
  return opened;
}

// Runs the page's clock forward and answers how often each method was
// called meanwhile.
async function callsDuring(page, ms, names) {
  await page.evaluate(() => { window.__calls = []; });
  await page.clock.runFor(ms);
  await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
  return page.evaluate((n) => Object.fromEntries(n.map((name) =>
    [name, window.__calls.filter((c) => c[0] === name).length])), names);
}

// Calls an export of the application module with the arguments.
const app = (page, name, ...args) => page.evaluate(async ([n, a]) => {
  const mod = await import('/js/app.js');
  return mod[n](...a);
}, [name, args]);

// Waits, in real time, for a condition in the page while its clock is held.
async function until(page, fn, arg) {
  const deadline = Date.now() + 10000;
  while (!(await page.evaluate(fn, arg))) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${fn}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

function setWindowHidden(page, hidden) {
  return page.evaluate((h) => {
    Object.defineProperty(document, 'visibilityState', { value: h ? 'hidden' : 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

test('a view polls only while it is shown: not behind another view, pane or a hidden window', async () => {
  const { page, context, pageErrors } = await openDashboard();
  const LOG = ['GetClientLogDelta'];
  await page.evaluate(() => { window.__calls = []; });
  await app(page, 'showView', 'client-logs');
  // The loader's module arrives in real time; the view reads its log once on load.
  await until(page, () => window.__calls.some((c) => c[0] === 'GetClientLogDelta'));
  assert.equal((await callsDuring(page, 6100, LOG)).GetClientLogDelta, 3, 'every 2 s while shown');

  await app(page, 'showView', 'home');
  assert.equal((await callsDuring(page, 10000, LOG)).GetClientLogDelta, 0, 'behind another view');

  await app(page, 'showView', 'client-logs');
  assert.equal((await callsDuring(page, 2100, LOG)).GetClientLogDelta, 1, 'again once it is back');

  await app(page, 'setPane', 'login');
  assert.equal((await callsDuring(page, 10000, LOG)).GetClientLogDelta, 0, 'behind the sign-in pane');
  await app(page, 'setPane', 'dashboard');

  await setWindowHidden(page, true);
  assert.equal((await callsDuring(page, 10000, LOG)).GetClientLogDelta, 0, 'in a hidden window');
  await setWindowHidden(page, false);
  assert.equal((await callsDuring(page, 2100, LOG)).GetClientLogDelta, 1);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('the support refresh runs once per 30 s on the dashboard however often the view reloads, and ends at sign-out', async () => {
  const { page, context, pageErrors } = await openDashboard();
  const T = ['GetSupportTickets'];
  for (let i = 1; i <= 3; i++) {
    await app(page, 'showView', 'support');
    await until(page, (n) => window.__calls.filter((c) => c[0] === 'GetSupportTickets').length === n, i);
    await app(page, 'showView', 'home');
  }
  assert.equal((await callsDuring(page, 30100, T)).GetSupportTickets, 1, 'the badge stays current behind other views');
  await app(page, 'setPane', 'login');
  assert.equal((await callsDuring(page, 60000, T)).GetSupportTickets, 0, 'not while the dashboard is hidden');
  await page.evaluate(async () => {
    const a = await import('/js/app.js');
    a.loadedViews.clear();
    a.setPane('dashboard');
  });
  assert.equal((await callsDuring(page, 60000, T)).GetSupportTickets, 0, 'a forgotten view has stopped');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('a view hears shown, hidden and left, its polls and frames stop with it, and a guard can keep it open', async () => {
  const { page, context, pageErrors } = await openDashboard();
  await page.evaluate(async () => {
    const app = await import('/js/app.js');
    window.__log = [];
    window.__frames = 0;
    window.__mayLeave = () => true;
    app.viewLoaders.music = (life) => {
      window.__life = life;
      window.__log.push(`load shown=${life.shown}`);
      life.every(1000, () => window.__log.push('tick'));
      life.frames(() => { window.__frames += 1; });
      for (const event of ['shown', 'hidden', 'left']) life.on(event, () => window.__log.push(event));
      life.beforeLeave(() => window.__mayLeave());
    };
  });
  const log = () => page.evaluate(() => window.__log.splice(0));
  const frames = () => page.evaluate(() => { const n = window.__frames; window.__frames = 0; return n; });
  const active = () => page.evaluate(() => document.querySelector('section.view.active').dataset.view);

  await app(page, 'showView', 'music');
  await page.clock.runFor(3100);
  assert.deepEqual(await log(), ['load shown=true', 'tick', 'tick', 'tick']);
  assert.ok((await frames()) > 100, 'the render loop runs while shown');

  // A guard that refuses keeps the view, and its polls, as they are.
  await page.evaluate(() => { window.__mayLeave = () => false; });
  assert.equal(await app(page, 'showView', 'news'), false);
  assert.equal(await active(), 'music');
  await page.clock.runFor(1000);
  assert.deepEqual(await log(), ['tick']);

  // A guard that asks: nothing else opens meanwhile, and its yes lets the view go.
  await page.evaluate(() => {
    window.__mayLeave = () => new Promise((resolve) => { window.__answer = resolve; });
    window.__opened = (async () => (await import('/js/app.js')).showView('news'))();
  });
  assert.equal(await app(page, 'showView', 'account'), false);
  assert.equal(await active(), 'music');
  await page.evaluate(() => window.__answer(true));
  assert.equal(await page.evaluate(() => window.__opened), true);
  assert.equal(await active(), 'news');
  assert.deepEqual(await log(), ['hidden', 'left']);
  await frames();
  await page.clock.runFor(5000);
  assert.deepEqual(await log(), [], 'no tick behind another view');
  assert.equal(await frames(), 0, 'no frame behind another view');

  // Back again: no second load, the same life resumes; the pane hides it.
  await page.evaluate(() => { window.__mayLeave = () => true; });
  await app(page, 'showView', 'music');
  await page.clock.runFor(1000);
  await app(page, 'setPane', 'login');
  await page.clock.runFor(5000);
  await app(page, 'setPane', 'dashboard');
  assert.deepEqual(await log(), ['shown', 'tick', 'hidden', 'shown']);

  // Forgotten, the run ends: nothing ticks, draws or guards any more.
  await page.evaluate(() => { window.__mayLeave = () => false; });
  await page.evaluate(async () => (await import('/js/app.js')).loadedViews.delete('music'));
  await frames();
  await page.clock.runFor(5000);
  assert.equal(await page.evaluate(() => window.__life.shown), false);
  assert.equal(await frames(), 0);
  assert.equal(await app(page, 'showView', 'home'), true);
  assert.deepEqual(await log(), []);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('the side bar holds one entry per view of the table, in its groups, gated by the views\' permissions', async () => {
  const { page, context } = await openDashboard({ id: 8, name: 'dee', roles: [], permissions: ['game.drops.manage'] });
  const got = await page.evaluate(async () => {
    const { VIEW_MANIFEST } = await import('/js/views/manifest.js');
    const bar = document.querySelector('.sidebar');
    const visible = (e) => !e.closest('.hide');
    return {
      order: [...bar.querySelectorAll('[data-view]')].map((e) => e.dataset.view),
      labels: VIEW_MANIFEST.map((v) => bar.querySelector(`[data-view="${v.name}"] .label`).textContent === v.label),
      shown: [...bar.querySelectorAll('[data-view], .group-title, .nav-folder-toggle')].filter(visible)
        .map((e) => e.dataset.view || e.textContent),
      lastRow: bar.querySelector('.dock').lastElementChild.id,
    };
  });
  assert.deepEqual(got.order, ['home', 'news', 'account', 'music', 'support', 'admin', 'client-logs', 'server',
    'stores', 'cache', 'sprite-group', 'model', 'item', 'npc', 'npc-placement', 'npc-drops', 'object', 'anim',
    'texture', 'interface', 'map', 'settings']);
  assert.ok(got.labels.every(Boolean));
  assert.deepEqual(got.shown, ['home', 'news', 'account', 'support', 'Game Data Tools', 'NPC Data', 'npc-drops',
    'settings']);
  assert.equal(got.lastRow, 'logoutBtn');
  await context.close();
});
