// Launcher status, the message of the day, maintenance, the news view with
// its badge, and the title bar's update button, in headless Chromium against
// a stand-in launcher backend.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startServer, launchBrowser, openPage, booted, fakeBindings, nativeStandIn,
} from './harness.mjs';

const METHODS = [
  'CheckForUpdate', 'ConsumeDeepLink', 'GetLauncherStatus', 'GetNews', 'LastTab', 'LoadConfig',
  'Login', 'ObserveDevice', 'OpenExternal', 'PerformSelfUpdate', 'RevalidateStoredToken',
  'SetLastTab', 'ShowPrivacyNoticeIfNeeded', 'ShowToast', 'Version',
];

const STATUS = {
  version: '3.04', needs_update: false, maintenance: false, maintenance_text: '',
  motd: 'Double XP <b>weekend</b> & more', android_url: 'https://morvi.gg/download/android',
  client_version: '1.0.4', client_size: 52428800,
};
const UPDATE = { current_version: '3.04', server_version: '3.04', needs_update: false, maintenance: false };

function news(n) {
  return Array.from({ length: n }, (_, i) => ({
    id: i + 1, title: `Title <i>${i + 1}</i>`, slug: `s${i}`, excerpt: `<img src=x onerror=alert(1)>`,
    published_at: '2026-12-20T12:00:00Z', url: `https://morvi.gg/news/${i + 1}`,
    ...(i === 0 ? { cover_image_url: '/_morvi/news-images/1', tags: ['patch'] } : {}),
    ...(i === 1 ? { cover_image_url: '   ', tags: ['event', 'x'] } : {}),
  }));
}

