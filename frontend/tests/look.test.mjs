// The look of the page in headless Chromium: fonts, one root text size,
// buttons that fit their text, long names, the "Saved." hint, views that
// are not in this version and buttons whose method this build lacks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openPage, booted, fakeBindings, shot } from './harness.mjs';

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

const applyTheme = (page, settings) => page.evaluate(async (s) => {
  (await import('/js/theme.js')).applyTheme(s);
}, settings);

test('the installed fonts are used and each family falls back to its own kind', async () => {
  const { page, context } = await openPage(chrome.browser, `${server.url}/?demo=1`);
  await booted(page);
  const widths = await page.evaluate(async () => {
    const { fontStack } = await import('/js/theme.js');
    const probe = document.createElement('span');
    probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;font-size:40px';
    document.body.append(probe);
    const width = (family, text) => {
      probe.style.fontFamily = family;
      probe.textContent = text;
      return probe.getBoundingClientRect().width;
    };
    const sample = 'Morvi launcher 0123 iiii MMMM';
    return {
      inter: width(fontStack('Inter'), sample),
      sans: width('sans-serif', sample),
      monoNarrow: width(fontStack('JetBrains Mono'), 'iiiiiiiiii'),
      monoWide: width(fontStack('JetBrains Mono'), 'MMMMMMMMMM'),
      jetbrains: width(fontStack('JetBrains Mono'), sample),
      monospace: width('monospace', sample),
      serifStack: width(fontStack('Instrument Serif'), sample),
      serif: width('serif', sample),
    };
  });
  assert.notEqual(widths.inter, widths.sans, 'Inter is installed and drawn');
  assert.notEqual(widths.jetbrains, widths.monospace, 'JetBrains Mono is installed and drawn');
  assert.ok(Math.abs(widths.monoNarrow - widths.monoWide) < 0.5, 'JetBrains Mono stays monospaced');
  assert.ok(Math.abs(widths.serifStack - widths.serif) < 0.5, 'a missing serif face falls back to a serif');
  await context.close();
});

test('every text size follows the one root size', async () => {
  const { page, context } = await openPage(chrome.browser, `${server.url}/?demo=1&view=settings`);
  await booted(page);
  const sizes = () => page.evaluate(() => [...document.querySelectorAll('body, body *')]
    .filter((el) => !(el instanceof SVGElement))
    .map((el) => [el.id || el.className || el.tagName, parseFloat(getComputedStyle(el).fontSize)]));
  const base = await sizes();
  await applyTheme(page, { font_size: 20 });
  const big = await sizes();
  const uneven = base
    .map(([name, px], i) => [name, px, big[i][1]])
    .filter(([, px, bigPx]) => Math.abs(bigPx / px - 20 / 13) > 0.01);
  assert.deepEqual(uneven, [], 'elements whose text does not scale with the setting');
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize), '20px');
  await context.close();
});

test('buttons grow with their text and stay inside their card', async () => {
  const { page, context } = await openPage(chrome.browser, server.url);
  await booted(page);
  for (const size of [13, 20]) {
    await applyTheme(page, { font_size: size });
    const faults = await page.evaluate(() => {
      // The second-factor step with every method offered.
      for (const id of ['login2FAMethods', 'loginDeviceKeyChoice', 'loginRecoveryChoice', 'loginBackBtn',
        'loginDeviceKeyHint', 'login2FARow']) {
        document.getElementById(id).classList.remove('hide');
      }
      document.getElementById('registerBtn').classList.add('hide');
      document.getElementById('signinBtn').textContent = 'Verify recovery code';
      const card = document.getElementById('loginCard').getBoundingClientRect();
      const out = [];
      for (const btn of document.querySelectorAll('#loginCard button')) {
        if (btn.offsetParent === null) continue;
        const r = btn.getBoundingClientRect();
        if (btn.scrollHeight > btn.clientHeight + 1 || btn.scrollWidth > btn.clientWidth + 1) {
          out.push(`${btn.id}: text overflows`);
        }
        if (r.left < card.left - 0.5 || r.right > card.right + 0.5) out.push(`${btn.id}: outside the card`);
      }
      const verify = document.getElementById('signinBtn');
      const lineHeight = parseFloat(getComputedStyle(verify).lineHeight);
      if (verify.getBoundingClientRect().height > 2.5 * lineHeight + 20) out.push('signinBtn: wraps');
      return out;
    });
    assert.deepEqual(faults, [], `at ${size} px`);
    await shot(page, `look-second-factor-${size}`);
  }
  await context.close();
});

test('a long display name breaks and leaves Play in the window', async () => {
  const { page, context } = await openPage(chrome.browser, `${server.url}/?demo=1`);
  await booted(page);
  for (const name of ['W'.repeat(90), 'Wolfeschlegelsteinhausenbergerdorff the Elder of the Northern Marches']) {
    const got = await page.evaluate(async (n) => {
      const app = await import('/js/app.js');
      await app.enterDashboard({ id: 2, name: n, permissions: [] });
      app.showView('home');
      const play = document.getElementById('playBtn').getBoundingClientRect();
      const hero = document.querySelector('.hero').getBoundingClientRect();
      return { right: play.right, width: play.width, heroRight: hero.right, window: window.innerWidth };
    }, name);
    assert.ok(got.width > 100, 'Play keeps its size');
    assert.ok(got.right <= got.heroRight && got.right <= got.window, JSON.stringify(got));
  }
  await shot(page, 'look-long-name');
  await context.close();
});

