// The music panel in headless Chromium, against a recording stand-in for App
// fed what the bound methods return, a stand-in life that runs the poll by
// hand, and scripted dialogs.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { servedTestPage } from './harness.mjs';

const BOOT = `
const t = document.createElement('template');
t.innerHTML = await (await fetch('/views/music.html')).text();
document.body.append(t.content);
window.calls = [];
window.answer = {};
window.dialogLog = [];
window.replies = [];
window.timers = [];
window.polls = [];
const backend = new Proxy({}, {
  get: (_, name) => (...args) => {
    window.calls.push([name, args]);
    const f = window.answer[name];
    if (!f) return Promise.reject(new Error(name + ' has no answer'));
    return Promise.resolve().then(() => f(...args));
  },
});
// The view's life: every() registers a poll the test runs, and its stop
// function marks it stopped.
const life = {
  every(ms, fn) {
    const poll = { ms, fn, stopped: false };
    polls.push(poll);
    return () => { poll.stopped = true; };
  },
};
const dialogs = {
  confirm: (text) => { dialogLog.push(['confirm', text]); return replies.shift(); },
  alert: (text) => { dialogLog.push(['alert', text]); },
};
const m = await import('/js/views/music/music.js');
window.music = m;
window.makeView = (native = true) => new m.MusicView(document.querySelector('[data-view="music"]'), backend,
  { life, native, dialogs, later: (fn, ms) => timers.push([fn, ms]), log: { error: () => {} } });
window.livePolls = () => polls.filter((p) => !p.stopped);
// The covers the view put in (one that does not load is taken out again).
window.covers = [];
new MutationObserver((changes) => {
  for (const c of changes) for (const n of c.addedNodes) if (n.tagName === 'IMG') covers.push(n.getAttribute('src'));
}).observe(document.body, { subtree: true, childList: true });
window.ready = true;
`;

const PAGE = `<!doctype html><html><head><meta charset="utf-8"></head>
<body><script type="module" src="/test-boot.js"></script></body></html>`;

// SpotifyNowPlaying's answer, as the C++ record writes it: the service's
// cover address, and the local image handler's path for it.
const track = (over = {}) => ({
  is_playing: false, has_active: true, title: 'First Light', artist: 'Aurora Band, Guest Singer',
  album: 'Dawn', album_art_url: 'https://images.music.test/music-images/cover-0-1.jpg',
  album_art_path: '/_morvi/music-covers/1', duration_ms: 215000,
  progress_ms: 61000, device: 'Living Room Speaker', volume_pct: 45,
  track_url: 'https://open.music.test/track/0', ...over,
});
const EMPTY_TRACK = { ...track(), has_active: false, is_playing: false, title: '', artist: '', album: '',
  album_art_url: '', album_art_path: '', duration_ms: 0, progress_ms: 0, device: '', volume_pct: 0,
  track_url: '' };
// A cover as the local image handler serves it (2x1 pixels).
const COVER_PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR4nGP4z8DwHwQBEPgD/U6VwW8AAAAASUVORK5CYII=', 'base64');
const status = (over = {}) => ({ connected: true, display_name: 'Test Listener', configured: true,
  restricted: false, ...over });

const openTestPage = servedTestPage(PAGE, BOOT, {
  '/_morvi/music-covers/1': ['image/png', COVER_PNG],
  '/_morvi/music-covers/2': ['image/png', COVER_PNG],
});

const fresh = openTestPage;

const shownCards = (page) => page.$$eval('[id$="-card"]:not(.hide)', (cards) => cards.map((c) => c.id));
const called = (page, name) => page.evaluate((n) => calls.filter((c) => c[0] === n).length, name);

