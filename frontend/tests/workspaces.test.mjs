// The log and support workspaces in headless Chromium, against a recording
// stand-in for App whose answers each test sets by method name.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { readFileSync } from 'node:fs';

import { servedTestPage } from './harness.mjs';

// GetCrashLog's answer as the C++ method gives it (its own test checks this file).
const CRASH_REPLY = JSON.parse(readFileSync(new URL('../../testdata/crash_log_reply.json', import.meta.url), 'utf8'));

// The page: both views, each workspace built on the stand-in. window.answer
// maps a method name to a function of its arguments; window.calls records
// every call.
const BOOT = `
const frag = async (p) => {
  const t = document.createElement('template');
  t.innerHTML = await (await fetch(p)).text();
  return t.content;
};
document.body.append(await frag('/views/client-logs.html'), await frag('/views/support.html'));
document.querySelectorAll('section.view').forEach((s) => s.classList.add('active'));
window.calls = [];
window.answer = {};
window.clip = [];
const backend = new Proxy({}, {
  get: (_, name) => (...args) => {
    window.calls.push([name, args]);
    const f = window.answer[name];
    if (!f) return Promise.reject(new Error(name + ' has no answer'));
    return Promise.resolve().then(() => f(...args));
  },
});
const { LogWorkspace } = await import('/js/views/client-logs/index.js');
const { SupportWorkspace } = await import('/js/views/support/index.js');
window.active = true;
window.perms = ['view client logs', 'view server logs'];
window.answer.GetClientLogDelta = () => ({ path: '', content: '', to_offset: 0 });
window.answer.GetLauncherLogDelta = () => ({ path: '', content: '', to_offset: 0 });
window.logs = new LogWorkspace(document.querySelector('[data-view="client-logs"]'), backend, {
  isActive: () => window.active,
  hasPermission: (p) => window.perms.includes(p),
  writeClipboard: async (p) => { window.clipStarted = (window.clipStarted || 0) + 1; window.clip.push(await p); },
});
window.support = new SupportWorkspace(document.querySelector('[data-view="support"]'), backend);
window.ready = true;
`;

const PAGE = `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/css/tokens.css"><link rel="stylesheet" href="/css/base.css">
<link rel="stylesheet" href="/css/workspaces.css">
</head><body><script type="module" src="/test-boot.js"></script></body></html>`;

const openTestPage = servedTestPage(PAGE, BOOT);

async function fresh() {
  const opened = await openTestPage();
  // The constructor's first poll has run against the empty answers.
  await opened.page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  return opened;
}

const frame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

// The texts of the rows drawn for the current tab.
const rows = (page) => page.$$eval('#logs-viewport .vlist-row', (els) => els.map((e) => e.textContent));

