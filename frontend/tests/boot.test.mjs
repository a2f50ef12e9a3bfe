// The start of the frame in headless Chromium: a failure anywhere in the
// boot, even before the application module runs, ends on the start-up
// failure screen; every file and the update check are asked for at once;
// the page reports its first pane once it is drawn; each application icon
// comes into the page already showing the season's picture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openPage, booted, fakeBindings, shot } from './harness.mjs';

let chrome;

before(async () => {
  chrome = await launchBrowser();
});

after(async () => {
  await chrome?.close();
});

const HOME_STUB = `
export default function initHome() { throw new Error('home broke'); }
export function wirePlayButton() {}
export function startLoaderFlow() {}
export function renderAndroidQR() {}
`;

// The launcher's call function and method list, recording LogFrontendError.
const NATIVE_LOG = () => {
  window.__logged = [];
  window.__morviMethods = ['LogFrontendError'];
  window.__morviCall = (id, args) => {
    window.__logged.push(args[0]);
    return Promise.resolve(null);
  };
};

const failureScreen = (page) => page.waitForFunction(() =>
  document.body.dataset.pane === 'updating' &&
  document.getElementById('updatingTitle')?.textContent === 'Launcher startup failed' &&
  document.getElementById('updatingPct')?.textContent === 'Repair required');

test('a failure in any boot step, or before the boot, shows the failure screen', async () => {
  const cases = [
    {
      name: 'the icon clock fails',
      serve: { extra: { '/js/app-icon.js': ['text/javascript',
        "export function startAppIconClock() { throw new Error('clock stopped'); }\n" +
        'export function refreshAppIcons() {}'] } },
      logged: '[preview] LogFrontendError: clock stopped',
    },
    {
      name: "the home view's start fails",
      serve: { extra: { '/js/views/home/home.js': ['text/javascript', HOME_STUB] } },
      logged: '[preview] LogFrontendError: home broke',
    },
    {
      name: 'a module of the graph is missing',
      serve: { missing: ['/js/theme.js'] },
      init: NATIVE_LOG,
      shellLog: /could not be loaded/,
    },
    {
      name: 'a module of the graph does not parse',
      serve: { extra: { '/js/frame/modal.js': ['text/javascript', 'export function ('] } },
      init: NATIVE_LOG,
      shellLog: /\S/,
    },
  ];
  for (const c of cases) {
    const server = await startServer(c.serve);
    try {
      const { page, context, consoleLines } = await openPage(chrome.browser, server.url, { init: c.init });
      await failureScreen(page);
      const lines = consoleLines.map((l) => l.text);
      assert.ok(lines.some((t) => t.startsWith('[bootstrap] launcher startup failed')), c.name);
      if (c.logged) {
        await page.waitForTimeout(50);
        assert.ok(consoleLines.some((l) => l.text.startsWith(c.logged)), `${c.name}: ${lines.join('\n')}`);
      }
      if (c.shellLog) {
        const logged = await page.evaluate(() => window.__logged);
        assert.equal(logged.length, 1, c.name);
        assert.match(logged[0], c.shellLog, c.name);
      }
      assert.equal(await page.textContent('#updatingFootDetail'),
        'The launcher could not finish starting. Reinstalling the current release is safe.', c.name);
      await shot(page, `boot-failed-${c.name.replace(/\W+/g, '-')}`);
      await context.close();
    } finally {
      await server.close();
    }
  }
});

// A binding module whose functions call window.__morviCall by name.
const BY_NAME = {
  extra: {
    '/js/bindings/app.js': ['text/javascript', fakeBindings(['CheckForUpdate', 'LoadConfig', 'Version'])],
  },
};

test('every partial and view is asked for before the update check answers', async () => {
  const server = await startServer(BY_NAME);
  try {
    const context = await chrome.browser.newContext({ viewport: { width: 1024, height: 700 } });
    const page = await context.newPage();
    const requested = new Set();
    page.on('request', (r) => requested.add(new URL(r.url()).pathname));
    await page.addInitScript(() => {
      window.__morviCall = (name) => {
        if (name !== 'CheckForUpdate') return Promise.resolve(null);
        return new Promise((resolve) => {
          window.__answerUpdateCheck = () => resolve({ needs_update: false, maintenance: false });
        });
      };
      window.runtime = { EventsOn: () => () => {}, Quit: () => {} };
    });
    await page.goto(server.url);
    await page.waitForFunction(() => typeof window.__answerUpdateCheck === 'function');
    const { VIEWS } = await import('../js/views/manifest.js');
    const files = ['_titlebar', '_updating', '_sidebar', '_login', '_modal', '_twofa_modal', ...VIEWS]
      .map((n) => `/views/${n}.html`);
    await page.waitForFunction(() => performance.getEntriesByType('resource')
      .filter((e) => e.name.includes('/views/')).length >= 28);
    assert.deepEqual(files.filter((f) => !requested.has(f)), []);
    assert.equal(await page.evaluate(() => document.body.dataset.pane), 'updating');
    await page.evaluate(() => window.__answerUpdateCheck());
    await booted(page);
    assert.equal(await page.evaluate(() => document.body.dataset.pane), 'login');
    await context.close();
  } finally {
    await server.close();
  }
});