test('"Saved." shows in view wherever the settings are scrolled', async () => {
  const { page, context } = await openPage(chrome.browser, `${server.url}/?demo=1&view=settings`);
  await booted(page);
  await page.evaluate(() => {
    document.querySelector('main.main').scrollTop = 1e6;
  });
  await page.click('#setModelTween');
  await page.waitForFunction(() => !document.getElementById('setSavedHint').classList.contains('hide'));
  const seen = await page.evaluate(() => {
    const hint = document.getElementById('setSavedHint');
    const r = hint.getBoundingClientRect();
    const atPoint = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return {
      inWindow: r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth,
      onTop: atPoint === hint || hint.contains(atPoint),
      scrolled: document.querySelector('main.main').scrollTop > 0,
    };
  });
  assert.deepEqual(seen, { inWindow: true, onTop: true, scrolled: true });
  await shot(page, 'look-saved');
  await context.close();
});

test('every view of the side bar is built: none says it is not in this version', async () => {
  const { page, context } = await openPage(chrome.browser, `${server.url}/?demo=1`);
  await booted(page);
  const got = await page.evaluate(async () => {
    const { VIEW_MANIFEST } = await import('/js/views/manifest.js');
    const app = await import('/js/app.js');
    app.setPane('dashboard');
    return {
      all: VIEW_MANIFEST.map((v) => v.name),
      built: VIEW_MANIFEST.filter((v) => v.built).map((v) => v.name),
      unbuilt: VIEW_MANIFEST.filter((v) => !v.built).map((v) => v.name),
      lines: document.querySelectorAll('section.view .view-unbuilt').length,
    };
  });
  assert.deepEqual(got.built, got.all);
  assert.deepEqual(got.unbuilt, []);
  assert.equal(got.lines, 0);
  await context.close();
});

test('a button whose method this build lacks says so in words', async () => {
  const native = await startServer({
    extra: {
      '/js/bindings/app.js': ['text/javascript', fakeBindings([
        'LastTab', 'LoadConfig', 'SetLastTab', 'Version', 'ShowPrivacyNoticeIfNeeded', 'ConsumeDeepLink',
      ])],
    },
  });
  try {
    const { page, context, pageErrors } = await openPage(chrome.browser, native.url, {
      init: () => {
        window.__morviCall = () => Promise.resolve(null);
        window.runtime = { EventsOn: () => () => {}, Quit: () => {} };
      },
    });
    await booted(page);
    await page.evaluate(async () => {
      await (await import('/js/app.js')).enterDashboard({ id: 4, name: 'Ida', permissions: [] });
    });
    const cases = [
      ['#playBtn', '#playMeta', 'This is not in this version of the launcher.', 'PlayGame'],
      ['#purgeJarBtn', '#purgeStatus', 'Purging is not in this version of the launcher.', 'PurgeClientJar'],
    ];
    for (const [button, line, text, method] of cases) {
      await page.click(button);
      await page.waitForFunction(([sel, t]) => document.querySelector(sel).textContent === t, [line, text]);
      assert.ok(!(await page.textContent('main.main')).includes(method), `${method} is not named`);
    }
    assert.deepEqual(pageErrors, []);
    await context.close();
  } finally {
    await native.close();
  }
});

test('the keyboard: the first field has the focus, check boxes take Tab and Space, rings show, Escape closes', async () => {
  const { page, context } = await openPage(chrome.browser, server.url);
  await booted(page);
  await page.waitForFunction(() => document.body.dataset.pane === 'login');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'loginEmail');

  // Tab from the first field reaches "Remember me" and the human check,
  // each with a visible ring; Space flips the box.
  const reached = new Map();
  for (let i = 0; i < 12 && reached.size < 2; i++) {
    await page.keyboard.press('Tab');
    const at = await page.evaluate(() => {
      const el = document.activeElement;
      const css = getComputedStyle(el);
      return { id: el.id, ring: css.outlineStyle !== 'none' && parseFloat(css.outlineWidth) > 0 };
    });
    if (at.id === 'rememberBox' || at.id === 'turnstileSlot') reached.set(at.id, at.ring);
  }
  assert.deepEqual(Object.fromEntries(reached), { rememberBox: true, turnstileSlot: true });
  await page.focus('#rememberBox');
  const checked = () => page.evaluate(() => document.getElementById('rememberBox').getAttribute('aria-checked'));
  const was = await checked();
  await page.keyboard.press('Space');
  assert.notEqual(await checked(), was, 'Space toggles the box');
  await page.keyboard.press('Space');
  assert.equal(await checked(), was, 'once per press');

  // Every settings check box can be reached.
  const unreachable = await page.evaluate(async () => {
    const app = await import('/js/app.js');
    await app.enterDashboard({ id: 2, name: 'Lin', permissions: [] });
    await app.showView('settings');
    return [...document.querySelectorAll('.check')].filter((c) => c.tabIndex < 0).map((c) => c.id);
  });
  assert.deepEqual(unreachable, []);

  for (const overlay of ['overlay', 'twofaOverlay']) {
    const opened = await page.evaluate(async (id) => {
      if (id === 'overlay') {
        window.openModal(1);
      } else {
        const dialog = await import('/js/views/account/twofa-dialog.js');
        dialog.initTwoFactorDialog(null);
        dialog.openTwoFactor('disable');
      }
      return document.getElementById(id).classList.contains('open');
    }, overlay);
    assert.equal(opened, true, overlay);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate((id) => document.getElementById(id).classList.contains('open'), overlay), false, overlay);
  }
  await context.close();
});