test('Clear drops the next delta only; a full_reset restarts the tab', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(async () => {
    let n = 0;
    const chunks = [
      { path: '/g/client.log', source: 'client.log', content: 'one\ntwo\n', from_offset: 0, to_offset: 8, size: 8 },
      { path: '/g/client.log', source: 'client.log', content: 'skipped\n', from_offset: 8, to_offset: 16, size: 16 },
      { path: '/g/client.log', source: 'client.log', content: 'three\n', from_offset: 16, to_offset: 22, size: 22 },
      { path: '/g/client.log', source: 'client.log', content: 'fresh\n', from_offset: 0, to_offset: 6, size: 6, full_reset: true },
    ];
    window.answer.GetClientLogDelta = () => chunks[n++];
    logs.setView('client');
  });
  await page.waitForFunction(() => logs.tab().lines.length === 2);
  await frame(page);
  assert.deepEqual(await rows(page), ['client.log one', 'client.log two']);
  assert.equal(await page.textContent('#logs-status'), 'Streaming · 2 lines');
  assert.equal(await page.textContent('#logs-title'), 'client.log · 22 B on disk'.replace('22', '8'));

  await page.click('#logs-clear');
  await page.evaluate(() => logs.poll());
  assert.equal(await page.evaluate(() => logs.tab().lines.length), 0);
  await page.evaluate(() => logs.poll());
  await frame(page);
  assert.deepEqual(await rows(page), ['client.log three']);
  await page.evaluate(() => logs.poll());
  await frame(page);
  assert.deepEqual(await rows(page), ['client.log fresh']);
  const offsets = await page.evaluate(() => calls.filter((c) => c[0] === 'GetClientLogDelta' && c[1][0]).map((c) => c[1][1]));
  assert.deepEqual(offsets.slice(-3), [8, 16, 22]);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('combined tab: a client reset keeps launcher lines, bridge lines join, a failing read is no data', async () => {
  const { page, context } = await fresh();
  await page.evaluate(async () => {
    // Before the client has a session log, its bridge lines are the only copy.
    window.answer.GetClientLogDelta = () => ({ path: '', content: '', to_offset: 0 });
    window.answer.GetLauncherLogDelta = () => ({ path: '/l/launcher.log', content: 'l1\n', to_offset: 3 });
    await logs.poll();
    logs.bridgeLine({ type: 'log', level: 'warn', logger: 'Client', msg: '<b>bold</b>', ts: '2026-12-31T05:00:00' });
  });
  await frame(page);
  assert.deepEqual(await rows(page), ['launcher.log l1', 'Client <b>bold</b>']);
  assert.equal(await page.$$eval('#logs-viewport b', (b) => b.length), 0);
  await page.selectOption('#logs-level', 'WARN');
  assert.equal(await page.textContent('#logs-status'), '1 of 2 lines (filtered)');
  await page.selectOption('#logs-level', 'ALL');

  await page.evaluate(async () => {
    window.answer.GetClientLogDelta = () => ({ path: '/g/c.log', source: 'c.log', content: 'c1\n', to_offset: 3 });
    window.answer.GetLauncherLogDelta = () => ({ path: '/l/launcher.log', content: '', to_offset: 3 });
    await logs.poll();
  });
  await frame(page);
  assert.deepEqual(await rows(page), ['launcher.log l1', 'c.log c1'], 'the session log takes the bridge lines\' place');
  await page.evaluate(async () => {
    window.answer.GetClientLogDelta = () => ({ path: '/g/c.log', source: 'c.log', content: 'c2\n', to_offset: 3, full_reset: true });
    window.answer.GetLauncherLogDelta = () => { throw new Error('busy'); };
    await logs.poll();
    // The session log carries the client's lines now: the bridge's copy of
    // a line is not shown a second time.
    logs.bridgeLine({ type: 'log', level: 'info', logger: 'Client', msg: 'c2', ts: '2026-12-31T05:00:01' });
  });
  await frame(page);
  assert.deepEqual(await rows(page), ['launcher.log l1', 'c.log c2']);
  assert.equal(await page.textContent('#logs-title'), 'Combined client + launcher · live tail');
  assert.equal(await page.textContent('#logs-status'), 'Streaming · 2 lines');

  // The two logs of one poll are shown in time order.
  await page.evaluate(async () => {
    window.answer.GetClientLogDelta = () => ({ path: '/g/c.log', source: 'c.log',
      content: '2026-12-31 05:00:02 c3\n  at frame\n2026-12-31 05:00:04 c4\n', to_offset: 60 });
    window.answer.GetLauncherLogDelta = () => ({ path: '/l/launcher.log',
      content: '2026-12-31T05:00:01Z l2\n2026-12-31T05:00:03Z l3\n', to_offset: 50 });
    await logs.poll();
  });
  await frame(page);
  assert.deepEqual((await rows(page)).slice(2).map((r) => r.split(' ').pop()), ['l2', 'c3', 'frame', 'l3', 'c4']);
  await context.close();
});

test('polls only while the view is shown and not paused', async () => {
  const { page, context } = await fresh();
  const count = await page.evaluate(async () => {
    calls.length = 0;
    window.active = false;
    await logs.poll();
    window.active = true;
    logs.setPaused(true);
    await logs.poll();
    return calls.length;
  });
  assert.equal(count, 0);
  assert.match(await page.textContent('#logs-status'), /^Paused · /);
  await context.close();
});

test('100,000 lines keep a screenful of rows; an invalid expression filters literally', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(async () => {
    let text = '';
    for (let i = 0; i < 100000; i += 1) text += `line ${i}${i === 77777 ? ' a[(b' : ''}\n`;
    window.answer.GetClientLogDelta = () => ({ path: '/g/c.log', source: 'c.log', content: text, to_offset: text.length, size: text.length });
    window.answer.GetLauncherLogDelta = () => ({ path: '', content: '', to_offset: 0 });
    logs.setView('client');
    await logs.poll();
  });
  // Drawn at the bottom once the list has laid out (a loaded machine may
  // take more than one frame to apply the page's styles).
  await page.waitForFunction(() => [...document.querySelectorAll('#logs-viewport .vlist-row')].at(-1)?.textContent === 'c.log line 99999');
  let drawn = await rows(page);
  assert.ok(drawn.length > 0 && drawn.length <= 60, `${drawn.length} rows in the document`);
  await page.evaluate(() => { document.querySelector('#logs-viewport').scrollTop = 20 * 50000; });
  await page.waitForFunction(() => [...document.querySelectorAll('#logs-viewport .vlist-row')].some((r) => r.textContent === 'c.log line 50005'));
  drawn = await rows(page);
  assert.ok(drawn.length <= 60);

  await page.fill('#logs-filter', 'a[(b');
  await page.waitForFunction(() => document.querySelectorAll('#logs-viewport .vlist-row').length === 1);
  assert.deepEqual(await rows(page), ['c.log line 77777 a[(b']);
  assert.equal(await page.textContent('#logs-status'), '1 of 100000 lines (filtered)');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('the tab keeps the newest lines up to its cap and says so', async () => {
  const { page, context } = await fresh();
  const got = await page.evaluate(async () => {
    const { MAX_LINES } = await import('/js/views/client-logs/index.js');
    let text = '';
    for (let i = 0; i < MAX_LINES + 5; i += 1) text += `${i}\n`;
    window.answer.GetClientLogDelta = () => ({ path: '/g/c.log', source: 'c', content: text, to_offset: 1 });
    logs.setView('client');
    await logs.poll();
    const t = logs.tab();
    return { n: t.lines.length, first: t.lines[0].message, shown: t.filtered.length, max: MAX_LINES };
  });
  assert.deepEqual(got, { n: got.max, first: '5', shown: got.max, max: got.max });
  assert.match(await page.textContent('#logs-status'), /oldest lines dropped/);
  await context.close();
});

test('crash tab: picker, badge, one load per file; Copy and Export', async () => {
  const { page, context } = await fresh();
  await page.evaluate(async (reply) => {
    const { content, truncated, ...summary } = reply;
    window.answer.ListCrashLogs = () => [
      { ...summary, size: 4096 },
      { path: '/c/client.log.1', name: 'client.log.1', kind: 'session_previous', pid: 0, size: 10, modified_at: '2026-12-30T09:00:00' },
    ];
    window.answer.GetCrashLog = (p) => (p === reply.path ? { ...reply, content, truncated } : null);
    window.answer.SaveLogTail = () => '/home/u/out.txt';
    logs.setView('crash');
  }, CRASH_REPLY);
  await page.waitForFunction(() => logs.tab().lines.length === 2);
  assert.equal(await page.textContent('#logs-crash-badge'), '1');
  assert.deepEqual(await page.$$eval('#logs-crash-picker option', (o) => o.map((x) => x.textContent)), [
    'hs_err_pid9.log [hs_err] · pid 9 · 4 KB · 2026-12-30 10:00:00', 'client.log.1 [session-prev] · 1 KB · 2026-12-30 09:00:00']);
  assert.equal(await page.textContent('#logs-title'), 'hs_err_pid9.log · 2026-12-30 10:00:00', 'the file is named');
  assert.equal(await page.textContent('#logs-status'), 'Loaded · 2 lines');
  await page.evaluate(() => logs.setView('combined'));
  await page.evaluate(() => logs.setView('crash'));
  await page.waitForFunction(() => calls.filter((c) => c[0] === 'ListCrashLogs').length === 2);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 20)));
  assert.equal(await page.evaluate(() => calls.filter((c) => c[0] === 'GetCrashLog').length), 1);

  await page.click('#logs-copy');
  await page.waitForFunction(() => clip.length === 1);
  assert.equal(await page.evaluate(() => clip[0]), CRASH_REPLY.content);
  assert.match(await page.textContent('#logs-notice'), /^Copied · 2 lines · /);
  await page.click('#logs-export');
  await page.waitForFunction(() => document.querySelector('#logs-notice').textContent.startsWith('Saved'));
  assert.equal(await page.textContent('#logs-notice'), 'Saved to /home/u/out.txt');
  const exported = await page.evaluate(() => calls.find((c) => c[0] === 'SaveLogTail')[1][0]);
  assert.equal(exported.split('\n').length, 3);
  assert.ok(exported.endsWith('\n'));

  await page.evaluate(async () => {
    window.answer.ListCrashLogs = () => [];
    await logs.loadCrashList();
  });
  assert.equal(await page.isHidden('#logs-crash-badge'), true);
  assert.equal(await page.textContent('#logs-title'), 'No JVM crash dumps found');
  await page.click('#logs-export');
  assert.equal(await page.textContent('#logs-notice'), 'No log lines to export.');
  await context.close();
});

