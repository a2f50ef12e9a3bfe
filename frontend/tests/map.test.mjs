// The world map view in headless Chromium: the page on one origin, the
// stand-in map page on a second and a page of a third origin inside the
// map, with a clock of the test's own for the status requests and the
// watchdog.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { launchBrowser, openPage, startServer } from './harness.mjs';

const BOOT = `
const frag = async (p) => {
  const t = document.createElement('template');
  t.innerHTML = await (await fetch(p)).text();
  return t.content;
};
window.listeners = 0;
const add = window.addEventListener.bind(window);
window.addEventListener = (type, ...rest) => {
  if (type === 'message') window.listeners += 1;
  return add(type, ...rest);
};
document.body.append(await frag('/views/map.html'));
document.querySelector('section.view').classList.add('active');
window.calls = [];
window.__morviCall = (...a) => { window.calls.push(a); return Promise.resolve(null); };
// A clock of the test's own.
window.clock = { now: 0, seq: 0, jobs: new Map() };
const schedule = (every) => (fn, ms) => {
  const id = ++clock.seq;
  clock.jobs.set(id, { fn, ms, at: clock.now + ms, every });
  return id;
};
const cancel = (id) => clock.jobs.delete(id);
window.timers = { setInterval: schedule(true), setTimeout: schedule(false), clearInterval: cancel, clearTimeout: cancel };
window.advance = (ms) => {
  const end = clock.now + ms;
  for (;;) {
    const due = [...clock.jobs.entries()].filter(([, j]) => j.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
    if (!due) break;
    const [id, job] = due;
    clock.now = job.at;
    if (job.every) job.at += job.ms; else clock.jobs.delete(id);
    job.fn();
  }
  clock.now = end;
};
window.opened = [];
window.external = { reject: false };
const backend = { OpenExternal: (a) => { calls.push(['OpenExternal', a]);
  return external.reject ? Promise.reject(new Error('no opener')) : Promise.resolve(null); } };
const { MapView } = await import('/js/views/map/index.js');
window.makeView = (address, native = false) => new MapView(document.querySelector('[data-view="map"]'), backend,
  { address, native, timers, openWindow: (...a) => opened.push(a) });
window.ready = true;
`;

const PAGE = `<!doctype html><html><head><meta charset="utf-8"></head>
<body><script type="module" src="/test-boot.js"></script></body></html>`;

// The stand-in map: it counts the status requests and says what it is told.
const MAP_PAGE = (foreign) => `<!doctype html><html><head><meta charset="utf-8"></head><body>
<iframe src="${foreign}/other.html"></iframe><script src="/stand-in.js"></script></body></html>`;
const MAP_SCRIPT = `
window.requests = [];
window.addEventListener('message', (e) => {
  if (e.data && e.data.type === 'morvi:map-status-request') window.requests.push(e.origin);
});
window.say = (status) => parent.postMessage(Object.assign({ type: 'morvi:map-status' }, status), '*');
`;
const OTHER_PAGE = `<!doctype html><html><body><script src="/other.js"></script></body></html>`;
const OTHER_SCRIPT = `window.say = (status) => top.postMessage(Object.assign({ type: 'morvi:map-status' }, status), '*');`;

let page;
let mapSite;
let otherSite;
let browser;

