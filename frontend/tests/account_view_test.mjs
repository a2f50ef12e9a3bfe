// The account view's arithmetic: relative times, the session rows and their
// order, the local password check; and the pairing card's deadline and
// outcome of a poll answer.
import assert from 'node:assert/strict';
import test from 'node:test';

import { passwordProblem, relativeTime, sessionRows, utcDate } from '../js/views/account/account-view.js';
import { pairingDeadlineS, pairingOutcome } from '../js/login/pairing.js';
import { codesText } from '../js/views/account/twofa-dialog.js';

const NOW = Date.parse('2026-06-10T12:00:00Z');
const ago = (s) => new Date(NOW - s * 1000).toISOString();

test('relative times', () => {
  const cases = [
    [undefined, 'unknown time'],
    ['', 'unknown time'],
    ['yesterday-ish', 'unknown time'],
    [ago(0), 'active now'],
    [ago(59.4), 'active now'],
    [ago(59.6), '1 minute ago'],
    [ago(-300), 'active now'],
    [ago(119), '1 minute ago'],
    [ago(120), '2 minutes ago'],
    [ago(3599), '59 minutes ago'],
    [ago(3600), '1 hour ago'],
    [ago(86399), '23 hours ago'],
    [ago(86400), '1 day ago'],
    [ago(86400 * 9 + 5), '9 days ago'],
  ];
  for (const [at, want] of cases) assert.equal(relativeTime(at, NOW), want, String(at));
  assert.equal(utcDate('2024-03-05T23:30:00-02:00'), '2024-03-06');
  assert.equal(utcDate(null), '');
});

test('session rows: titles, details, current first and then newest', () => {
  const rows = sessionRows({
    browser_sessions: [
      { handle: 'b-old', browser: null, platform: 'Linux', ip_address: '10.0.0.2', last_active_at: ago(7200) },
      { handle: 'b-new', browser: 'Firefox', platform: null, ip_address: null, last_active_at: ago(30) },
    ],
    launcher_sessions: [
      { handle: 'l-pair', name: 'launcher-pair-4', current: false, ip_address: '10.0.0.3',
        last_used_at: null, created_at: ago(3 * 86400), expires_at: 'never' },
      { handle: 'l-me', name: 'launcher-password-1', current: true, ip_address: '10.0.0.1',
        last_used_at: ago(9 * 86400), created_at: ago(10 * 86400), expires_at: null },
      { handle: 'l-refresh', name: 'launcher-refresh-2', current: false, ip_address: null,
        last_used_at: ago(600), created_at: ago(86400), expires_at: null },
      { handle: 'l-pw', name: 'other', current: false, last_used_at: 'garbage', created_at: ago(5) },
    ],
  }, NOW);
  assert.deepEqual(rows.map((r) => [r.kind, r.handle, r.title, r.detail, r.current]), [
    ['launcher', 'l-me', 'This launcher', '10.0.0.1 · active now', true],
    ['browser', 'b-new', 'Web dashboard · Firefox · Unknown OS', 'Last active active now', false],
    ['launcher', 'l-refresh', 'Morvi launcher · Refreshed sign-in', 'Last used 10 minutes ago', false],
    ['browser', 'b-old', 'Web dashboard · Unknown browser · Linux', '10.0.0.2 · Last active 2 hours ago', false],
    ['launcher', 'l-pair', 'Morvi launcher · Browser sign-in', '10.0.0.3 · Created 3 days ago', false],
    ['launcher', 'l-pw', 'Morvi launcher · Password sign-in', 'Last used unknown time', false],
  ]);
  const expiring = sessionRows({ launcher_sessions: [
    { handle: 'x', name: 'n', current: false, created_at: ago(60), expires_at: '2026-06-11T00:00:00Z' }] }, NOW);
  assert.match(expiring[0].detail, /^Created 1 minute ago · Expires \S/);
  assert.deepEqual(sessionRows(null, NOW), []);
});

test('the new password is checked locally for equality and 12 characters', () => {
  const cases = [
    ['abcdefghij12', 'abcdefghij12', ''],
    ['abcdefghij1', 'abcdefghij1', 'New password must be at least 12 characters.'],
    ['abcdefghij12', 'abcdefghij13', 'New passwords do not match.'],
    ['', '', 'New password must be at least 12 characters.'],
  ];
  for (const [next, confirmation, want] of cases) assert.equal(passwordProblem(next, confirmation), want, next);
});

test('pairing deadline and poll outcomes', () => {
  for (const [given, want] of [[30, 60], [60, 60], [300, 300], [0, 600], [undefined, 600], ['90', 600]]) {
    assert.equal(pairingDeadlineS(given), want, String(given));
  }
  const cases = [
    [null, null],
    [{}, null],
    [{ success: false, error: 'pending' }, null],
    [{ success: false, error: '' }, null],
    [{ success: true }, null],
    [{ success: true, user: { id: 1 } }, 'approved'],
    [{ success: false, error: 'The sign-in was denied in the browser.' }, 'ended'],
    [{ success: false, error: 'Unexpected browser sign-in status: Pending' }, 'ended'],
  ];
  for (const [answer, want] of cases) assert.equal(pairingOutcome(answer), want, JSON.stringify(answer));
});

test('recovery codes are copied one a line', () => {
  assert.equal(codesText(['ab12-cd34', 'ef56-gh78']), 'ab12-cd34\nef56-gh78');
});