test('the crash tab reads the list again on every poll and shows a crash written meanwhile', async () => {
  const { page, context } = await fresh();
  await page.evaluate(async (reply) => {
    const { content, truncated, ...summary } = reply;
    window.listed = [];
    window.answer.ListCrashLogs = () => window.listed;
    window.answer.GetCrashLog = () => reply;
    await logs.setView('crash');
    window.listed = [summary];
    await logs.poll();
  }, CRASH_REPLY);
  await page.waitForFunction(() => logs.tab().lines.length === 2);
  assert.equal(await page.textContent('#logs-crash-badge'), '1');
  assert.equal(await page.textContent('#logs-title'), 'hs_err_pid9.log · 2026-12-30 10:00:00');
  // An unchanged list leaves the picker and the loaded file alone.
  await page.evaluate(() => { document.querySelector('#logs-crash-picker option').dataset.seen = 'yes'; });
  await page.evaluate(() => logs.poll());
  assert.equal(await page.evaluate(() => document.querySelector('#logs-crash-picker option').dataset.seen), 'yes');
  assert.equal(await page.evaluate(() => calls.filter((c) => c[0] === 'GetCrashLog').length), 1);
  await context.close();
});

test('Upload copies the link; its failures are said', async () => {
  const { page, context } = await fresh();
  const cases = [
    // The clipboard write starts while the click is handled, before the answer.
    [() => { window.startedFirst = window.clipStarted === 1; return 'https://logs.example/x'; }, 'Link copied!'],
    [() => '', 'Upload returned no URL.'],
    [() => { throw new Error('quota'); }, 'Upload failed: quota'],
  ];
  for (const [answer, want] of cases) {
    await page.evaluate(async (src) => {
      window.answer.UploadClientLog = eval(src); // eslint-disable-line no-eval
      await logs.upload();
    }, answer.toString());
    assert.equal(await page.textContent('#logs-notice'), want);
  }
  assert.deepEqual(await page.evaluate(() => clip), ['https://logs.example/x']);
  assert.equal(await page.evaluate(() => window.startedFirst), true);
  await page.evaluate(() => logs.setView('launcher'));
  assert.equal(await page.isHidden('#logs-upload'), true);
  await context.close();
});