const BASE = {
  Version: '3.04', LastTab: 'home', CheckForUpdate: UPDATE, GetLauncherStatus: STATUS,
  GetNews: news(3), LoadConfig: { remember_me: true, install_uuid_configured: true },
  ConsumeDeepLink: { success: false, error: 'no pending link' },
  RevalidateStoredToken: { success: false, error: 'no stored token' },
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

async function open(answers, { clock = false } = {}) {
  const opened = await openPage(chrome.browser, 'about:blank');
  if (clock) await opened.page.clock.install();
  await opened.page.addInitScript(nativeStandIn({ ...BASE, ...answers }));
  await opened.page.goto(native.url);
  await booted(opened.page);
  return opened;
}

const calls = (page, name) =>
  page.evaluate((n) => window.__calls.filter((c) => c[0] === n).map((c) => c.slice(1)), name);
const text = (page, sel) => page.evaluate((s) => document.querySelector(s)?.textContent, sel);

test('the status reaches the dashboard as text, and a changed message of the day toasts', async () => {
  const { page, context, pageErrors } = await open({}, { clock: true });
  // The home view joins the page with the dashboard and shows the status the boot got.
  assert.equal(await text(page, '#homeMotd'), undefined);
  await page.evaluate(async () => (await import('/js/app.js')).setPane('dashboard'));
  assert.equal(await text(page, '#homeMotd'), STATUS.motd);
  assert.equal(await text(page, '#motdBody'), STATUS.motd);
  assert.equal(await page.evaluate(() => document.querySelector('#motdBody b')), null);
  assert.match(await text(page, '#motdDate'), /^\d{4}-\d{2}-\d{2}$/);
  assert.equal(await text(page, '#playMeta'), 'Client v1.0.4 · 50.0 MB · ready');
  assert.equal(await text(page, '#titlebarVer'), 'v3.04');
  assert.deepEqual(await calls(page, 'ShowToast'), [], 'the first message gives no toast');
  assert.equal(await text(page, '#newsBadge'), '3');

  // On the dashboard every 300 s: the same text again is quiet, a new one toasts.
  await page.evaluate(() => { document.body.dataset.pane = 'dashboard'; });
  await page.clock.runFor(300 * 1000);
  assert.deepEqual(await calls(page, 'ShowToast'), []);
  await page.evaluate(() => { window.__answers.GetLauncherStatus = { ...window.__answers.GetLauncherStatus, motd: 'New text' }; });
  await page.clock.runFor(300 * 1000);
  assert.deepEqual(await calls(page, 'ShowToast'), [['Morvi update', 'New text']]);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('maintenance at start keeps the maintenance screen and never offers sign-in', async () => {
  for (const [answers, detail] of [
    [{ CheckForUpdate: { ...UPDATE, maintenance: true, maintenance_message: 'Back <b>soon</b>' } }, 'Back <b>soon</b>'],
    [{ CheckForUpdate: { ...UPDATE, maintenance: true, maintenance_message: '' } }, 'Try again shortly.'],
    [{ GetLauncherStatus: { ...STATUS, maintenance: true, maintenance_text: '' } }, 'Try again shortly.'],
  ]) {
    const { page, context } = await open(answers);
    assert.equal(await page.evaluate(() => document.body.dataset.pane), 'updating');
    assert.equal(await text(page, '#updatingTitle'), 'Server maintenance');
    assert.equal(await text(page, '#updatingDetail'), detail);
    assert.deepEqual(await calls(page, 'RevalidateStoredToken'), []);
    await context.close();
  }
});

test('the news view: cards as text, covers only where given, retry and the empty list', async () => {
  const { page, context, pageErrors } = await open({ GetNews: news(120) });
  assert.equal(await text(page, '#newsBadge'), '99');
  await page.evaluate(async () => {
    document.body.dataset.pane = 'dashboard';
    const app = await import('/js/app.js');
    app.showView('news');
  });
  await page.waitForFunction(() => document.querySelectorAll('.news-grid .news-card').length === 120);
  const cards = await page.evaluate(() => [...document.querySelectorAll('.news-card')].slice(0, 3).map((c) => ({
    img: c.querySelector('.news-thumb img')?.getAttribute('src') ?? null,
    svg: !!c.querySelector('.news-thumb svg linearGradient'),
    pill: c.querySelector('.pill') ? [c.querySelector('.pill').className, c.querySelector('.pill').textContent] : null,
    date: c.querySelector('.news-meta span:last-child').textContent,
    title: c.querySelector('h4').textContent,
    excerptHtml: c.querySelector('.news-excerpt').innerHTML,
    url: c.querySelector('button').dataset.newsUrl,
    button: c.querySelector('button').textContent,
  })));
  assert.equal(cards[0].img, '/_morvi/news-images/1');
  assert.deepEqual(cards[0].pill, ['pill warn', 'patch']);
  assert.equal(cards[1].img, null, 'a cover of spaces shows no image');
  assert.ok(cards[1].svg);
  assert.deepEqual(cards[1].pill, ['pill ok', 'event']);
  assert.equal(cards[2].pill, null);
  assert.equal(cards[0].date, '2026-12-20');
  assert.equal(cards[0].title, 'Title <i>1</i>');
  assert.equal(cards[0].excerptHtml, '&lt;img src=x onerror=alert(1)&gt;');
  assert.equal(cards[0].button, 'Read more →');
  await page.click('.news-card button');
  assert.deepEqual(await calls(page, 'OpenExternal'), [['https://morvi.gg/news/1']]);

  // A failed fetch offers Retry, which runs the loader again.
  await page.evaluate(async () => {
    window.__answers.GetNews = { sequence: [{ reject: 'offline' }, []] };
    const app = await import('/js/app.js');
    app.loadedViews.delete('news');
    app.showView('home');
    app.showView('news');
  });
  await page.waitForSelector('#newsRetry');
  assert.equal(await text(page, '.news-grid'), "Couldn't reach the server. Retry");
  await page.click('#newsRetry');
  await page.waitForFunction(() => document.querySelector('.news-grid').textContent === 'No updates published yet.');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('the news badge hides without news or when the call fails', async () => {
  for (const answer of [[], { reject: 'offline' }]) {
    const { page, context } = await open({ GetNews: answer });
    assert.ok(await page.evaluate(() => document.getElementById('newsBadge').classList.contains('hide')));
    await context.close();
  }
});

test('the title bar update button', async () => {
  const { page, context } = await open({}, { clock: true });
  const btn = '#titlebarUpdateBtn';
  await page.click(btn);
  await page.waitForFunction(() => document.getElementById('titlebarUpdateBtn').textContent === 'Up to date');
  await page.clock.runFor(3000);
  assert.equal(await text(page, btn), 'Check');

  await page.evaluate(() => { window.__answers.CheckForUpdate = { reject: 'offline' }; });
  await page.click(btn);
  await page.waitForFunction(() => document.getElementById('titlebarUpdateBtn').textContent === 'Offline — retry');
  assert.equal(await page.isDisabled(btn), false);

  // An offer (never made by this build, but the contract holds).
  await page.evaluate(() => {
    window.__answers.CheckForUpdate = { current_version: '3.04', server_version: '3.05', needs_update: true, maintenance: false };
    window.__answers.PerformSelfUpdate = { reject: 'cannot replace itself' };
  });
  await page.click(btn);
  await page.waitForFunction(() => document.getElementById('titlebarVer').textContent === 'v3.04 → v3.05');
  await page.click(btn);
  await page.waitForFunction(() => document.getElementById('titlebarUpdateBtn').textContent === 'Update failed — retry');
  assert.ok((await calls(page, 'PerformSelfUpdate')).length >= 1);
  await context.close();
});