test('the update check is asked for at the start, before the early partials are in', async () => {
  const server = await startServer(BY_NAME);
  try {
    const context = await chrome.browser.newContext({ viewport: { width: 1024, height: 700 } });
    const page = await context.newPage();
    await page.addInitScript(() => {
      window.__asked = [];
      window.__morviCall = (name) => {
        window.__asked.push(name);
        return Promise.resolve(name === 'CheckForUpdate' ? { needs_update: false, maintenance: false } : null);
      };
      window.runtime = { EventsOn: () => () => {}, Quit: () => {} };
    });
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/views/_titlebar.html', async (route) => {
      await held;
      await route.continue();
    });
    await page.goto(server.url);
    await page.waitForFunction(() => window.__asked.includes('CheckForUpdate'));
    assert.ok(await page.evaluate(() => !!document.getElementById('titlebarSlot')), 'the title bar is not in yet');
    release();
    await booted(page);
    assert.equal(await page.evaluate(() => document.body.dataset.pane), 'login');
    assert.equal(await page.evaluate(() => window.__asked.filter((n) => n === 'CheckForUpdate').length), 1);
    await context.close();
  } finally {
    await server.close();
  }
});

test('the page reports its first pane once, after the boot has drawn it', async () => {
  const MARK = () => {
    window.__marks = [];
    window.addEventListener('morvi:first-pane', () => {
      const pane = document.body.dataset.pane;
      const shown = document.getElementById(pane === 'login' ? 'paneLogin' : 'paneUpdating');
      window.__marks.push({
        pane,
        drawn: !!shown && shown.offsetParent !== null,
        version: document.getElementById('loginFootVer')?.textContent ?? null,
        title: document.getElementById('updatingTitle')?.textContent ?? null,
        // Transitions are off until the first pane is drawn, and back with it.
        booting: document.body.classList.contains('booting'),
      });
    });
  };
  const cases = [
    { name: 'sign-in', serve: {}, mark: { pane: 'login', drawn: true, version: 'v1.00-mock', title: 'Checking for updates…', booting: false } },
    {
      name: 'failure',
      serve: { missing: ['/views/news.html'] },
      mark: { pane: 'updating', drawn: true, version: 'v—', title: 'Launcher startup failed', booting: false },
    },
  ];
  for (const c of cases) {
    const server = await startServer(c.serve);
    try {
      const { page, context } = await openPage(chrome.browser, server.url, { init: MARK });
      await booted(page);
      await page.waitForFunction(() => window.__marks.length > 0);
      await page.waitForTimeout(100);
      assert.deepEqual(await page.evaluate(() => window.__marks), [c.mark], c.name);
      await context.close();
    } finally {
      await server.close();
    }
  }
});

test("the partials' application icons come into the page in the season's picture", async () => {
  const server = await startServer();
  try {
    const context = await chrome.browser.newContext({ viewport: { width: 1024, height: 700 } });
    const page = await context.newPage();
    // A winter day, so the season's picture is not the one the markup names.
    await page.clock.setFixedTime(new Date(2025, 11, 20, 12, 0, 0));
    await page.addInitScript(() => {
      window.__iconChanges = [];
      new MutationObserver((records) => {
        for (const r of records) {
          if (r.target.matches('img[data-morvi-app-icon]')) window.__iconChanges.push(r.oldValue);
        }
      }).observe(document, { subtree: true, attributes: true, attributeFilter: ['src'], attributeOldValue: true });
    });
    await page.goto(server.url);
    await booted(page);
    const icons = await page.$$eval('img[data-morvi-app-icon]', (all) => all.map((i) => i.getAttribute('src')));
    assert.ok(icons.length >= 3);
    assert.deepEqual([...new Set(icons)], ['assets/icons/winter.png']);
    assert.deepEqual(await page.evaluate(() => window.__iconChanges), []);
    await context.close();
  } finally {
    await server.close();
  }
});