test('Logs and Support use the launcher\'s controls, the crash count sits in its tab, only the log list scrolls', async () => {
  const { page, context } = await openPage(chrome.browser, `${server.url}/?demo=1&view=client-logs`);
  await booted(page);
  const unstyled = await page.evaluate(async () => {
    (await import('/js/app.js')).showView('support');
    await new Promise((r) => setTimeout(r, 100));
    const body = getComputedStyle(document.body).fontFamily;
    const plain = (css) => css.backgroundColor === 'rgb(239, 239, 239)' || css.fontFamily !== body
      || css.borderRadius === '0px';
    const out = [];
    for (const el of document.querySelectorAll('[data-view="client-logs"] button, [data-view="support"] button, '
      + '[data-view="support"] input:not([type="checkbox"]), [data-view="support"] select, [data-view="client-logs"] select')) {
      const css = el.type === 'file' ? getComputedStyle(el, '::file-selector-button') : getComputedStyle(el);
      // A drop-down left to the desktop theme is drawn grey by the web view.
      const themed = el.tagName === 'SELECT' && css.appearance !== 'none';
      if (plain(css) || themed) out.push(el.id || el.textContent);
    }
    for (const el of document.querySelectorAll('[data-view] input[type="checkbox"]:not(.hide)')) {
      if (getComputedStyle(el).accentColor === 'auto') out.push(el.id || 'check box');
    }
    return out;
  });
  assert.deepEqual(unstyled, [], 'controls in the browser\'s default look');

  await page.evaluate(async () => (await import('/js/app.js')).showView('client-logs'));
  const badge = await page.evaluate(() => {
    const b = document.getElementById('logs-crash-badge');
    b.textContent = '3';
    b.classList.remove('hide');
    const r = b.getBoundingClientRect();
    const tab = b.closest('.logs-tab').getBoundingClientRect();
    return r.left >= tab.left && r.right <= tab.right && r.top >= tab.top && r.bottom <= tab.bottom;
  });
  assert.equal(badge, true, 'the crash count inside its tab');

  for (const [width, height] of [[1024, 700], [800, 600]]) {
    await page.setViewportSize({ width, height });
    const got = await page.evaluate(() => {
      document.getElementById('logs-upload').classList.remove('hide');
      const main = document.querySelector('main.main');
      const bar = document.querySelector('.logs-toolbar').getBoundingClientRect();
      const btn = document.getElementById('logs-pause').getBoundingClientRect();
      return { pageScrolls: main.scrollHeight > main.clientHeight + 1, lines: Math.round(bar.height / btn.height) };
    });
    assert.equal(got.pageScrolls, false, `one scroll bar at ${width}×${height}`);
    if (width === 1024) assert.equal(got.lines, 1, 'the toolbar keeps one line at the window\'s size');
  }
  await context.close();
});

test('side-bar tooltips only stand in for hidden labels; a long loader state is read whole', async () => {
  const { page, context } = await openPage(chrome.browser, `${server.url}/?demo=1&view=home`);
  await booted(page);
  const titles = () => page.evaluate(() => [...document.querySelectorAll('.sidebar .item')]
    .filter((i) => i.offsetParent && i.querySelector('.label'))
    .map((i) => [i.querySelector('.label').offsetWidth > 0, i.getAttribute('title') || '']));
  const open = await titles();
  assert.ok(open.length > 3);
  assert.deepEqual(open.filter(([, t]) => t !== ''), [], 'no tooltip repeats a shown label');
  await page.click('#collapseBtn');
  const shut = await titles();
  assert.deepEqual(shut.filter(([shown, t]) => !shown && t === ''), [], 'a hidden label has its tooltip');
  await page.click('#collapseBtn');
  assert.deepEqual((await titles()).filter(([, t]) => t !== ''), []);

  const whole = await page.evaluate(async () => {
    (await import('/js/views/home/home.js')).applyLoaderProgress({
      loader: 'cache', title: 'Game cache',
      detail: 'The game fills its cache folder on its first start; nothing to download now', pct: 100, done: true,
    });
    const state = document.querySelector('.loader-row[data-loader="cache"] .loader-state');
    return state.scrollWidth <= state.clientWidth + 1 && state.textContent.endsWith('download now');
  });
  assert.equal(whole, true, 'the cache row\'s text is not cut off');
  await context.close();
});