test('Upload and the server tab follow their permissions', async () => {
  const { page, context } = await fresh();
  const serverTab = '[data-log-view="server"]';
  await page.evaluate(() => {
    window.answer.GetServerLogDelta = () => ({ cursor: '', content: '', to_offset: 0 });
    window.answer.UploadClientLog = () => 'https://logs.example/x';
    logs.setView('server');
    window.perms = [];
    window.dispatchEvent(new CustomEvent('morvi:authority-change'));
  });
  // Losing the server permission while on its tab moves to the combined one.
  assert.equal(await page.evaluate(() => logs.current), 'combined');
  assert.equal(await page.isHidden(serverTab), true);
  assert.equal(await page.isHidden('#logs-upload'), true);
  await page.evaluate(async () => {
    logs.setView('server');
    await logs.upload();
  });
  assert.equal(await page.evaluate(() => logs.current), 'combined');
  assert.deepEqual(await page.evaluate(() => calls.filter((c) => c[0] === 'UploadClientLog')), []);

  await page.evaluate(() => {
    window.perms = ['view client logs'];
    window.dispatchEvent(new CustomEvent('morvi:authority-change'));
  });
  assert.equal(await page.isHidden('#logs-upload'), false);
  assert.equal(await page.isHidden(serverTab), true);
  await context.close();
});

