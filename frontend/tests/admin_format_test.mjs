// The texts the admin and server views make of the backend's records.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  freshnessText, parseBanHours, positionText, rankStyle, statsTexts, uptimeText,
} from '../js/views/admin/format.js';

test('uptime reads days and hours, hours and minutes, or minutes', () => {
  const cases = [[90000, '1d 1h'], [3700, '1h 1m'], [59, '0m'], [0, '—'], [-5, '—'], [undefined, '—'], [86400, '1d 0h']];
  for (const [s, text] of cases) assert.equal(uptimeText(s), text, String(s));
});

test('ban hours are whole numbers 1..8760, blank is permanent', () => {
  const cases = [['', 0], ['  ', 0], ['24', 24], [' 8760 ', 8760], ['1', 1], ['0', null], ['8761', null],
    ['1.5', null], ['24abc', null], ['-3', null], ['1e3', null], ['0x10', null]];
  for (const [typed, hours] of cases) assert.equal(parseBanHours(typed), hours, JSON.stringify(typed));
});

test('statistics, freshness, ranks and positions', () => {
  assert.equal(freshnessText('2026-12-31T07:05:09Z'), 'Refreshed 07:05:09 UTC');
  assert.equal(freshnessText(''), 'Refreshed —');
  assert.equal(freshnessText('soon'), 'Refreshed —');

  const t = statsTexts({ open_appeals: 1, active_bans: 1, client_logs_today: 12, permissions_count: 42,
    roles_count: 7, diagnostic_bundles: 2, versions: { client: '1.0.4', launcher_next: '3.04' } });
  assert.equal(t.versions, 'v1.0.4 · v? · v3.04');
  assert.equal(t.trust, '1 open appeal');
  assert.equal(t.trustNote, '1 active ban · login failures, fingerprints.');
  assert.equal(t.logs, '12 today');
  assert.equal(t.logsNote, '2 support bundles this week.');
  assert.equal(t.perms, '42 perms · 7 roles');
  const none = statsTexts({ open_appeals: 0, active_bans: 3, versions: {} });
  assert.equal(none.versions, null);
  assert.equal(none.trust, '0 open appeals');
  assert.equal(none.trustNote, '3 active bans · login failures, fingerprints.');

  assert.equal(rankStyle('server-admin'), 'warn');
  assert.equal(rankStyle('helper'), 'good');
  assert.equal(rankStyle('player'), '');
  assert.equal(positionText({ x: 3222, y: 3218, height: 0 }), '3222, 3218');
  assert.equal(positionText({ x: 1, y: 2, height: 2 }), '1, 2 · h2');
});
