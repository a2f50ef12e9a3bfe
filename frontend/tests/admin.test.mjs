// The admin and server views in headless Chromium, against a recording
// stand-in for App fed what the bound methods return, and scripted dialogs.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { servedTestPage } from './harness.mjs';

const BOOT = `
const frag = async (p) => {
  const t = document.createElement('template');
  t.innerHTML = await (await fetch(p)).text();
  return t.content;
};
document.body.append(await frag('/views/admin.html'), await frag('/views/server.html'));
window.calls = [];
window.answer = {};
window.dialogLog = [];
window.replies = [];
const backend = new Proxy({}, {
  get: (_, name) => (...args) => {
    window.calls.push([name, args]);
    const f = window.answer[name];
    if (!f) return Promise.reject(new Error(name + ' has no answer'));
    return Promise.resolve().then(() => f(...args));
  },
});
const dialogs = {
  confirm: (text) => { dialogLog.push(['confirm', text]); return replies.shift(); },
  prompt: (text, def) => { dialogLog.push(['prompt', text, def]); return replies.shift(); },
  alert: (text) => { dialogLog.push(['alert', text]); },
};
window.perms = ['game.command.kick', 'game.moderation.punish', 'game.live-sync'];
window.reloads = [];
const { AdminView } = await import('/js/views/admin/index.js');
const { ServerView } = await import('/js/views/server/index.js');
window.AdminView = AdminView;
window.makeServer = () => new ServerView(document.querySelector('[data-view="server"]'), backend, {
  hasPermission: (p) => perms.includes(p), dialogs, later: (fn) => reloads.push(fn),
});
window.backend = backend;
window.ready = true;
`;

const PAGE = `<!doctype html><html><head><meta charset="utf-8"></head>
<body><script type="module" src="/test-boot.js"></script></body></html>`;

// A player as GetLivePlayers returns each one.
const player = (username, rank = 'player', height = 0) => ({
  username, x: 3222, y: 3218, height, combat_level: 126, rank, authority_version: '1',
});

const openTestPage = servedTestPage(PAGE, BOOT);

const fresh = openTestPage;

const called = (page, name) => page.evaluate((n) => calls.filter((c) => c[0] === n).map((c) => c[1]), name);