test('the server tab tails each source by cursor and offset', async () => {
  const { page, context } = await fresh();
  // Slices as GetServerLogDelta returns them.
  const slice = (source, cursor, content, from, to, size, reset = false) => ({
    source, label: source === 'game' ? 'Game server' : 'Login server', cursor, content, size,
    modified_at: '2026-12-31T07:05:09Z', from_offset: from, to_offset: to, full_reset: reset,
  });
  const answers = [
    slice('game', 'game-1', 'boot\nhalf a ', 0, 12, 12),
    slice('game', 'game-1', 'line\nnext\nheld back', 12, 31, 2048),
    slice('login', '', '', 0, 0, 0),
    slice('login', 'login-1', 'login up\n', 0, 9, 9),
  ];
  await page.evaluate((a) => {
    window.serverAnswers = a;
    window.answer.GetServerLogDelta = () => window.serverAnswers.shift();
    logs.setView('server');
  }, answers);
  await page.waitForFunction(() => logs.tab().lines.length === 1);
  await page.evaluate(() => logs.poll());
  await frame(page);
  assert.deepEqual(await rows(page), ['game boot', 'game half a line', 'game next']);
  assert.equal(await page.textContent('#logs-title'), 'Game server · 2 KB on server');

  // Another source starts empty, from its own cursor; no half line of the
  // other source joins it.
  await page.selectOption('#logs-server-source', 'login');
  await page.evaluate(() => logs.poll());
  assert.equal(await page.textContent('#logs-title'), 'Login server · unavailable');
  await page.evaluate(() => logs.poll());
  await frame(page);
  assert.deepEqual(await rows(page), ['login login up']);
  const asked = await page.evaluate(() => calls.filter((c) => c[0] === 'GetServerLogDelta').map((c) => c[1]));
  assert.deepEqual(asked, [['game', '', 0, 131072], ['game', 'game-1', 12, 131072],
    ['login', '', 0, 131072], ['login', '', 0, 131072]]);

  await page.evaluate(async () => {
    window.answer.GetServerLogDelta = () => Promise.reject(new Error(''));
    await logs.poll();
  });
  assert.equal(await page.textContent('#logs-status'), 'Unavailable · server log request failed');
  await context.close();
});

// Support

const png = (name) => ({ name, mimeType: 'image/png', buffer: Buffer.from('89504e470d0a1a0a', 'hex') });

