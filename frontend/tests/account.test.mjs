// Browser sign-in, the account view and the two-factor dialog in headless
// Chromium against a stand-in launcher backend.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { mkdir } from 'node:fs/promises';
import {
  startServer, launchBrowser, openPage, booted, fakeBindings, screenshotDir,
} from './harness.mjs';

const METHODS = [
  'ChangePassword', 'ConsumeDeepLink', 'GetAccount', 'GetAccountSessions', 'LastTab', 'LoadConfig',
  'Login', 'Logout', 'LogoutAll', 'ObserveDevice', 'OpenExternal', 'OpenWithHandoff',
  'PollBrowserPair', 'RevalidateStoredToken', 'RevokeAccountSession', 'SaveSettings', 'SetLastTab',
  'ShowPrivacyNoticeIfNeeded', 'StartBrowserPair', 'TwoFactorConfirm', 'TwoFactorDisable',
  'TwoFactorEnable', 'TwoFactorQRCode', 'TwoFactorRecoveryCodes', 'TwoFactorSecret', 'Version',
  'VerifyPoll', 'VerifyStart', 'VerifyTwoFA',
];

// Every bound call is recorded and answered from window.__answers (a value,
// a function of the arguments, or {reject: message}); alerts and confirms
// are recorded and answered yes; the clipboard records what it is given.
const NATIVE_INIT = () => {
  const user = { id: 5, name: 'ann', email: 'ann@morvi.gg', roles: [], permissions: [] };
  window.__user = user;
  window.__calls = [];
  window.__dialogs = [];
  window.__clipboard = null;
  window.alert = (m) => window.__dialogs.push(['alert', m]);
  window.confirm = (m) => (window.__dialogs.push(['confirm', m]), true);
  Object.defineProperty(navigator, 'clipboard', {
    value: { writeText: async (t) => { window.__clipboard = t; } },
  });
  let pair = 0;
  window.__answers = {
    Version: '3.04',
    LastTab: 'home',
    LoadConfig: { username: '', remember_me: true, font_size: 13 },
    ConsumeDeepLink: { success: false, error: 'no pending link' },
    RevalidateStoredToken: { success: false, error: 'no stored token' },
    Login: { success: true, user },
    StartBrowserPair: () => {
      pair += 1;
      return { device_code: `${pair}`.repeat(64), verification_code: `ABCD-EFG${pair}`, expires_in: 30,
        approve_url: `https://morvi.test/launcher/approve?device=${pair}` };
    },
    PollBrowserPair: { success: false, error: 'pending' },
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

let native;
let chrome;

before(async () => {
  native = await startServer({
    extra: { '/js/bindings/app.js': ['text/javascript', fakeBindings(METHODS)] },
  });
  chrome = await launchBrowser();
});

after(async () => {
  await chrome?.close();
  await native?.close();
});

async function shot(page, name) {
  if (!screenshotDir) return;
  await mkdir(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

async function openNative({ clock = false } = {}) {
  const opened = await openPage(chrome.browser, 'about:blank');
  if (clock) await opened.page.clock.install();
  await opened.page.addInitScript(NATIVE_INIT);
  await opened.page.goto(native.url);
  await booted(opened.page);
  await opened.page.evaluate(() => { window.__calls = []; });
  return opened;
}

const pane = (page) => page.evaluate(() => document.body.dataset.pane);
const calls = (page, name) =>
  page.evaluate((n) => window.__calls.filter((c) => c[0] === n).map((c) => c.slice(1)), name);
const answer = (page, name, value) =>
  page.evaluate(([n, v]) => { window.__answers[n] = v; }, [name, value]);
const dialogs = (page) => page.evaluate(() => window.__dialogs.splice(0));
// Waits for a condition in the page while its clock is held (the page's own
// timers and frames do not run then, so the waiting happens here).
async function until(page, fn, arg) {
  const deadline = Date.now() + 10000;
  while (!(await page.evaluate(fn, arg))) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${fn}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
const settle = (page) => new Promise((r) => setTimeout(r, 50)).then(() => page.evaluate(() => 0));

test('browser sign-in: pending polls on, denial ends it, cancel and a new start leave one loop', async () => {
  const { page, context, pageErrors } = await openNative({ clock: true });
  await page.click('#browserSignInBtn');
  await until(page, () => !document.getElementById('pairCard').classList.contains('hide'));
  assert.deepEqual(await calls(page, 'StartBrowserPair'), [['']]);
  assert.equal(await page.textContent('#pairCode'), 'ABCD-EFG1');
  assert.equal(await page.textContent('#pairStatus'), 'Waiting for approval…');
  assert.ok(await page.isHidden('#loginCard'));
  await shot(page, 'pairing-card');

  // "pending" keeps polling, every two seconds.
  await page.clock.runFor(6100);
  await settle(page);
  assert.equal((await calls(page, 'PollBrowserPair')).length, 3);
  assert.deepEqual((await calls(page, 'PollBrowserPair'))[0], ['1'.repeat(64)]);

  // Reopen opens the kept page; Cancel then a new start polls only the new pairing.
  await page.click('#pairReopenBtn');
  assert.deepEqual(await calls(page, 'OpenExternal'), [['https://morvi.test/launcher/approve?device=1']]);
  await page.click('#pairCancelBtn');
  assert.ok(await page.isVisible('#loginCard'));
  await page.click('#browserSignInBtn');
  await until(page, () => document.getElementById('pairCode').textContent === 'ABCD-EFG2');
  await page.evaluate(() => { window.__calls = []; });
  await page.clock.runFor(10100);
  await settle(page);
  const polls = await calls(page, 'PollBrowserPair');
  assert.equal(polls.length, 5, 'one loop');
  assert.ok(polls.every((p) => p[0] === '2'.repeat(64)));

  // A denial ends the loop with its text, shown as text.
  await answer(page, 'PollBrowserPair', { success: false, error: '<i>denied</i> in the browser' });
  await page.clock.runFor(2100);
  await until(page, () => document.getElementById('pairStatus').textContent.includes('denied'));
  assert.equal(await page.textContent('#pairStatus'), '<i>denied</i> in the browser');
  await page.evaluate(() => { window.__calls = []; });
  await page.clock.runFor(10000);
  assert.deepEqual(await calls(page, 'PollBrowserPair'), []);

  // A pairing of 30 seconds still polls for a minute, then says it timed out.
  await page.click('#pairCancelBtn');
  await answer(page, 'PollBrowserPair', { success: false, error: 'pending' });
  await page.click('#browserSignInBtn');
  await until(page, () => document.getElementById('pairCode').textContent === 'ABCD-EFG3');
  await page.evaluate(() => { window.__calls = []; });
  await page.clock.runFor(59000);
  assert.equal(await page.textContent('#pairStatus'), 'Waiting for approval…');
  await page.clock.runFor(3000);
  await until(page, () =>
    document.getElementById('pairStatus').textContent === 'Sign-in timed out. Click Cancel and try again.');

  // A failed start says so on the sign-in card.
  await page.click('#pairCancelBtn');
  await answer(page, 'StartBrowserPair', { reject: 'offline' });
  await page.click('#browserSignInBtn');
  await until(page, () =>
    document.getElementById('loginError').textContent === "Couldn't start browser sign-in: offline");
  assert.equal(await page.textContent('#browserSignInBtn'), 'Sign in with browser');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('an approved pairing, also for the device-key choice, enters the dashboard', async () => {
  const { page, context } = await openNative({ clock: true });
  await answer(page, 'Login', {
    success: false, needs_2fa: true, challenge: 'ch-9', two_factor_methods: { device_key: true },
  });
  await page.fill('#loginEmail', 'ann@morvi.gg');
  await page.fill('#loginPass', 'pw');
  await page.click('#signinBtn');
  await until(page, () => !document.getElementById('loginDeviceKeyChoice').classList.contains('hide'));
  await page.click('#loginDeviceKeyChoice');
  await until(page, () => !document.getElementById('pairCard').classList.contains('hide'));
  assert.deepEqual(await calls(page, 'StartBrowserPair'), [['ch-9']]);
  // The hint speaks of opening the browser only while the pairing starts.
  await until(page, () => document.getElementById('loginDeviceKeyHint').textContent ===
    'Windows Hello, biometrics, or security key');
  await page.evaluate(() => {
    window.__answers.PollBrowserPair = { success: true, user: window.__user };
  });
  await page.clock.runFor(2100);
  await until(page, () => document.body.dataset.pane === 'dashboard');
  // Back on the pane later, the form is the password form again.
  assert.equal(await page.textContent('#loginTitle'), 'Sign in');
  await context.close();
});

const SESSIONS = {
  browser_sessions: [{ handle: 'b'.repeat(40), browser: '<img src=x onerror="window.__xss=1">',
    platform: 'Linux', ip_address: '10.0.0.2', last_active_at: '2026-01-01T00:00:00Z' }],
  launcher_sessions: [
    { handle: 'm'.repeat(40), name: 'launcher-password-1', current: true, ip_address: '10.0.0.1',
      last_used_at: '2026-01-02T00:00:00Z', created_at: '2026-01-01T00:00:00Z', expires_at: null },
    { handle: 'o'.repeat(40), name: 'launcher-pair-2', current: false, ip_address: null,
      last_used_at: '2026-01-03T00:00:00Z', created_at: '2026-01-01T00:00:00Z', expires_at: null },
  ],
};

async function openAccount(page) {
  await page.evaluate((sessions) => {
    Object.assign(window.__answers, {
      RevalidateStoredToken: { success: true, user: window.__user },
      GetAccount: { name: 'ann', email: 'ann@morvi.gg', game_username: 'ann', two_factor_enabled: false,
        created_at: '2024-03-05T23:30:00-02:00', last_login_at: null, last_ip: null, active_tokens: 2,
        discord: { id: '1', username: '<b>ann</b>', avatar: '', linked_at: null } },
      GetAccountSessions: sessions,
    });
  }, SESSIONS);
  await page.click('#signinBtn');
  await page.waitForFunction(() => document.body.dataset.pane === 'dashboard');
  await page.click('.sidebar [data-view="account"]');
  await page.waitForFunction(() => document.querySelectorAll('#accSessionList .acc-session').length === 3);
}

test('the account view: profile, sessions as text, revoke, password checks, revoke all', async () => {
  const { page, context, pageErrors } = await openNative();
  await page.fill('#loginEmail', 'ann@morvi.gg');
  await openAccount(page);
  assert.equal(await page.textContent('#accUsername'), 'ann');
  assert.equal(await page.inputValue('#accEmail'), 'ann@morvi.gg');
  assert.equal(await page.textContent('#accJoined'), '2024-03-06');
  assert.equal(await page.textContent('#accDiscord'), '@<b>ann</b>');
  assert.equal(await page.textContent('#acc2faStatus'), 'Disabled');
  const titles = await page.$$eval('#accSessionList .acc-session-title', (els) => els.map((e) => e.textContent));
  assert.deepEqual(titles, ['This launcher', 'Morvi launcher · Browser sign-in',
    'Web dashboard · <img src=x onerror="window.__xss=1"> · Linux']);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#accSessionList img').length), 0);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  await shot(page, 'account-view');
  // Each block folds through the frame's toggle.
  await page.click('[data-view="account"] .toggle[data-collapse="profile"]');
  assert.ok(await page.isHidden('.collapse-profile'));
  assert.equal(await page.textContent('[data-view="account"] .toggle[data-collapse="profile"]'), 'Show ▸');

  // Revoking the launcher row sends the kind the method takes.
  await page.click('#accSessionList button[aria-label="Revoke Morvi launcher · Browser sign-in"]');
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'RevokeAccountSession'));
  assert.deepEqual(await calls(page, 'RevokeAccountSession'), [['launcher', 'o'.repeat(40)]]);
  assert.deepEqual(await dialogs(page),
    [['confirm', 'Revoke Morvi launcher · Browser sign-in? That device will need to sign in again.']]);
  await answer(page, 'RevokeAccountSession', { reject: 'gone' });
  await page.click('#accSessionList button[aria-label^="Revoke Web dashboard"]');
  await page.waitForFunction(() => window.__dialogs.length === 2);
  assert.equal((await dialogs(page))[1][1], 'Revoke failed: gone');

  // An 11-character password is refused here, though the hint speaks of 10.
  await page.fill('#accCurrentPassword', 'old password');
  await page.fill('#accNewPassword', 'abcdefghij1');
  await page.fill('#accConfirmPassword', 'abcdefghij1');
  await page.click('#accChangePasswordBtn');
  assert.deepEqual(await dialogs(page), [['alert', 'New password must be at least 12 characters.']]);
  await page.fill('#accConfirmPassword', 'abcdefghij12');
  await page.click('#accChangePasswordBtn');
  assert.deepEqual(await dialogs(page), [['alert', 'New passwords do not match.']]);
  assert.deepEqual(await calls(page, 'ChangePassword'), []);
  await page.fill('#accNewPassword', 'abcdefghij12');
  await answer(page, 'ChangePassword', '');
  await page.click('#accChangePasswordBtn');
  await page.waitForFunction(() => window.__dialogs.length === 1);
  assert.deepEqual(await dialogs(page), [['alert', 'Password changed.']]);
  assert.deepEqual(await calls(page, 'ChangePassword'), [['old password', 'abcdefghij12', 'abcdefghij12']]);
  assert.equal(await page.inputValue('#accNewPassword'), '');

  await page.click('#accRevokeAllBtn');
  await page.waitForFunction(() => document.body.dataset.pane === 'login');
  assert.equal((await calls(page, 'LogoutAll')).length, 1);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('a stored session refused in the account view goes back to sign-in without a user', async () => {
  const { page, context } = await openNative();
  await page.fill('#loginEmail', 'ann@morvi.gg');
  await openAccount(page);
  const shown = () => page.evaluate(() => [document.getElementById('accUsername').textContent,
    document.getElementById('accEmail').value]);
  const before = await shown();
  // Without an answer the session stands: the view stays with the user it
  // showed (never the remembered sign-in address as the name) and says that
  // the account could not be read, with Retry.
  await answer(page, 'RevalidateStoredToken', { success: false, error: 'Could not reach the servers.' });
  await answer(page, 'LoadConfig', { username: 'remembered@morvi.gg', remember_me: true });
  await answer(page, 'GetAccount', { reject: 'offline' });
  await page.click('.sidebar [data-view="home"]');
  await page.click('.sidebar [data-view="account"]');
  await page.waitForFunction(() => !document.getElementById('accProfileStatus').classList.contains('hide'));
  assert.match(await page.textContent('#accProfileStatus'), /^Couldn't load your account\. offline Retry$/);
  assert.deepEqual(await shown(), before);
  assert.notEqual(before[0], 'remembered@morvi.gg');
  assert.equal(await pane(page), 'dashboard');
  await answer(page, 'GetAccount', { name: 'ann', email: 'ann@morvi.gg', two_factor_enabled: false });
  await page.click('#accProfileStatus button');
  await page.waitForFunction(() => document.getElementById('accProfileStatus').classList.contains('hide'));
  // A refusal comes with "auth:required" from the launcher, as a 401 does.
  await page.evaluate(() => {
    window.__answers.RevalidateStoredToken = () => {
      setTimeout(() => window.__emit('auth:required', {}), 0);
      return { success: false, error: 'Your session has expired. Please sign in again.' };
    };
  });
  await page.click('.sidebar [data-view="home"]');
  await page.click('.sidebar [data-view="account"]');
  await page.waitForFunction(() => document.body.dataset.pane === 'login');
  assert.equal(await page.evaluate(async () => (await import('/js/app.js')).getCurrentUser()), null);
  await context.close();
});

test('the two-factor dialog: QR as an image, the code check, codes and their copy, switching off', async () => {
  const { page, context, pageErrors } = await openNative();
  await page.fill('#loginEmail', 'ann@morvi.gg');
  await openAccount(page);
  await page.evaluate(() => Object.assign(window.__answers, {
    TwoFactorEnable: { enrolling: true },
    TwoFactorQRCode: { svg: '<svg xmlns="http://www.w3.org/2000/svg"><script>window.__qr=1</script><rect width="4" height="4"/></svg>' },
    TwoFactorSecret: 'JBSWY3DPEHPK3PXP',
    TwoFactorConfirm: ['ab12-cd34', '<b>x</b>'],
  }));
  await page.click('#acc2faEnableBtn');
  await page.waitForFunction(() => document.getElementById('twofaSecretText').textContent === 'JBSWY3DPEHPK3PXP');
  assert.equal(await page.textContent('#twofaTitle'), 'Enable two-factor authentication');
  const src = await page.getAttribute('#twofaQrWrap img', 'src');
  assert.match(src, /^data:image\/svg\+xml;base64,/);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#twofaQrWrap svg, #twofaQrWrap script').length), 0);
  assert.equal(await page.evaluate(() => window.__qr), undefined);
  await shot(page, 'twofa-enroll');

  await page.fill('#twofaCodeInput', '12345');
  await page.click('#twofaConfirmBtn');
  assert.equal(await page.textContent('#twofaEnrollError'), 'Enter the 6-digit code from your authenticator.');
  assert.deepEqual(await calls(page, 'TwoFactorConfirm'), []);
  await page.fill('#twofaCodeInput', '123456');
  await page.press('#twofaCodeInput', 'Enter');
  await page.waitForFunction(() => !document.getElementById('twofaStepCodes').classList.contains('hide'));
  assert.deepEqual(await calls(page, 'TwoFactorConfirm'), [['123456']]);
  assert.deepEqual(await page.$$eval('#twofaCodesList code', (els) => els.map((e) => e.textContent)),
    ['ab12-cd34', '<b>x</b>']);
  await page.click('#twofaCopyBtn');
  await page.waitForFunction(() => document.getElementById('twofaCopyBtn').textContent === 'Copied ✓');
  assert.equal(await page.evaluate(() => window.__clipboard), 'ab12-cd34\n<b>x</b>');

  // Done reloads the view, which now shows the factor on.
  await answer(page, 'GetAccount', { name: 'ann', email: 'ann@morvi.gg', two_factor_enabled: true });
  await page.click('#twofaDoneBtn');
  await page.waitForFunction(() => document.getElementById('acc2faStatus').textContent === 'Enabled');
  assert.ok(await page.isHidden('#twofaOverlay'));
  assert.ok(await page.isVisible('#acc2faDisableBtn'));

  // A failed confirmation shows the message; switching off needs the password.
  await page.click('#acc2faDisableBtn');
  await page.click('#twofaDisableBtn');
  assert.equal(await page.textContent('#twofaDisableError'), 'Enter your current password.');
  await answer(page, 'TwoFactorDisable', { reject: 'The password is not correct.' });
  await page.fill('#twofaDisablePassword', 'nope');
  await page.click('#twofaDisableBtn');
  await page.waitForFunction(() => document.getElementById('twofaDisableError').textContent === 'The password is not correct.');
  await answer(page, 'TwoFactorDisable', null);
  await page.click('#twofaDisableBtn');
  await page.waitForFunction(() => !document.getElementById('twofaOverlay').classList.contains('open'));
  assert.equal(await page.inputValue('#twofaDisablePassword'), '');
  assert.deepEqual(pageErrors, []);
  await context.close();
});