test('the status picks the card, and only a connected account polls', async () => {
  const { page, pageErrors, context } = await fresh();
  const cases = [
    [{ restricted: true, connected: false, configured: false, display_name: '' }, [], 0],
    [status({ configured: false, connected: false }), ['music-setup-card'], 0],
    [status({ connected: false }), ['music-connect-card'], 0],
    ['reject', ['music-setup-card'], 0],
    [status(), ['music-now-card'], 1],
  ];
  for (const [answer, cards, polls] of cases) {
    await page.evaluate(async (a) => {
      window.answer.SpotifyStatus = () => (a === 'reject' ? Promise.reject(new Error('down')) : a);
      window.answer.SpotifyNowPlaying = () => ({ has_active: false });
      window.view = window.view || makeView();
      await view.refreshStatus();
    }, answer);
    assert.deepEqual(await shownCards(page), cards, JSON.stringify(answer));
    assert.equal(await page.evaluate(() => livePolls().length), polls, JSON.stringify(answer));
  }
  assert.equal(await page.evaluate(() => livePolls()[0].ms), 3000);
  // A later status of a user who lost the permission hides everything and stops the poll.
  await page.evaluate(async () => {
    answer.SpotifyStatus = () => ({ restricted: true });
    await view.refreshStatus();
  });
  assert.deepEqual(await shownCards(page), []);
  assert.equal(await page.evaluate(() => livePolls().length), 0);
  // Without a launcher backend only the set-up card shows and nothing is asked.
  await page.evaluate(async () => {
    calls.length = 0;
    await makeView(false).refreshStatus();
  });
  assert.deepEqual(await shownCards(page), ['music-setup-card']);
  assert.equal(await called(page, 'SpotifyStatus'), 0);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('the track shows as text, with safe addresses only, and the key limits rewrites', async () => {
  const { page, pageErrors, context } = await fresh();
  const text = (id) => page.textContent(`#${id}`);
  await page.evaluate(async (t) => {
    answer.SpotifyStatus = () => ({ connected: true, configured: true, restricted: false, display_name: 'Test Listener' });
    answer.SpotifyNowPlaying = () => t;
    window.view = makeView();
    await view.refreshStatus();
  }, track({ title: '<img src=x onerror="window.owned=1">' }));
  assert.equal(await text('music-title'), '<img src=x onerror="window.owned=1">');
  assert.equal(await page.evaluate(() => window.owned), undefined);
  assert.equal(await text('music-artist'), 'Aurora Band, Guest Singer');
  assert.equal(await text('music-album'), 'Dawn');
  assert.equal(await text('music-elapsed'), '1:01');
  assert.equal(await text('music-duration'), '3:35');
  assert.match(await page.$eval('#music-bar', (b) => b.style.width), /^28\.37\d*%$/);
  assert.deepEqual(await page.evaluate(() => covers), ['/_morvi/music-covers/1']);
  assert.equal(await text('music-device'), 'Signed in · Test Listener · Playing on Living Room Speaker');
  assert.equal(await page.$eval('#music-icon-play', (i) => i.classList.contains('hide')), false);
  assert.equal(await page.$eval('#music-cover-slot', (c) => c.classList.contains('spinning')), false);

  // The same track playing: the title is not rewritten, the clock and icon are.
  await page.evaluate(async (t) => {
    document.querySelector('#music-title').textContent = 'kept';
    answer.SpotifyNowPlaying = () => t;
    await livePolls()[0].fn();
  }, track({ title: '<img src=x onerror="window.owned=1">', is_playing: true, progress_ms: 300000 }));
  assert.equal(await text('music-title'), 'kept');
  assert.equal(await page.$eval('#music-bar', (b) => b.style.width), '100%');
  assert.equal(await page.$eval('#music-icon-pause', (i) => i.classList.contains('hide')), false);
  assert.equal(await page.$eval('#music-cover-slot', (c) => c.classList.contains('spinning')), true);

  // A cover path other than the local handler's and a track address that
  // is not https are not used; missing values read as dashes and 0:00.
  await page.evaluate(async (t) => {
    answer.SpotifyNowPlaying = () => t;
    await livePolls()[0].fn();
  }, track({ title: '', artist: '', album_art_url: 'http://images.music.test/x.jpg',
    album_art_path: 'https://images.music.test/x.jpg', track_url: 'javascript:alert(1)',
    duration_ms: 0, progress_ms: -5 }));
  assert.equal(await text('music-title'), '—');
  assert.equal(await text('music-artist'), '—');
  assert.equal(await page.$('#music-cover'), null);
  assert.equal((await page.evaluate(() => covers)).length, 1, 'a cover from elsewhere was put in');
  assert.equal(await page.$eval('#music-link', (l) => l.classList.contains('hide')), true);
  assert.equal(await text('music-elapsed'), '0:00');
  assert.equal(await page.$eval('#music-bar', (b) => b.style.width), '0%');

  // Nothing playing: the no-session message.
  await page.evaluate(async (t) => {
    answer.SpotifyNowPlaying = () => t;
    await livePolls()[0].fn();
  }, EMPTY_TRACK);
  assert.equal(await page.$eval('#music-empty', (e) => e.classList.contains('hide')), false);
  assert.equal(await page.$eval('#music-track', (e) => e.classList.contains('hide')), true);
  assert.match(await text('music-empty'), /No active Spotify session/);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('the cover is the local path, set when the track changes and kept while it plays', async () => {
  const { page, pageErrors, context } = await fresh();
  const cover = () => page.$eval('#music-cover', (i) => ({ src: i.getAttribute('src'), width: i.naturalWidth }));
  const poll = (t) => page.evaluate(async (answerTrack) => {
    answer.SpotifyNowPlaying = () => answerTrack;
    await livePolls()[0].fn();
  }, t);
  await page.evaluate(async (t) => {
    answer.SpotifyStatus = () => ({ connected: true, configured: true, restricted: false, display_name: '' });
    answer.SpotifyNowPlaying = () => t;
    window.view = makeView();
    await view.refreshStatus();
  }, track());
  await page.waitForFunction(() => document.querySelector('#music-cover')?.complete);
  assert.deepEqual(await cover(), { src: '/_morvi/music-covers/1', width: 2 });
  const first = await page.$('#music-cover');

  // The same key (title, artist, service address) keeps the element as it is.
  await page.evaluate(() => document.querySelector('#music-cover').setAttribute('data-kept', '1'));
  await poll(track({ is_playing: true, progress_ms: 90000 }));
  assert.equal(await page.$eval('#music-cover', (i) => i.dataset.kept), '1');
  assert.equal(await first.evaluate((i) => i.isConnected), true);

  // The next track brings its own cover.
  await poll(track({ title: 'Second Wind', artist: 'Aurora Band',
    album_art_url: 'https://images.music.test/music-images/cover-1-0.jpg', album_art_path: '/_morvi/music-covers/2' }));
  await page.waitForFunction(() => document.querySelector('#music-cover')?.complete);
  assert.deepEqual(await cover(), { src: '/_morvi/music-covers/2', width: 2 });
  assert.equal(await first.evaluate((i) => i.isConnected), false);
  // A track without a cover leaves the slot empty.
  await poll(track({ title: 'Third Act', artist: 'Solo Artist', album_art_url: '', album_art_path: '' }));
  assert.equal(await page.$('#music-cover'), null);
  assert.deepEqual(await page.evaluate(() => covers), ['/_morvi/music-covers/1', '/_morvi/music-covers/2']);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('the buttons call the service, and the sign-in reports through dialogs', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(async (t) => {
    answer.SpotifyStatus = () => ({ connected: false, configured: true, restricted: false, display_name: '' });
    answer.SpotifyNowPlaying = () => t;
    let release;
    answer.SpotifyStartAuth = () => new Promise((_, reject) => { release = () => reject(new Error('port in use')); });
    window.releaseAuth = () => release();
    window.view = makeView();
    await view.refreshStatus();
  }, track());
  await page.click('#music-connect');
  assert.equal(await page.textContent('#music-connect'), 'Opening browser…');
  assert.equal(await page.$eval('#music-connect', (b) => b.disabled), true);
  await page.evaluate(() => releaseAuth());
  await page.waitForFunction(() => !document.querySelector('#music-connect').disabled);
  assert.equal(await page.textContent('#music-connect'), 'Connect Spotify');
  assert.deepEqual(await page.evaluate(() => dialogLog), [['alert', 'Could not start Spotify sign-in: port in use']]);

  // The events: connected refreshes the status; an error alerts its text.
  await page.evaluate(async () => {
    answer.SpotifyStatus = () => ({ connected: true, configured: true, restricted: false, display_name: 'Test Listener' });
    await view.connected('Test Listener');
    view.authError('access_denied');
  });
  assert.deepEqual(await shownCards(page), ['music-now-card']);
  assert.deepEqual((await page.evaluate(() => dialogLog)).at(-1), ['alert', 'Spotify sign-in failed: access_denied']);

  // Play/pause refreshes at once; next and previous after 400 ms; failures stay quiet.
  await page.evaluate(() => {
    calls.length = 0;
    answer.SpotifyPlayPause = () => undefined;
    answer.SpotifyNext = () => Promise.reject(new Error('HTTP 404'));
    answer.SpotifyPrev = () => undefined;
    answer.OpenExternal = () => undefined;
  });
  await page.click('#music-play');
  await page.waitForFunction(() => calls.map((c) => c[0]).join() === 'SpotifyPlayPause,SpotifyNowPlaying');
  await page.click('#music-next');
  await page.click('#music-prev');
  await page.waitForFunction(() => timers.length === 2);
  assert.deepEqual(await page.evaluate(() => timers.map((t) => t[1])), [400, 400]);
  await page.click('#music-link');
  await page.click('#music-dashboard-link');
  assert.deepEqual(await page.evaluate(() => calls.filter((c) => c[0] === 'OpenExternal').map((c) => c[1][0])),
    ['https://open.music.test/track/0', 'https://developer.spotify.com/dashboard']);

  // Disconnect asks first; a refusal leaves everything as it was.
  await page.evaluate(() => { replies.push(false, true); answer.SpotifyDisconnect = () => undefined; });
  await page.click('#music-disconnect');
  assert.equal(await called(page, 'SpotifyDisconnect'), 0);
  await page.evaluate(() => {
    answer.SpotifyStatus = () => ({ connected: false, configured: true, restricted: false, display_name: '' });
  });
  await page.click('#music-disconnect');
  await page.waitForFunction(() => !document.querySelector('#music-connect-card').classList.contains('hide'));
  assert.equal(await called(page, 'SpotifyDisconnect'), 1);
  assert.deepEqual((await page.evaluate(() => dialogLog)).filter((d) => d[0] === 'confirm').map((d) => d[1]),
    ['Disconnect Spotify from the launcher?', 'Disconnect Spotify from the launcher?']);
  assert.equal(await page.evaluate(() => livePolls().length), 0);
  assert.deepEqual(pageErrors, []);
  await context.close();
});