test('six screenshots, or a wrong type, are refused with the limit text', async () => {
  const { page, context } = await fresh();
  const want = 'Choose at most five PNG, JPEG or WebP screenshots, each at most 10 MB.';
  await page.setInputFiles('#support-screenshots', [1, 2, 3, 4, 5, 6].map((i) => png(`s${i}.png`)));
  assert.equal(await page.textContent('#support-report-status'), want);
  assert.equal(await page.$$eval('#support-thumbs img', (i) => i.length), 0);
  await page.setInputFiles('#support-screenshots', [png('a.png'), png('b.png')]);
  assert.equal(await page.textContent('#support-report-status'), '');
  assert.equal(await page.$$eval('#support-thumbs img', (i) => i.length), 2);
  await page.setInputFiles('#support-screenshots', [{ name: 'x.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a') }]);
  assert.equal(await page.textContent('#support-report-status'), want);
  await context.close();
});

test('tickets and conversation show outside text as text', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(async () => {
    window.answer.GetSupportTickets = () => ({ tickets: { data: [
      { reference: 'MRV-1', subject: '<img src=x onerror=window.pwned=1>', status: 'open', unread: true },
      { reference: 'MRV-2/../../account?x=1', subject: 'b', status: 'closed', unread: false },
    ] } });
    window.answer.GetSupportTicket = (ref) => ({
      reference: ref, subject: 'S', status: 'open', discord_url: null, destination: null,
      messages: [
        { author_name: 'Ann', created_at: 't1', internal: true, edited_at: 'x', deleted_at: null, body: '<img src=x onerror=window.pwned=1>' },
        { author_name: 'Bo', created_at: 't2', internal: false, edited_at: null, deleted_at: 'y', body: 'gone' },
      ],
      attachments: [{ id: 'a/../b?c', name: '<i>shot</i>.png', bytes: 1025, expired_at: null }, { id: 'z', name: 'old.png', bytes: 5, expired_at: 'x' }],
    });
    window.answer.OpenWithHandoff = () => null;
    await support.refreshTickets();
  });
  assert.deepEqual(await page.$$eval('#support-tickets li', (l) => l.map((x) => x.textContent)), [
    '● MRV-1 · <img src=x onerror=window.pwned=1> · open', 'MRV-2/../../account?x=1 · b · closed']);
  await page.click('#support-tickets li >> nth=0');
  await page.waitForFunction(() => !document.querySelector('#support-conversation').classList.contains('hide'));
  assert.equal(await page.textContent('#support-conv-head'), 'MRV-1 · S');
  assert.deepEqual(await page.$$eval('#support-messages li', (l) => l.map((x) => x.textContent)), [
    'Ann · t1 · staff note · edited<img src=x onerror=window.pwned=1>',
    'Bo · t2[Message deleted]',
    '<i>shot</i>.png · 2 KBDownload securely',
    'old.png · expired',
  ]);
  assert.equal(await page.$$eval('#support-page img, .support-page img', (i) => i.length), 0);
  await page.click('text=Download securely');
  await page.waitForFunction(() => calls.some((c) => c[0] === 'OpenWithHandoff'));
  assert.deepEqual(await page.evaluate(() => calls.find((c) => c[0] === 'OpenWithHandoff')[1]),
    ['/support/MRV-1/attachments/a%2F..%2Fb%3Fc']);
  // A reference is one path segment of the site's address.
  await page.click('#support-tickets li >> nth=1');
  await page.waitForFunction(() => document.querySelector('#support-conv-head').textContent.startsWith('MRV-2'));
  await page.click('#support-open-full');
  await page.waitForFunction(() => calls.filter((c) => c[0] === 'OpenWithHandoff').length === 2);
  assert.deepEqual(await page.evaluate(() => calls.filter((c) => c[0] === 'OpenWithHandoff')[1][1]),
    ['/support/MRV-2%2F..%2F..%2Faccount%3Fx%3D1']);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('a reply reuses its request id until it succeeds', async () => {
  const { page, context } = await fresh();
  const ids = await page.evaluate(async () => {
    let fail = true;
    window.answer.GetSupportTicket = (ref) => ({ reference: ref, subject: 'S', status: 'open', messages: [], attachments: [] });
    window.answer.ReplySupportTicket = () => { if (fail) { fail = false; throw new Error('timeout'); } return null; };
    await support.openTicket('MRV-3');
    document.querySelector('#support-reply').value = 'hi';
    await support.sendReply();
    const status = document.querySelector('#support-conv-status').textContent;
    await support.sendReply();
    document.querySelector('#support-reply').value = 'again';
    window.answer.ReplySupportTicket = () => null;
    await support.sendReply();
    return { status, ids: calls.filter((c) => c[0] === 'ReplySupportTicket').map((c) => c[1][2]) };
  });
  assert.equal(ids.status, 'timeout');
  assert.equal(ids.ids[0], ids.ids[1]);
  assert.notEqual(ids.ids[1], ids.ids[2]);
  await context.close();
});

test('a report needs its preview, sends the edited record once, and a retry only finishes uploads', async () => {
  const { page, context } = await fresh();
  await page.evaluate(() => {
    window.answer.PreviewSupportReport = () => ({ os: 'Linux', note: '', request_id: '', client_log_tail: 'secret' });
    window.answer.SubmitSupportReport = () => 'MRV-9';
    window.answer.GetSupportTicket = (ref) => ({ reference: ref, subject: 'Crash', status: 'open', messages: [], attachments: [] });
    window.answer.GetSupportTickets = () => ({ tickets: { data: [] } });
    let uploads = 0;
    window.answer.UploadSupportScreenshot = () => { uploads += 1; if (uploads === 2) throw new Error('upload broke'); return null; };
  });
  await page.fill('#support-subject', 'Crash');
  await page.selectOption('#support-category', 'bug');
  await page.fill('#support-text', 'It crashed');
  await page.setInputFiles('#support-screenshots', [png('a.png'), png('b.png')]);
  await page.click('#support-submit');
  assert.equal(await page.textContent('#support-report-status'), 'Collect and review the diagnostic preview first.');

  await page.click('#support-preview');
  await page.waitForFunction(() => document.querySelector('#support-preview-hint').textContent === 'Review the diagnostic preview before sending.');
  const edited = JSON.parse(await page.inputValue('#support-preview-json'));
  delete edited.client_log_tail;
  await page.fill('#support-preview-json', JSON.stringify(edited));
  await page.click('#support-submit');
  await page.waitForFunction(() => document.querySelector('#support-report-status').textContent.includes('Retry'));
  assert.equal(await page.textContent('#support-report-status'),
    'upload broke Ticket MRV-9 is already saved. Retry to finish the uploads.');

  await page.click('#support-submit');
  await page.waitForFunction(() => document.querySelector('#support-report-status').textContent.includes('is ready'));
  assert.equal(await page.textContent('#support-report-status'),
    'Ticket MRV-9 is ready. Staff can reply here or in your linked Discord conversation.');
  const sent = await page.evaluate(() => ({
    submits: calls.filter((c) => c[0] === 'SubmitSupportReport').map((c) => c[1][0]),
    uploads: calls.filter((c) => c[0] === 'UploadSupportScreenshot').map((c) => [c[1][0], c[1][2]]),
  }));
  assert.equal(sent.submits.length, 1);
  const record = sent.submits[0];
  assert.equal(record.client_log_tail, undefined);
  assert.equal(record.subject, 'Crash');
  assert.equal(record.category, 'bug');
  assert.equal(record.note, 'It crashed');
  assert.match(record.request_id, /^[0-9a-f-]{36}$/);
  // a.png once, b.png failed then retried with the same upload id.
  assert.equal(sent.uploads.length, 3);
  assert.ok(sent.uploads.every((u) => u[0] === 'MRV-9'));
  assert.equal(sent.uploads[1][1], sent.uploads[2][1]);
  assert.notEqual(sent.uploads[0][1], sent.uploads[1][1]);
  assert.equal(await page.textContent('#support-conv-head'), 'MRV-9 · Crash');
  assert.equal(await page.inputValue('#support-subject'), '');
  await context.close();
});
