// The sign-in pane, the expired-session path, sign-out and the settings view,
// in headless Chromium against a stand-in launcher backend.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { mkdir } from 'node:fs/promises';
import {
  startServer, launchBrowser, openPage, booted, fakeBindings, screenshotDir,
} from './harness.mjs';

const METHODS = [
  'ConsumeDeepLink', 'LastTab', 'LoadConfig', 'Login', 'Logout', 'ObserveDevice', 'OpenExternal',
  'RevalidateStoredToken', 'SaveSettings', 'SetLastTab', 'ShowPrivacyNoticeIfNeeded', 'Version',
  'VerifyPoll', 'VerifyStart', 'VerifyTwoFA',
];

// The launcher window, simulated: every bound call is recorded and answered
// from window.__answers (a value, a function of the arguments, or
// {reject: message}); window.__emit delivers a shell event.
const NATIVE_INIT = () => {
  const user = { id: 5, name: 'ann', email: 'ann@morvi.gg', roles: [], permissions: [] };
  window.__user = user;
  window.__calls = [];
  window.__answers = {
    Version: '3.04',
    LastTab: 'home',
    LoadConfig: { username: '', remember_me: true, install_uuid_configured: true, font_size: 13 },
    ConsumeDeepLink: { success: false, error: 'no pending link' },
    RevalidateStoredToken: { success: false, error: 'no stored token' },
    Login: { success: true, user },
    SaveSettings: (args) => args[0],
  };
  window.__morviCall = (name, args) => {
    window.__calls.push([name, ...args]);
    const a = window.__answers[name];
    if (typeof a === 'function') return Promise.resolve().then(() => a(args));
    if (a && typeof a === 'object' && 'reject' in a) return Promise.reject(new Error(a.reject));
    return Promise.resolve(a === undefined ? null : a);
  };
  const listeners = {};
  window.__emit = (name, data) => (listeners[name] || []).forEach((cb) => cb(data));
  window.runtime = {
    EventsOn: (name, cb) => {
      (listeners[name] = listeners[name] || []).push(cb);
      return () => {};
    },
    EventsOff: () => {},
    Quit: () => {},
    WindowMinimise: () => {},
    WindowToggleMaximise: () => {},
  };
};

let server;
let native;
let chrome;

before(async () => {
  server = await startServer();
  native = await startServer({
    extra: { '/js/bindings/app.js': ['text/javascript', fakeBindings(METHODS)] },
  });
  chrome = await launchBrowser();
});

after(async () => {
  await chrome?.close();
  await native?.close();
  await server?.close();
});

