// The interface frame in headless Chromium: boot, panes, views, gating, the
// start-up failure screen and the window buttons.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { mkdir } from 'node:fs/promises';
import {
  startServer, launchBrowser, openPage, booted, fakeBindings, screenshotDir,
} from './harness.mjs';

let server;
let chrome;

before(async () => {
  server = await startServer();
  chrome = await launchBrowser();
});

after(async () => {
  await chrome?.close();
  await server?.close();
});

async function shot(page, name) {
  if (!screenshotDir) return;
  await mkdir(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

const pane = (page) => page.evaluate(() => document.body.dataset.pane);
const activeView = (page) =>
  page.evaluate(() => document.querySelector('section.view.active')?.dataset.view ?? null);

test('the preview boots to the sign-in pane, and every view joins the page with the dashboard', async () => {
  const { page, context, pageErrors, consoleLines } = await openPage(chrome.browser, server.url);
  await booted(page);
  assert.equal(await pane(page), 'login');
  assert.ok(await page.isVisible('#paneLogin'));
  assert.ok(!(await page.isVisible('#paneUpdating')));
  assert.ok(!(await page.isVisible('#paneDashboard')));
  // The sign-in pane is drawn without the dashboard's views.
  const sections = () => page.evaluate(() =>
    [...document.querySelectorAll('main.main > section.view')].map((s) => s.dataset.view));
  assert.deepEqual(await sections(), []);
  await page.evaluate(async () => (await import('/js/app.js')).setPane('dashboard'));
  const state = await page.evaluate(async () => ({
    views: [...document.querySelectorAll('main.main > section.view')].map((s) => s.dataset.view),
    table: (await import('/js/views/manifest.js')).VIEWS,
    slotsLeft: ['titlebarSlot', 'loginSlot', 'updatingSlot', 'sidebarSlot', 'modalSlot',
      'twofaModalSlot'].filter((id) => document.getElementById(id)).length,
    title: document.title,
    devbarHidden: document.getElementById('devbar').classList.contains('hide'),
    version: document.getElementById('titlebarVer').textContent,
  }));
  assert.deepEqual(state.views, state.table);
  assert.deepEqual(state.views.slice(0, 3), ['home', 'news', 'account']);
  assert.equal(state.views.at(-1), 'settings');
  assert.equal(state.slotsLeft, 0, 'every slot is replaced by its partial');
  assert.equal(state.title, 'Morvi Launcher');
  assert.ok(state.devbarHidden, 'the pane switcher belongs to the demo mode');
  assert.equal(state.version, 'v1.00-mock');
  assert.deepEqual(pageErrors, []);
  assert.deepEqual(consoleLines.filter((l) => /bootstrap|startup failed/.test(l.text)), []);
  // The rendered icons come from a build; with them every asset loads.
  if (process.env.MORVI_GENERATED_DIR) {
    assert.deepEqual(consoleLines.filter((l) => l.type === 'error'), []);
  }
  await shot(page, 'browser-login');
  await context.close();
});

test('demo=1&view=settings opens the settings view on the dashboard', async () => {
  const { page, context, pageErrors } = await openPage(
    chrome.browser, `${server.url}/?demo=1&view=settings`);
  await booted(page);
  assert.equal(await pane(page), 'dashboard');
  assert.equal(await activeView(page), 'settings');
  assert.ok(await page.isVisible('section.view[data-view="settings"]'));
  assert.ok(await page.isVisible('#devbar'));
  assert.ok(await page.isVisible('.sidebar .item.active[data-view="settings"]'));
  // The demo user holds the staff and tool permissions, not Spotify.
  assert.ok(await page.isVisible('.sidebar [data-view="cache"]'));
  assert.ok(!(await page.isVisible('.sidebar [data-view="music"]')));
  assert.deepEqual(pageErrors, []);
  await shot(page, 'browser-settings');
  await page.click('.sidebar [data-view="home"]');
  await shot(page, 'browser-dashboard');
  // Folders toggle; a view inside a closed folder opens it again.
  await page.click('.nav-folder-toggle');
  assert.equal(await page.getAttribute('.nav-folder-toggle', 'aria-expanded'), 'false');
  assert.ok(!(await page.isVisible('.sidebar [data-view="npc-drops"]')));
  await page.evaluate(async () => (await import('/js/app.js')).showView('npc-drops'));
  assert.equal(await page.getAttribute('.nav-folder-toggle', 'aria-expanded'), 'true');
  assert.ok(await page.isVisible('.nav-folder-toggle.active'));
  await page.click('#collapseBtn');
  assert.ok(await page.evaluate(() => document.getElementById('paneDashboard').classList.contains('collapsed')));
  await page.waitForTimeout(250);
  await shot(page, 'browser-collapsed');
  await page.click('#devbar [data-demo-pane="updating"]');
  assert.equal(await pane(page), 'updating');
  await shot(page, 'browser-updating');
  await context.close();
});

test('side-bar gating follows the user\'s permissions and roles', async () => {
  const { page, context } = await openPage(chrome.browser, `${server.url}/?demo=1`);
  await booted(page);
  await page.evaluate(async () => {
    (await import('/js/app.js')).setPane('dashboard');
    const main = document.querySelector('main.main');
    main.insertAdjacentHTML('beforeend',
      '<div id="gEmpty" data-requires-permission=""></div>' +
      '<div id="gBlank" data-requires-permission=" , "></div>' +
      '<div id="gRole" data-requires-permission="" data-requires-role="server-admin"></div>' +
      '<div id="gBoth" data-requires-permission="game.devtools" data-requires-role="server-admin"></div>' +
      '<div id="gRoleOnly" class="hide" data-requires-role="server-admin"></div>');
  });
  const cases = [
    {
      name: 'nobody signed in',
      user: null,
      visible: ['gEmpty', 'gBlank'],
      views: ['home', 'news', 'account', 'support', 'settings'],
      staff: false,
      tools: false,
    },
    {
      name: 'only the drop editor permission',
      user: { id: 7, permissions: ['game.drops.manage'], roles: [] },
      visible: ['gEmpty', 'gBlank'],
      views: ['home', 'news', 'account', 'support', 'npc-drops', 'settings'],
      staff: false,
      tools: true,
    },
    {
      name: 'staff',
      user: { id: 8, permissions: ['view-admin', 'game.devtools'], roles: ['server-admin'] },
      visible: ['gEmpty', 'gBlank', 'gRole', 'gBoth'],
      views: ['home', 'news', 'account', 'support', 'admin', 'server', 'cache', 'sprite-group',
        'model', 'item', 'npc', 'npc-placement', 'object', 'anim', 'texture', 'interface', 'map',
        'settings'],
      staff: true,
      tools: true,
    },
    {
      name: 'a user without a permissions list',
      user: { id: 9, roles: ['server-admin'] },
      visible: ['gEmpty', 'gBlank', 'gRole'],
      views: ['home', 'news', 'account', 'support', 'settings'],
      staff: false,
      tools: false,
    },
  ];
  for (const c of cases) {
    const got = await page.evaluate(async (user) => {
      const app = await import('/js/app.js');
      let event = null;
      window.addEventListener('morvi:authority-change', (e) => { event = e.detail; }, { once: true });
      app.applyAuthority(user);
      app.setPane('dashboard');
      const shown = (el) => el && !el.classList.contains('hide') && el.offsetParent !== null;
      return {
        event,
        userId: window.morviAuthorityUserId,
        visible: ['gEmpty', 'gBlank', 'gRole', 'gBoth']
          .filter((id) => !document.getElementById(id).classList.contains('hide')),
        roleOnlyUntouched: document.getElementById('gRoleOnly').classList.contains('hide'),
        views: [...document.querySelectorAll('.sidebar [data-view]')]
          .filter(shown).map((el) => el.dataset.view),
        groups: [...document.querySelectorAll('.group-title')].filter(shown).map((el) => el.textContent),
        folder: shown(document.querySelector('.nav-folder-toggle')),
      };
    }, c.user);
    assert.deepEqual(got.visible, c.visible, c.name);
    assert.deepEqual(got.views, c.views, c.name);
    assert.equal(got.groups.includes('Staff'), c.staff, c.name);
    assert.equal(got.groups.includes('Game Data Tools'), c.tools, c.name);
    assert.equal(got.folder, c.tools, `${c.name}: NPC Data folder`);
    assert.equal(got.userId, c.user ? c.user.id : null, c.name);
    assert.deepEqual(got.event, { userId: c.user ? c.user.id : null }, c.name);
    assert.ok(got.roleOnlyUntouched, `${c.name}: role-only elements are left alone`);
  }
  await context.close();
});

test('a view file that cannot be fetched shows the start-up failure screen', async () => {
  const broken = await startServer({ missing: ['/views/map.html'] });
  try {
    const { page, context, consoleLines } = await openPage(chrome.browser, broken.url);
    await booted(page);
    assert.equal(await pane(page), 'updating');
    assert.equal(await page.textContent('#updatingTitle'), 'Launcher startup failed');
    assert.equal(await page.textContent('#updatingPct'), 'Repair required');
    assert.equal(await page.textContent('#updatingFootDetail'),
      'The launcher could not finish starting. Reinstalling the current release is safe.');
    const logged = consoleLines.map((l) => l.text);
    assert.ok(logged.some((t) => t.startsWith('[preview] LogFrontendError: fetch views/map.html: 404')),
      logged.join('\n'));
    assert.ok(logged.some((t) => t.startsWith('[bootstrap] launcher startup failed')));
    await shot(page, 'browser-startup-failed');
    await context.close();
  } finally {
    await broken.close();
  }
});

test('a loader runs on the first visit only; account and support on every visit', async () => {
  const { page, context } = await openPage(chrome.browser, `${server.url}/?demo=1`);
  await booted(page);
  const runs = await page.evaluate(async () => {
    const app = await import('/js/app.js');
    const runs = {};
    for (const name of ['news', 'account', 'support', 'cache']) {
      app.viewLoaders[name] = () => { runs[name] = (runs[name] || 0) + 1; };
    }
    const lastTabs = [];
    app.activeBackend().SetLastTab = async (name) => { lastTabs.push(name); };
    app.setPane('dashboard');
    for (let i = 0; i < 3; i++) {
      for (const name of ['news', 'account', 'support', 'cache', 'home']) app.showView(name);
    }
    app.showView('no-such-view');
    await new Promise((r) => setTimeout(r, 50));
    const firstRuns = { ...runs };
    const afterForget = {};
    app.loadedViews.clear();
    app.showView('news');
    await new Promise((r) => setTimeout(r, 50));
    afterForget.news = runs.news;
    return { runs: firstRuns, afterForget, lastTabs, active: document.querySelector('section.view.active').dataset.view };
  });
  assert.deepEqual(runs.runs, { news: 1, account: 3, support: 3, cache: 1 });
  assert.equal(runs.afterForget.news, 2, 'a forgotten view loads again');
  assert.equal(runs.lastTabs.length, 16, 'every opened view is remembered, unknown ones are not');
  assert.equal(runs.active, 'news');
  await context.close();
});

test('after sign-in the last tab opens unless it is home, empty or unknown', async () => {
  const { page, context } = await openPage(chrome.browser, `${server.url}/?demo=1`);
  await booted(page);
  for (const [answer, expected] of [['home', 'home'], ['', 'home'], ['no-such-view', 'home'],
    ['news', 'news']]) {
    const got = await page.evaluate(async (answer) => {
      const app = await import('/js/app.js');
      app.showView('home');
      app.activeBackend().LastTab = async () => answer;
      await app.enterDashboard({ id: 3, name: 'Ada <b>', email: 'ada@example.org', permissions: [] });
      return {
        view: document.querySelector('section.view.active').dataset.view,
        pane: document.body.dataset.pane,
        name: document.getElementById('homeUsername').innerHTML,
      };
    }, answer);
    assert.equal(got.view, expected, `LastTab answered "${answer}"`);
    assert.equal(got.pane, 'dashboard');
    assert.equal(got.name, 'Ada &lt;b&gt;', 'names go into the page as text');
  }
  await context.close();
});

test('the modal opens with its id and closes on the overlay and its buttons', async () => {
  const { page, context } = await openPage(chrome.browser, `${server.url}/?demo=1`);
  await booted(page);
  await page.evaluate(() => window.openModal(77));
  assert.equal(await page.textContent('#modalTitle'), 'Edit Varbit 77');
  assert.ok(await page.isVisible('#overlay .modal'));
  await page.click('#overlay .modal h3');
  assert.ok(await page.isVisible('#overlay'), 'a click inside the dialog keeps it open');
  await shot(page, 'browser-modal');
  await page.mouse.click(5, 690);
  assert.ok(!(await page.isVisible('#overlay')));
  await page.evaluate(() => window.openModal(1));
  await page.click('#overlay button:has-text("Save")');
  assert.ok(!(await page.isVisible('#overlay')));
  await context.close();
});

// The launcher window, simulated: the shell's call function and runtime, and
// a binding module that has only the methods this build registers.
const NATIVE_INIT = () => {
  window.__calls = [];
  window.__answers = { Version: '3.04' };
  window.__morviCall = (name, args) => {
    window.__calls.push([name, ...args]);
    const a = window.__answers[name];
    if (a === 'reject') return Promise.reject(new Error(`${name} failed`));
    return Promise.resolve(a === undefined ? null : a);
  };
  const listeners = {};
  window.__emit = (name, data) => (listeners[name] || []).forEach((cb) => cb(data));
  const op = (name) => () => window.__calls.push([`runtime.${name}`]);
  window.runtime = {
    EventsOn: (name, cb) => {
      (listeners[name] = listeners[name] || []).push(cb);
      return () => {};
    },
    EventsOff: () => {},
    EventsOnce: () => {},
    WindowMinimise: op('WindowMinimise'),
    WindowToggleMaximise: op('WindowToggleMaximise'),
    WindowHide: op('WindowHide'),
    WindowShow: op('WindowShow'),
    Quit: op('Quit'),
  };
  window.__listeners = listeners;
};

test('in the launcher window the title bar drives the window through the shell', async () => {
  const native = await startServer({
    extra: {
      '/js/bindings/app.js': ['text/javascript', fakeBindings([
        'LastTab', 'LoadConfig', 'LogFrontendError', 'RequestClose', 'SetLastTab', 'Version',
        'ShowPrivacyNoticeIfNeeded', 'ShowToast', 'ShowWindow', 'ConsumeDeepLink',
      ])],
    },
  });
  try {
    const { page, context, pageErrors } = await openPage(chrome.browser, native.url,
      { init: NATIVE_INIT });
    await booted(page);
    // Methods that this build lacks are skipped: the boot still reaches sign-in.
    assert.equal(await pane(page), 'login');
    assert.deepEqual(pageErrors, []);
    const events = () => page.evaluate(() => Object.keys(window.__listeners).sort());
    assert.deepEqual(await events(), ['auth:required', 'deep-link:ready', 'update:progress']);
    // The home view's Play and purge buttons follow the game once the view is in.
    await page.evaluate(async () => (await import('/js/app.js')).setPane('dashboard'));
    assert.deepEqual(await events(), ['auth:required', 'deep-link:ready', 'game:started', 'game:stopped',
      'update:progress']);
    await page.evaluate(async () => (await import('/js/app.js')).setPane('login'));
    assert.equal(await page.textContent('#titlebarVer'), 'v3.04',
      'the version comes from Version when there is no status service');

    const calls = () => page.evaluate(() => window.__calls.filter((c) => c[0].startsWith('runtime.') ||
      c[0] === 'RequestClose').map((c) => c[0]));
    const reset = () => page.evaluate(() => { window.__calls = []; });

    await reset();
    await page.click('[data-win="min"]');
    await page.click('[data-win="max"]');
    await page.dblclick('.titlebar .title');
    await page.dblclick('#titlebarUpdateBtn');
    await page.dblclick('[data-win="min"]');
    assert.deepEqual(await calls(), ['runtime.WindowMinimise', 'runtime.WindowToggleMaximise',
      'runtime.WindowToggleMaximise', 'runtime.WindowMinimise', 'runtime.WindowMinimise']);

    for (const [answer, quits] of [['hidden', false], ['quit', true], ['reject', true]]) {
      await reset();
      await page.evaluate((a) => { window.__answers.RequestClose = a; }, answer);
      await page.click('[data-win="close"]');
      await page.waitForFunction(() => window.__calls.length > 0);
      await page.waitForTimeout(20);
      const expected = quits ? ['RequestClose', 'runtime.Quit'] : ['RequestClose'];
      assert.deepEqual(await calls(), expected, `RequestClose answered ${answer}`);
    }

    // A build that cannot check for updates says so in words.
    await page.click('#titlebarUpdateBtn');
    assert.equal(await page.textContent('#titlebarUpdateBtn'), 'Not in this version');

    // Update progress from the shell reaches the updating pane.
    await page.evaluate(() => window.__emit('update:progress', { title: 'Downloading', pct: 142.4 }));
    assert.equal(await page.textContent('#updatingTitle'), 'Downloading');
    assert.equal(await page.textContent('#updatingPct'), '142%');
    assert.equal(await page.evaluate(() => document.getElementById('updatingBarFill').style.width), '100%');

    // A launcher link that arrives later signs the user in.
    await page.evaluate(() => {
      window.__answers.ConsumeDeepLink = { success: true, user: { id: 5, name: 'Lin', permissions: [] } };
      window.__emit('deep-link:ready');
    });
    await page.waitForFunction(() => document.body.dataset.pane === 'dashboard');
    assert.equal(await page.textContent('#homeUsername'), 'Lin');
    assert.ok(await page.evaluate(() => window.__calls.some((c) => c[0] === 'ShowPrivacyNoticeIfNeeded')));
    await context.close();
  } finally {
    await native.close();
  }
});

test('in the browser preview the window buttons do nothing', async () => {
  const { page, context, pageErrors } = await openPage(chrome.browser, server.url, {
    init: () => {
      window.__closes = 0;
      window.close = () => { window.__closes++; };
    },
  });
  await booted(page);
  await page.click('[data-win="close"]');
  await page.click('[data-win="min"]');
  await page.dblclick('.titlebar .title');
  await page.waitForTimeout(20);
  assert.equal(await page.evaluate(() => window.__closes), 0, 'close leaves the preview open');
  assert.deepEqual(pageErrors, []);
  assert.equal(await pane(page), 'login');
  await context.close();
});

test('the title-bar update button checks, updates and reports failures', async () => {
  const { page, context } = await openPage(chrome.browser, `${server.url}/?demo=1`);
  await page.clock.install();
  await page.reload();
  await booted(page);
  const setBackend = (answers) => page.evaluate(async (answers) => {
    const app = await import('/js/app.js');
    const b = app.activeBackend();
    window.__selfUpdates = 0;
    b.CheckForUpdate = async () => {
      if (answers.check === 'reject') throw new Error('offline');
      return answers.check;
    };
    b.PerformSelfUpdate = async () => {
      window.__selfUpdates++;
      if (answers.update === 'reject') throw new Error('no');
      return null;
    };
  }, answers);
  const state = () => page.evaluate(() => ({
    label: document.getElementById('titlebarUpdateBtn').textContent,
    disabled: document.getElementById('titlebarUpdateBtn').disabled,
    ver: document.getElementById('titlebarVer').textContent,
    updates: window.__selfUpdates,
  }));

  // No update and no version: the pill stays, the label returns to "Check".
  await setBackend({ check: { needs_update: false } });
  await page.click('#titlebarUpdateBtn');
  assert.deepEqual(await state(), { label: 'Up to date', disabled: false, ver: 'v1.00-mock', updates: 0 });
  await page.clock.runFor(3100);
  assert.equal((await state()).label, 'Check');

  // A failing check.
  await setBackend({ check: 'reject' });
  await page.click('#titlebarUpdateBtn');
  assert.deepEqual(await state(), { label: 'Offline — retry', disabled: false, ver: 'v1.00-mock', updates: 0 });

  // A check that finds an update starts the self-update at once.
  const offer = { needs_update: true, current_version: '3.04', server_version: '3.05' };
  await setBackend({ check: offer, update: 'reject' });
  await page.click('#titlebarUpdateBtn');
  assert.deepEqual(await state(), { label: 'Updating…', disabled: false, ver: 'v3.04 → v3.05', updates: 1 });

  // With the update known, a click updates; a failure says so.
  await page.click('#titlebarUpdateBtn');
  assert.deepEqual(await state(), { label: 'Update failed — retry', disabled: false, ver: 'v3.04 → v3.05', updates: 2 });
  await setBackend({ check: offer, update: null });
  await page.click('#titlebarUpdateBtn');
  assert.deepEqual(await state(), { label: 'Check', disabled: false, ver: 'v3.04 → v3.05', updates: 1 });
  await context.close();
});

test('the home view resets its loader rows, follows progress and reports purges', async () => {
  const { page, context } = await openPage(chrome.browser, `${server.url}/?demo=1`);
  await booted(page);
  const got = await page.evaluate(async () => {
    const home = await import('/js/views/home/home.js');
    const app = await import('/js/app.js');
    app.setPane('dashboard');
    const b = app.activeBackend();
    await home.startLoaderFlow(b);
    const row = (name) => {
      const r = document.querySelector(`.loader-row[data-loader="${name}"]`);
      return [r.querySelector('.loader-state').textContent, r.querySelector('.loader-bar > span').style.width,
        r.querySelector('.loader-pct').textContent, r.classList.contains('loader-done')];
    };
    const reset = row('launcher');
    home.applyLoaderProgress({ loader: 'client', title: 'Morvi.jar', detail: 'Downloading', pct: 140.6 });
    home.applyLoaderProgress({ loader: 'jre', title: 'Java', err: 'disk full', pct: 30, done: true });
    home.applyLoaderProgress({ loader: 'cleanup', title: 'x', done: true });
    // The preview has no purge methods: the buttons say where purging works.
    document.getElementById('purgeJarBtn').click();
    await new Promise((r) => setTimeout(r, 20));
    const previewPurge = document.getElementById('purgeStatus').className;
    const sizes = [0, 1023, 1024, 1536, 1048575, 1048576, 1073741823, 1073741824, 5 * 1073741824]
      .map(home.formatFreedBytes);
    const purges = [];
    for (const answer of [
      { ok: true, filesRemoved: 1, bytesFreed: 2048 },
      { ok: true, filesRemoved: 3, bytesFreed: 10 },
      { ok: true, notFound: true, path: '' },
      { ok: true },
      { ok: false, error: '' },
      'reject',
    ]) {
      b.PurgeClientJar = async () => {
        if (answer === 'reject') throw new Error('boom');
        return answer;
      };
      document.getElementById('purgeJarBtn').click();
      await new Promise((r) => setTimeout(r, 20));
      const line = document.getElementById('purgeStatus');
      purges.push([line.textContent, line.className.replace('purge-status', '').trim()]);
    }
    return { reset, client: row('client'), jre: row('jre'), previewPurge, sizes, purges };
  });
  assert.deepEqual(got.reset, ['Waiting…', '0%', '0%', false]);
  assert.deepEqual(got.client, ['Downloading', '100%', '141%', false]);
  assert.deepEqual(got.jre, ['Error — disk full', '30%', 'Failed', true]);
  assert.equal(got.previewPurge, 'purge-status err');
  assert.deepEqual(got.sizes,
    ['0 B', '1023 B', '1.0 KB', '1.5 KB', '1024.0 KB', '1.0 MB', '1024.0 MB', '1.00 GB', '5.00 GB']);
  assert.deepEqual(got.purges, [
    ['Purged Morvi.jar: 1 file (2.0 KB).', 'ok'],
    ['Purged Morvi.jar: 3 files (10 B).', 'ok'],
    ['Nothing to purge — Morvi.jar not present at install path.', 'info'],
    ['Nothing to purge — no matching files in Morvi.jar.', 'info'],
    ['Purge Morvi.jar failed: unknown error.', 'err'],
    ['Purge Morvi.jar threw: boom', 'err'],
  ]);
  await context.close();
});

// Everything the backend, a file or the shell says reaches the page as
// text: each place below gets markup and must show it literally and make no
// element of it.
test('outside text reaches every place in the page as text, never markup', async () => {
  const { page, context, pageErrors } = await openPage(chrome.browser, `${server.url}/?demo=1`);
  await booted(page);
  const MARKUP = '<img src=x onerror="window.__pwned=1"><b class="injected">bold</b>';
  const shown = await page.evaluate(async (M) => {
    window.__pwned = 0;
    const app = await import('/js/app.js');
    const home = await import('/js/views/home/home.js');
    const b = app.activeBackend();
    const text = (id) => {
      const el = document.getElementById(id);
      return el && ('value' in el && el.tagName === 'INPUT' ? el.value : el.textContent);
    };
    const out = {};
    const settle = () => new Promise((r) => setTimeout(r, 20));

    // The signed-in user.
    b.LastTab = async () => 'home';
    await app.enterDashboard({ id: 3, name: M, email: M, permissions: [] });
    out['user homeUsername'] = text('homeUsername');

    // The launcher status: version, message of the day, client.
    app.applyLauncherStatus({ version: M, motd: M, client_version: M });
    for (const id of ['titlebarVer', 'sidebarVer', 'loginFootVer', 'homeMotd', 'motdBody', 'playMeta'])
      out[`status ${id}`] = text(id);

    // The self-update check in the title bar.
    app.applyTitlebarUpdate({ needs_update: true, current_version: M, server_version: M });
    out['update titlebarVer'] = text('titlebarVer');

    // The loaders' progress.
    await home.startLoaderFlow(b);
    home.applyLoaderProgress({ loader: 'client', title: M, detail: M, pct: 10 });
    out['loader detail'] = document.querySelector('.loader-row[data-loader="client"] .loader-state').textContent;
    home.applyLoaderProgress({ loader: 'jre', title: M, err: M, pct: 10, done: true });
    out['loader error'] = document.querySelector('.loader-row[data-loader="jre"] .loader-state').textContent;

    // The purge answers: a failure's text, a path, a thrown error.
    for (const [name, answer] of [['error', { ok: false, error: M }],
      ['path', { ok: true, notFound: true, path: M }], ['thrown', 'reject']]) {
      b.PurgeClientJar = async () => {
        if (answer === 'reject') throw new Error(M);
        return answer;
      };
      document.getElementById('purgeJarBtn').click();
      await settle();
      out[`purge ${name}`] = text('purgeStatus');
    }

    // The settings file's text in the settings view.
    const settingsView = await import('/js/views/settings/settings-view.js');
    b.LoadConfig = async () => ({ performance_hotkey: M, font: M, close_action: M, theme_color: M,
      font_size: M, music_volume: M, heap_min_mb: M });
    await settingsView.loadSettingsView(b);
    out['settings hotkey'] = text('setPerfHotkey');

    // A refused sign-in's text.
    app.setPane('login');
    b.Login = async () => ({ success: false, error: M });
    document.getElementById('loginEmail').value = 'ann@morvi.gg';
    document.getElementById('loginPass').value = 'pw';
    document.getElementById('signinBtn').click();
    for (let i = 0; i < 50 && !text('loginError'); i++) await settle();
    out['sign-in error'] = text('loginError');

    await settle();
    out.elements = document.querySelectorAll('img[src="x"], b.injected').length;
    out.pwned = window.__pwned;
    return out;
  }, MARKUP);
  assert.equal(shown.elements, 0, 'no element was made from outside text');
  assert.equal(shown.pwned, 0);
  delete shown.elements;
  delete shown.pwned;
  for (const [place, value] of Object.entries(shown)) {
    assert.ok(typeof value === 'string' && value.includes(MARKUP), `${place}: ${value}`);
  }
  assert.deepEqual(pageErrors, []);
  await context.close();
});