before(async () => {
  otherSite = await startServer({ csp: "default-src 'self'", extra: { '/other.html': ['text/html', OTHER_PAGE],
    '/other.js': ['text/javascript', OTHER_SCRIPT] } });
  mapSite = await startServer({
    csp: `default-src 'self'; frame-src ${otherSite.url}`,
    extra: { '/map.html': ['text/html', MAP_PAGE(otherSite.url)], '/stand-in.js': ['text/javascript', MAP_SCRIPT] },
  });
  page = await startServer({
    frameSrc: mapSite.url,
    extra: { '/test.html': ['text/html; charset=utf-8', PAGE], '/test-boot.js': ['text/javascript', BOOT] },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await Promise.all([page?.close(), mapSite?.close(), otherSite?.close()]);
});

// A page whose view has opened the stand-in map and seen its frame load.
async function openMap() {
  const o = await openPage(browser.browser, `${page.url}/test.html`);
  await o.page.waitForFunction(() => window.ready === true);
  await o.page.evaluate((url) => {
    window.view = makeView(`${url}/map.html`);
    view.wire();
  }, mapSite.url);
  const map = await waitForFrame(o.page, (f) => f.url().startsWith(`${mapSite.url}/map.html`));
  await map.waitForFunction(() => window.requests && window.requests.length >= 1);
  const other = await waitForFrame(o.page, (f) => f.url().startsWith(otherSite.url));
  await other.waitForFunction(() => typeof window.say === 'function');
  return { ...o, map, other };
}

async function waitForFrame(p, match) {
  for (let i = 0; i < 200; i += 1) {
    const f = p.frames().find(match);
    if (f) return f;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error('no such frame');
}

const seen = (p) => p.evaluate(() => ({
  status: document.getElementById('mapStatus').textContent,
  notice: document.getElementById('mapNotice').classList.contains('hide') ? null
    : document.getElementById('mapNoticeText').textContent,
  busy: document.getElementById('mapStage').getAttribute('aria-busy'),
  timers: clock.jobs.size,
  frames: document.querySelectorAll('#mapStage iframe').length,
}));
const settle = (p) => p.evaluate(() => new Promise((r) => setTimeout(r, 50)));

test('the frame, and only the map origin and the current frame are heard', async () => {
  const { page: p, map, other, context, pageErrors } = await openMap();
  const frame = await p.evaluate(() => {
    const f = document.getElementById('mapFrame');
    return { title: f.title, sandbox: f.getAttribute('sandbox'), allow: f.getAttribute('allow'),
      referrer: f.referrerPolicy, stage: f.parentElement.id };
  });
  assert.deepEqual(frame, { title: 'Morvi World Map', sandbox: 'allow-scripts allow-same-origin allow-pointer-lock',
    allow: 'cross-origin-isolated; fullscreen', referrer: 'origin', stage: 'mapStage' });
  // One request when the frame loaded, then one a second, to the map's origin only.
  await p.evaluate(() => advance(3000));
  await settle(p);
  assert.deepEqual(await map.evaluate(() => window.requests), Array(4).fill(new URL(page.url).origin));
  const connecting = { status: 'Loading world map…', notice: 'Connecting to the world map…', busy: 'true', timers: 2,
    frames: 1 };
  assert.deepEqual(await seen(p), connecting);

  // What must change nothing: another origin (real), and forged ones.
  await other.evaluate(() => window.say({ state: 'ready' }));
  await settle(p);
  assert.deepEqual(await seen(p), connecting);
  const forged = await p.evaluate((mapOrigin) => {
    const current = document.getElementById('mapFrame').contentWindow;
    const cases = [
      { origin: 'http://127.0.0.1:1', source: current, data: { type: 'morvi:map-status', state: 'ready' } },
      { origin: mapOrigin, source: window, data: { type: 'morvi:map-status', state: 'ready' } },
      { origin: mapOrigin, source: current, data: { type: 'morvi:map-status', state: 'done' } },
      { origin: mapOrigin, source: current, data: { type: 'other', state: 'ready' } },
      { origin: mapOrigin, source: current, data: 'morvi:map-status' },
    ];
    return cases.map((c) => {
      window.dispatchEvent(new MessageEvent('message', c));
      return document.getElementById('mapStatus').textContent;
    });
  }, new URL(mapSite.url).origin);
  assert.deepEqual(forged, Array(5).fill('Loading world map…'));

  // The progress rule, from the map itself.
  const progress = [[150, 'Loading world map… 100%'], [99.5, 'Loading world map… 100%'], [-5, 'Loading world map…'],
    [0.4, 'Loading world map…'], [undefined, 'Loading world map…'], ['50', 'Loading world map…'],
    [42.4, 'Loading world map… 42%']];
  for (const [value, text] of progress) {
    await map.evaluate((v) => window.say({ state: 'loading', progress: v }), value);
    await settle(p);
    assert.deepEqual(await seen(p), { status: text, notice: null, busy: 'true', timers: 0, frames: 1 }, String(value));
  }
  await map.evaluate(() => window.say({ state: 'error' }));
  await settle(p);
  assert.deepEqual(await seen(p), { status: 'Map could not load. Use the map’s Retry button or select Reload.',
    notice: null, busy: 'false', timers: 0, frames: 1 });
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('"ready" before the watchdog holds; silence ends as unavailable; a removed frame is not heard', async () => {
  const { page: p, map, context } = await openMap();
  await p.evaluate(() => advance(10000));
  await map.evaluate(() => window.say({ state: 'ready' }));
  await settle(p);
  await p.evaluate(() => advance(60000));
  const ready = { status: 'Explore terrain, objects and NPCs', notice: null, busy: 'false', timers: 0, frames: 1 };
  assert.deepEqual(await seen(p), ready);

  // Reload: a fresh frame; the old one's replies no longer count.
  const old = await p.evaluate(() => {
    window.oldFrame = document.getElementById('mapFrame').contentWindow;
    document.getElementById('mapReload').click();
    return document.getElementById('mapFrame').contentWindow !== window.oldFrame;
  });
  assert.ok(old);
  await p.evaluate((mapOrigin) => window.dispatchEvent(new MessageEvent('message',
    { origin: mapOrigin, source: window.oldFrame, data: { type: 'morvi:map-status', state: 'ready' } })),
  new URL(mapSite.url).origin);
  assert.deepEqual(await seen(p), { status: 'Loading world map…', notice: 'Connecting to the world map…', busy: 'true',
    timers: 2, frames: 1 });
  await p.evaluate(() => advance(45000));
  assert.deepEqual(await seen(p), { status: 'World map unavailable',
    notice: 'The map could not connect. Select Reload to try again.', busy: 'false', timers: 0, frames: 1 });
  await context.close();
});

test('a second opening adds no listener and no frame; the map page cannot reach App', async () => {
  const { page: p, map, context } = await openMap();
  const again = await p.evaluate((url) => {
    const second = makeView(`${url}/map.html`);
    return second.wire();
  }, mapSite.url);
  assert.equal(again, false);
  assert.deepEqual(await p.evaluate(() => [window.listeners, document.querySelectorAll('iframe#mapFrame').length]), [1, 1]);

  const reach = await map.evaluate(() => {
    const out = { own: typeof window.__morviCall };
    try {
      out.parent = typeof parent.__morviCall;
      parent.__morviCall('SetLastTab', ['map']);
    } catch (e) {
      out.parent = e.name;
    }
    return out;
  });
  assert.deepEqual(reach, { own: 'undefined', parent: 'SecurityError' });
  assert.deepEqual(await p.evaluate(() => window.calls), []);
  await context.close();
});

test('"Open in browser" goes through the desktop shell, else a new window without opener', async () => {
  const o = await openPage(browser.browser, `${page.url}/test.html`);
  await o.page.waitForFunction(() => window.ready === true);
  const got = await o.page.evaluate(async (url) => {
    const out = [];
    for (const [native, reject] of [[true, false], [true, true], [false, false]]) {
      window.external.reject = reject;
      window.opened = [];
      window.calls = [];
      const view = makeView(`${url}/map.html`, native);
      await view.openExternal();
      out.push({ calls: window.calls, opened: window.opened });
    }
    return out;
  }, mapSite.url);
  const address = `${mapSite.url}/map.html`;
  assert.deepEqual(got, [
    { calls: [['OpenExternal', address]], opened: [] },
    { calls: [['OpenExternal', address]], opened: [[address, '_blank', 'noopener,noreferrer']] },
    { calls: [], opened: [[address, '_blank', 'noopener,noreferrer']] },
  ]);
  await o.context.close();
});