async function shot(page, name) {
  if (!screenshotDir) return;
  await mkdir(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

async function openNative(url = native.url, clock = false) {
  const opened = await openPage(chrome.browser, 'about:blank');
  if (clock) await opened.page.clock.install();
  await opened.page.addInitScript(NATIVE_INIT);
  await opened.page.goto(url);
  await booted(opened.page);
  await opened.page.evaluate(() => { window.__calls = []; });
  return opened;
}

const pane = (page) => page.evaluate(() => document.body.dataset.pane);
const calls = (page, name) =>
  page.evaluate((n) => window.__calls.filter((c) => c[0] === n).map((c) => c.slice(1)), name);
const answer = (page, name, value) =>
  page.evaluate(([n, v]) => { window.__answers[n] = v; }, [name, value]);
const visibleIds = (page, ids) =>
  page.evaluate((list) => list.filter((id) => {
    const el = document.getElementById(id);
    return el && el.offsetParent !== null;
  }), ids);

test('the e-mail address is checked before anything is sent', async () => {
  const { page, context, pageErrors } = await openNative();
  assert.equal(await pane(page), 'login');
  for (const bad of ['', 'not-an-email', 'ann@morvi', 'ann morvi@morvi.gg', '@morvi.gg']) {
    await page.fill('#loginEmail', bad);
    await page.fill('#loginPass', 'secret');
    await page.click('#signinBtn');
    assert.equal(await page.textContent('#loginError'), 'Enter a valid email address.', bad);
    assert.ok(await page.isVisible('#loginError'));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'loginEmail', bad);
  }
  assert.deepEqual(await calls(page, 'Login'), [], 'a bad address sends nothing');

  // A good address is trimmed in place and sent with the remember-me box.
  await page.fill('#loginEmail', '  ann@morvi.gg ');
  await page.click('#rememberLabel span:not(.check)');
  await page.press('#loginPass', 'Enter');
  await page.waitForFunction(() => document.body.dataset.pane === 'dashboard');
  assert.deepEqual(await calls(page, 'Login'), [['ann@morvi.gg', 'secret', '', false]]);
  assert.equal(await page.inputValue('#loginEmail'), 'ann@morvi.gg');
  assert.equal(await page.inputValue('#loginPass'), '', 'the password is not kept');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('a failed or rejected sign-in shows its text and gives the button back', async () => {
  const { page, context } = await openNative();
  const cases = [
    { answer: { reject: '' }, shown: 'Network error — try again.' },
    { answer: { reject: 'HTTP 502' }, shown: 'HTTP 502' },
    { answer: { success: false, error: '<b>Invalid</b> password' }, shown: '<b>Invalid</b> password' },
    { answer: { success: false }, shown: 'Sign-in failed.' },
  ];
  await page.fill('#loginEmail', 'ann@morvi.gg');
  await page.fill('#loginPass', 'pw');
  for (const c of cases) {
    await answer(page, 'Login', c.answer);
    await page.click('#signinBtn');
    await page.waitForFunction(() => !document.getElementById('signinBtn').disabled);
    assert.equal(await page.textContent('#loginError'), c.shown);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#loginError *').length), 0,
      'backend text stays text');
    assert.equal(await page.textContent('#signinBtn'), 'Sign in');
    assert.equal(await pane(page), 'login');
  }
  await context.close();
});

test('the second factor offers exactly the methods of the challenge', async () => {
  const { page, context } = await openNative();
  const choices = ['loginDeviceKeyChoice', 'loginAuthenticatorChoice', 'loginRecoveryChoice'];
  const cases = [
    { methods: { device_key: false, authenticator: true, recovery: false }, shown: ['loginAuthenticatorChoice'] },
    { methods: {}, shown: ['loginAuthenticatorChoice', 'loginRecoveryChoice'] },
    { methods: { authenticator: false, recovery: true }, shown: ['loginRecoveryChoice'] },
  ];
  await page.fill('#loginEmail', 'ann@morvi.gg');
  await page.fill('#loginPass', 'pw');
  for (const c of cases) {
    await answer(page, 'Login', { success: false, needs_2fa: true, challenge: 'ch-1', two_factor_methods: c.methods });
    await page.click('#signinBtn');
    await page.waitForSelector('#login2FAMethods:not(.hide)');
    assert.deepEqual(await visibleIds(page, choices), c.shown, JSON.stringify(c.methods));
    assert.deepEqual(await visibleIds(page, ['loginCredentialFields', 'registerBtn', 'login2FARow']), []);
    assert.equal(await page.textContent('#loginTitle'), 'Two-factor authentication');
    assert.equal(await page.textContent('#signinBtn'), 'Choose a method');
    assert.ok(await page.isDisabled('#signinBtn'));
    assert.equal(await page.evaluate(() => document.activeElement.id), c.shown[0]);
    await shot(page, 'login-second-factor');
    await page.click('#loginBackBtn');
    assert.equal(await page.textContent('#loginTitle'), 'Sign in');
    assert.ok(await page.isVisible('#loginCredentialFields'));
  }

  // Choosing the authenticator asks for the code and completes the challenge.
  await answer(page, 'Login', { success: false, needs_2fa: true, challenge: 'ch-2',
    two_factor_methods: { device_key: false, authenticator: true, recovery: true } });
  await page.click('#signinBtn');
  await page.click('#loginRecoveryChoice');
  assert.equal(await page.textContent('#login2FALabel'), 'Recovery Code');
  assert.equal(await page.textContent('#signinBtn'), 'Verify recovery code');
  await page.click('#loginAuthenticatorChoice');
  assert.equal(await page.textContent('#login2FALabel'), 'Authentication Code');
  assert.equal(await page.getAttribute('#login2FA', 'placeholder'), 'Enter the six-digit code');
  assert.equal(await page.getAttribute('#loginAuthenticatorChoice', 'aria-pressed'), 'true');
  await answer(page, 'VerifyTwoFA', { success: true, user: { id: 5, email: 'ann@morvi.gg' } });
  await page.fill('#login2FA', ' 123456 ');
  await page.press('#login2FA', 'Enter');
  await page.waitForFunction(() => document.body.dataset.pane === 'dashboard');
  assert.deepEqual(await calls(page, 'VerifyTwoFA'), [['ch-2', '123456', true]]);
  await context.close();
});

test('the human check shows Verified only after a real verification, one loop at a time', async () => {
  const { page, context } = await openNative(native.url, true);
  assert.equal(await page.textContent('#turnstileText'), 'Verify you are human');
  assert.equal(await page.getAttribute('#turnstileSlot', 'data-state'), 'idle');
  await page.evaluate(() => {
    let n = 0;
    window.__status = 'pending';
    window.__answers.VerifyStart = () => ({ session: `s${++n}`, ttl: 30 });
    window.__answers.VerifyPoll = ([id]) => (id === `s${n}` ? window.__status : 'pending');
  });
  const status = (s) => page.evaluate((v) => { window.__status = v; }, s);
  await page.click('#turnstileSlot');
  await page.clock.runFor(3100);
  assert.equal(await page.textContent('#turnstileText'), 'Solve the challenge in your browser…');
  // A second click starts a newer check; the first one stops polling.
  await page.click('#turnstileSlot');
  await page.evaluate(() => { window.__calls = []; });
  await page.clock.runFor(4600);
  assert.deepEqual(await calls(page, 'VerifyPoll'), [['s2'], ['s2'], ['s2']]);
  assert.equal(await page.getAttribute('#turnstileSlot', 'data-state'), 'busy');
  await status('verified');
  await page.clock.runFor(1600);
  assert.equal(await page.textContent('#turnstileText'), 'Verified');
  await page.fill('#loginEmail', 'ann@morvi.gg');
  await page.fill('#loginPass', 'pw');
  await page.click('#signinBtn');
  await page.waitForFunction(() => document.body.dataset.pane === 'dashboard');
  assert.deepEqual(await calls(page, 'Login'), [['ann@morvi.gg', 'pw', 's2', true]]);
  assert.equal(await page.textContent('#turnstileText'), 'Verify you are human',
    'a used check does not stay verified');

  // Expired and timed-out checks say so; other answers keep it waiting.
  await page.evaluate(() => { document.body.dataset.pane = 'login'; });
  for (const [answerText, shown] of [
    ['expired', 'Verification expired — click to retry.'],
    ['still-open', 'Verification timed out — click to retry.'],
  ]) {
    await status(answerText);
    await page.click('#turnstileSlot');
    await page.clock.runFor(31000);
    assert.equal(await page.textContent('#turnstileText'), shown);
  }
  await context.close();
});

test('an expired session drops to sign-in once until the next sign-in', async () => {
  const { page, context } = await openNative();
  await page.fill('#loginEmail', 'ann@morvi.gg');
  await page.fill('#loginPass', 'pw');
  await page.click('#signinBtn');
  await page.waitForFunction(() => document.body.dataset.pane === 'dashboard');
  await page.evaluate(async () => {
    const app = await import('/js/app.js');
    app.showView('settings');
  });

  await page.evaluate(() => { window.__emit('auth:required'); window.__emit('auth:required'); });
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'Logout'));
  await page.evaluate(() => window.__emit('auth:required'));
  assert.equal(await pane(page), 'login');
  assert.equal((await calls(page, 'Logout')).length, 1, 'one sign-out for any number of events');
  assert.match(await page.textContent('#loginError'), /^Your eight-hour launcher authorization expired\./);
  assert.equal(await page.inputValue('#loginEmail'), 'ann@morvi.gg');
  assert.equal(await page.inputValue('#loginPass'), '');
  const state = await page.evaluate(async () => {
    const app = await import('/js/app.js');
    return { user: app.getCurrentUser(), settingsLoaded: app.loadedViews.has('settings') };
  });
  assert.deepEqual(state, { user: null, settingsLoaded: false });

  // Signing in again re-arms the guard; a user-less expiry takes the remembered name.
  await page.fill('#loginPass', 'pw');
  await page.click('#signinBtn');
  await page.waitForFunction(() => document.body.dataset.pane === 'dashboard');
  await page.evaluate(async () => {
    const app = await import('/js/app.js');
    app.setCurrentUser(null);
    window.__answers.LoadConfig = { username: 'remembered@morvi.gg', remember_me: true };
    window.__emit('auth:required');
  });
  await page.waitForFunction(() => document.getElementById('loginEmail').value === 'remembered@morvi.gg');
  assert.equal((await calls(page, 'Logout')).length, 2);
  assert.equal(await pane(page), 'login');

  // The side bar's sign-out.
  await page.fill('#loginPass', 'pw');
  await page.click('#signinBtn');
  await page.waitForFunction(() => document.body.dataset.pane === 'dashboard');
  await page.click('#logoutBtn');
  await page.waitForFunction(() => document.body.dataset.pane === 'login');
  assert.equal((await calls(page, 'Logout')).length, 3);
  assert.equal(await page.isVisible('#loginError'), false);
  assert.equal(await page.textContent('#signinBtn'), 'Sign in');
  await context.close();
});