test('the admin view shows the state and the cards, and offline when the read fails', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(async () => {
    answer.GetServerState = () => ({ game_server_up: true, cache_cdn_up: true, online_players: 4,
      game_uptime_s: 90000, fetched_at: '2026-12-31T07:05:09Z' });
    answer.GetAdminStats = () => ({ open_appeals: 1, active_bans: 2, client_logs_today: 12,
      permissions_count: 42, roles_count: 7, diagnostic_bundles: 1,
      versions: { client: '<b>1.0.4</b>', android: '1.0.2' }, fetched_at: '2026-12-31T07:05:09Z' });
    window.admin = new AdminView(document.querySelector('[data-view="admin"]'), backend);
    await admin.refresh();
  });
  const text = (id) => page.textContent(`#${id}`);
  assert.equal(await text('admin-status'), 'Online');
  assert.equal(await text('admin-players'), '4');
  assert.equal(await text('admin-uptime'), '1d 1h');
  assert.equal(await text('admin-fresh'), 'Refreshed 07:05:09 UTC');
  assert.equal(await text('admin-versions'), 'v<b>1.0.4</b> · v1.0.2 · v?');
  assert.equal(await page.$$eval('#admin-versions b', (b) => b.length), 0);
  assert.equal(await text('admin-trust'), '1 open appeal');
  assert.equal(await text('admin-trust-note'), '2 active bans · login failures, fingerprints.');
  assert.equal(await text('admin-logs-note'), '1 support bundle this week.');
  assert.equal(await text('admin-perms'), '42 perms · 7 roles');

  await page.evaluate(async () => {
    answer.GetServerState = () => Promise.reject(new Error('Server is unreachable'));
    await admin.loadState();
  });
  assert.equal(await text('admin-status'), 'Offline');
  assert.equal(await text('admin-players'), '—');
  assert.equal(await text('admin-uptime'), '—');
  assert.equal(await text('admin-fresh'), 'Refreshed —');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('the player list shows names as text, ranks as pills and the actions the user holds', async () => {
  const { page, pageErrors, context } = await fresh();
  await page.evaluate(async () => {
    answer.GetLivePlayers = () => [
      { username: '<img src=x onerror="window.owned=1">', x: 1, y: 2, height: 1, combat_level: 3, rank: 'moderator', authority_version: '1' },
      { username: 'Admin Ava', x: 2964, y: 3378, height: 0, combat_level: 110, rank: 'server-admin', authority_version: '1' },
    ];
    window.view = makeServer();
    view.applyGates();
    await view.loadPlayers();
  });
  assert.equal(await page.textContent('#server-count'), '2 online');
  const rows = await page.$$eval('.server-row', (rs) => rs.map((r) => [...r.children].map((c) => c.textContent)));
  assert.deepEqual(rows[0].slice(0, 5), ['<img src=x onerror="window.owned=1">', 'moderator', '1, 2 · h1', '3', '—']);
  assert.deepEqual(rows[1].slice(0, 5), ['Admin Ava', 'server-admin', '2964, 3378', '110', '—']);
  assert.equal(await page.evaluate(() => window.owned), undefined);
  assert.deepEqual(await page.$$eval('.server-row .pill', (p) => p.map((e) => e.className)), ['pill good', 'pill warn']);
  assert.equal(await page.$eval('#server-live', (e) => e.classList.contains('hide')), false);

  await page.evaluate(async () => {
    perms = ['view-admin'];
    view.applyGates();
    answer.GetLivePlayers = () => [];
    await view.loadPlayers();
  });
  assert.equal(await page.textContent('#server-players'), 'No players online, or server is offline.');
  assert.equal(await page.textContent('#server-count'), '0 online');
  assert.equal(await page.$eval('#server-live', (e) => e.classList.contains('hide')), true);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('kick asks first, reloads after success and alerts a failure', async () => {
  const { page, context } = await fresh();
  await page.evaluate(async () => {
    answer.GetLivePlayers = () => [{ username: 'Zezima', x: 1, y: 2, height: 0, combat_level: 126, rank: 'player', authority_version: '1' }];
    window.view = makeServer();
    await view.loadPlayers();
    answer.KickPlayer = () => null;
    replies.push(false);
    await view.kick('Zezima', document.querySelector('.server-row button'));
    replies.push(true);
    await view.kick('Zezima', document.querySelector('.server-row button'));
  });
  assert.deepEqual(await called(page, 'KickPlayer'), [['Zezima']]);
  assert.deepEqual(await page.evaluate(() => dialogLog.map((d) => d[1])), ['Kick Zezima from the game?', 'Kick Zezima from the game?']);
  assert.equal(await page.textContent('.server-row button'), 'Kicked');
  assert.equal(await page.evaluate(() => reloads.length), 1);

  await page.evaluate(async () => {
    answer.KickPlayer = () => Promise.reject(new Error('You do not have the permission "game.command.kick".'));
    replies.push(true);
    await view.loadPlayers();
    await view.kick('Zezima', document.querySelector('.server-row button'));
  });
  assert.deepEqual(await page.evaluate(() => dialogLog.at(-1)),
    ['alert', 'Kick failed: You do not have the permission "game.command.kick".']);
  await context.close();
});

test('ban parses its hours strictly and a cancelled prompt sends nothing', async () => {
  const { page, context } = await fresh();
  const ban = (replies) => page.evaluate(async (r) => {
    replies.length = 0;
    replies.push(...r);
    dialogLog.length = 0;
    answer.BanPlayer = () => null;
    const b = document.createElement('button');
    await makeServer().ban('Zezima', b);
    return dialogLog;
  }, replies);

  // Cancelled at either prompt or at the confirmation: nothing sent.
  await ban([null]);
  await ban(['24', null]);
  await ban(['24', 'botting', false]);
  for (const typed of ['1.5', '24abc', '0', '8761']) {
    const log = await ban([typed]);
    assert.deepEqual(log.at(-1), ['alert', 'Enter a number of hours (1–8760) or leave blank for permanent.'], typed);
  }
  assert.deepEqual(await called(page, 'BanPlayer'), []);

  const timed = await ban(['48', '']);
  assert.deepEqual(timed[0], ['prompt', 'Ban Zezima for how many hours? (blank = permanent)', '24']);
  assert.deepEqual(timed[1], ['prompt', 'Reason (shown on appeal):', undefined]);
  assert.deepEqual(timed.at(-1), ['confirm', 'Ban Zezima for 48 hours?']);
  const permanent = await ban(['', 'real-money trading', true]);
  assert.deepEqual(permanent.at(-1), ['confirm', 'Ban Zezima PERMANENTLY?']);
  assert.deepEqual(await called(page, 'BanPlayer'), [['Zezima', 'real-money trading', 0]]);
  await context.close();
});

test('maintenance and the message of the day', async () => {
  const { page, context } = await fresh();
  await page.evaluate(async () => {
    answer.GetLauncherStatus = () => ({ maintenance: true, maintenance_message: 'Back soon' });
    window.view = makeServer();
    view.applyGates();
    await view.loadMaintenance();
  });
  assert.equal(await page.isChecked('#server-maintenance'), true);

  // Off needs no message; a failure flips the switch back.
  await page.evaluate(async () => {
    answer.SetMaintenance = () => Promise.reject(new Error('The backend refused'));
    const box = document.querySelector('#server-maintenance');
    box.checked = false;
    await view.toggleMaintenance(box);
  });
  assert.equal(await page.isChecked('#server-maintenance'), true);
  assert.deepEqual(await page.evaluate(() => dialogLog.at(-1)), ['alert', 'Maintenance toggle failed: The backend refused']);

  // On asks for the message; a cancelled prompt sends nothing.
  await page.evaluate(async () => {
    answer.SetMaintenance = () => null;
    const box = document.querySelector('#server-maintenance');
    box.checked = false;
    await view.toggleMaintenance(box);
    box.checked = true;
    replies.push(null);
    await view.toggleMaintenance(box);
    box.checked = true;
    replies.push('Patching the world');
    await view.toggleMaintenance(box);
  });
  assert.deepEqual(await called(page, 'SetMaintenance'), [[false, ''], [false, ''], [true, 'Patching the world']]);

  await page.evaluate(async () => {
    answer.BroadcastMOTD = () => null;
    replies.push(null);
    await view.broadcast(document.querySelector('#server-motd'));
    replies.push('Double XP');
    await view.broadcast(document.querySelector('#server-motd'));
  });
  assert.deepEqual(await called(page, 'BroadcastMOTD'), [['Double XP']]);
  assert.deepEqual(await page.evaluate(() => dialogLog.at(-1)),
    ['alert', 'MOTD updated. Every launcher picks it up on its next /api/launcher poll (within 30s).']);
  assert.equal(await page.textContent('#server-motd'), 'Broadcast MOTD');
  await context.close();
});