test('the start-up sign-in takes a link, else the stored session, else the remembered name', async () => {
  const user = { id: 5, name: 'ann', email: 'ann@morvi.gg' };
  const cases = [
    { link: { success: true, user }, stored: { success: false }, pane: 'dashboard', revalidated: false },
    { link: { reject: 'no link' }, stored: { success: true, user }, pane: 'dashboard', revalidated: true, email: 'ann@morvi.gg' },
    { link: { success: false }, stored: { success: false, error: 'No saved session.' }, pane: 'login', revalidated: true, email: 'bob@morvi.gg', remember: true, message: '' },
    { link: { success: false }, stored: { success: false, error: 'Could not reach the Morvi servers.' }, pane: 'login', revalidated: true, email: 'bob@morvi.gg', message: 'Could not reach the Morvi servers.' },
  ];
  for (const c of cases) {
    const opened = await openPage(chrome.browser, 'about:blank');
    await opened.page.addInitScript(NATIVE_INIT);
    await opened.page.addInitScript((a) => {
      window.__answers.ConsumeDeepLink = a.link;
      window.__answers.RevalidateStoredToken = a.stored;
      window.__answers.LoadConfig = { username: 'bob@morvi.gg', remember_me: true };
    }, c);
    await opened.page.goto(native.url);
    await booted(opened.page);
    const page = opened.page;
    assert.equal(await pane(page), c.pane, JSON.stringify(c.link));
    assert.equal((await calls(page, 'RevalidateStoredToken')).length, c.revalidated ? 1 : 0);
    if (c.email) assert.equal(await page.inputValue('#loginEmail'), c.email);
    if (c.remember) assert.equal(await page.textContent('#rememberBox'), '✓');
    if (c.message !== undefined) {
      assert.equal(await page.isVisible('#loginError'), c.message !== '');
      assert.equal(await page.textContent('#loginError'), c.message);
    }
    await opened.context.close();
  }
});

test('the pane shows the remembered name, the box and the focus while the stored session is checked', async () => {
  const { page, context } = await openPage(chrome.browser, 'about:blank');
  await page.addInitScript(NATIVE_INIT);
  await page.addInitScript(() => {
    window.__answers.LoadConfig = { username: 'bob@morvi.gg', remember_me: true };
    window.__answers.RevalidateStoredToken = () => new Promise((resolve) => {
      window.__answerSession = resolve;
    });
  });
  await page.goto(native.url);
  await page.waitForFunction(() => typeof window.__answerSession === 'function');
  const form = () => page.evaluate(() => ({
    email: document.getElementById('loginEmail').value,
    remember: document.getElementById('rememberBox').textContent,
    focused: document.activeElement?.id ?? null,
  }));
  assert.equal(await pane(page), 'login');
  assert.deepEqual(await form(), { email: 'bob@morvi.gg', remember: '✓', focused: 'loginEmail' });
  // The session checks out: the dashboard opens, and the hidden form keeps no focus.
  await page.evaluate(() => window.__answerSession({ success: true, user: window.__user }));
  await booted(page);
  assert.equal(await pane(page), 'dashboard');
  assert.notEqual((await form()).focused, 'loginEmail');
  await context.close();
});

test('the settings view saves each control at once and keeps the font size in range', async () => {
  const { page, context, pageErrors } = await openNative();
  await answer(page, 'LoadConfig', {
    remember_me: true, install_uuid_configured: false, font_size: 0, theme_color: '#9B5CF6',
    animations: true, heap_min_mb: 1024, heap_max_mb: 2048,
  });
  await page.evaluate(async () => {
    const app = await import('/js/app.js');
    app.setPane('dashboard');
    app.showView('settings');
  });
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'LoadConfig'));
  await page.waitForFunction(() => document.getElementById('setInstallUUID').value !== '');
  assert.equal(await page.textContent('#setFontSizeDisplay'), '13', 'a stored 0 shows 13');
  assert.equal(await page.inputValue('#setInstallUUID'), '(not yet generated)');
  assert.match(await page.textContent('section[data-view="settings"]'), /~\/Morvi\/config\.json/);

  const saved = async () => (await calls(page, 'SaveSettings')).map((c) => c[0]);
  const clear = () => page.evaluate(() => { window.__calls = []; });
  for (let i = 0; i < 5; i++) await page.click('#setFontSizeMinus');
  assert.equal(await page.textContent('#setFontSizeDisplay'), '10');
  for (let i = 0; i < 12; i++) await page.click('#setFontSizePlus');
  assert.equal(await page.textContent('#setFontSizeDisplay'), '20');
  const sizes = (await saved()).map((p) => p.font_size);
  assert.deepEqual(sizes, [12, 11, 10, 10, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 20, 20]);
  assert.equal(await page.evaluate(() => document.body.style.fontSize), '20px');

  // Each check box click is one flip and one save, and the animation box
  // switches motion off at once.
  await clear();
  await page.click('#setAnimations');
  assert.deepEqual(await saved(), [{ animations: false }]);
  assert.equal(await page.textContent('#setAnimations'), '');
  assert.ok(await page.evaluate(() => document.body.classList.contains('no-anim')));
  await page.click('#setAnimations');
  assert.equal(await page.textContent('#setAnimations'), '✓');
  assert.ok(!(await page.evaluate(() => document.body.classList.contains('no-anim'))));

  // Heap fields save whole numbers only; an emptied field saves nothing.
  await clear();
  await page.fill('#setHeapMin', '');
  await page.locator('#setHeapMin').blur();
  await page.fill('#setHeapMin', '3072');
  await page.locator('#setHeapMin').blur();
  assert.deepEqual(await saved(), [{ heap_min_mb: 3072 }]);
  await page.waitForSelector('#setSavedHint:not(.hide)');

  // A colour takes effect on the page and is saved.
  await clear();
  await page.evaluate(() => {
    const el = document.getElementById('setThemeColor');
    el.value = '#aabbcc';
    el.dispatchEvent(new Event('change'));
  });
  assert.deepEqual(await saved(), [{ theme_color: '#aabbcc' }]);
  assert.equal(await page.evaluate(() =>
    document.documentElement.style.getPropertyValue('--accent-2')), '#b7c5d4');

  // Reset saves the defaults whole and reloads the view with one set of handlers.
  await clear();
  page.once('dialog', (d) => d.accept());
  await answer(page, 'LoadConfig', { font_size: 13, animations: true, remember_me: true });
  await page.click('#setResetDefaults');
  await page.waitForFunction(() => window.__calls.filter((c) => c[0] === 'LoadConfig').length === 1);
  const all = await saved();
  assert.equal(all.length, 1);
  assert.equal(Object.keys(all[0]).length, 18);
  assert.equal(all[0].theme_color, '#9B5CF6');
  await page.waitForFunction(() => document.getElementById('setFontSizeDisplay').textContent === '13');
  await clear();
  await page.click('#setFontSizePlus');
  await page.click('#setModelTween');
  assert.deepEqual(await saved(), [{ font_size: 14 }, { model_tweening: true }]);

  // A save that failed says so, as text, instead of "Saved.".
  await answer(page, 'SaveSettings', { reject: 'could not write <b>config.json</b>: Read-only' });
  await page.click('#setModelTween');
  await page.waitForFunction(() =>
    document.getElementById('setSavedHint').textContent.startsWith('Save failed'));
  assert.equal(await page.textContent('#setSavedHint'),
    'Save failed: could not write <b>config.json</b>: Read-only');
  assert.equal(await page.locator('#setSavedHint b').count(), 0);
  await page.evaluate(() => { window.__answers.SaveSettings = (args) => args[0]; });
  await page.click('#setModelTween');
  await page.waitForFunction(() =>
    document.getElementById('setSavedHint').textContent === 'Saved.');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('screenshots of the sign-in pane and the settings view on the preview', async () => {
  const { page, context, pageErrors } = await openPage(chrome.browser, server.url);
  await booted(page);
  assert.equal(await pane(page), 'login');
  await page.click('#turnstileSlot');
  assert.equal(await page.textContent('#turnstileText'), 'Verification only works in the launcher build.');
  await page.fill('#loginEmail', 'test@morvi.gg');
  await shot(page, 'login-pane');
  await page.fill('#loginPass', 'morvi-preview');
  await page.click('#signinBtn');
  await page.waitForFunction(() => document.body.dataset.pane === 'dashboard');
  await page.click('.sidebar [data-view="settings"]');
  await page.waitForSelector('section[data-view="settings"].active');
  await page.waitForFunction(() => document.getElementById('setInstallUUID').value === 'Configured (kept private)');
  await shot(page, 'settings-view');
  assert.deepEqual(pageErrors, []);
  await context.close();
});
