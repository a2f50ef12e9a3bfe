// Line parsing, filtering and the text forms of the log workspace.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import test from 'node:test';

import {
  crashBadgeCount, crashEntryLabel, crashTitle, formatSize, lineFilter, lineText, parseLine,
  splitChunk,
} from '../js/logs/lines.js';

test('parseLine finds level, logger and time stamp', () => {
  const cases = [
    ['[Render thread/WARN] texture missing', { level: 'WARN', logger: 'Render thread/WARN', message: 'texture missing' }],
    ['2026-12-31T05:00:01.250 info  [net] connected', { level: 'INFO', logger: 'src', time: '2026-12-31T05:00:01.250' }],
    ['[12:00:01] [main/INFO]: hello', { level: 'INFO', logger: 'src' }],
    ['[2026-01-02 10:00:00] boot', { level: 'INFO', logger: 'src', time: '2026-01-02 10:00:00' }],
    ['java.lang.NullPointerException at Foo', { level: 'ERROR' }],
    ['download Failed, retrying', { level: 'ERROR' }],
    ['severe: disk full', { level: 'SEVERE' }],
    ['WARNING then ERROR', { level: 'WARNING' }],
    ['INFORMATION only', { level: 'INFO' }],
    [`[${'x'.repeat(81)}] long`, { logger: 'src' }],
    ['plain', { level: 'INFO', logger: 'src', message: 'plain', time: '' }],
  ];
  for (const [text, want] of cases) {
    const got = parseLine(text, 'src');
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${text}: ${k}`);
  }
});

test('splitChunk keeps the unfinished tail for the next read', () => {
  assert.deepEqual(splitChunk('', 'a\nb'), { lines: ['a'], partial: 'b' });
  assert.deepEqual(splitChunk('b', 'c\r\n\n'), { lines: ['bc', ''], partial: '' });
  assert.deepEqual(splitChunk('x', ''), { lines: [], partial: 'x' });
});

test('lineFilter applies level rank and a case-insensitive expression, literal when invalid', () => {
  const lines = [
    parseLine('[a] DEBUG one', 'f'), parseLine('[b] config two', 'f'), parseLine('[c] WARN three', 'f'),
    parseLine('[d] FATAL four [(', 'f'), parseLine('[e] mystery', 'f'),
  ];
  const keep = (level, text) => lines.filter(lineFilter(level, text)).map((l) => l.logger).join('');
  assert.equal(keep('ALL', ''), 'abcde');
  assert.equal(keep('DEBUG', ''), 'abcde');
  assert.equal(keep('INFO', ''), 'bcde');
  assert.equal(keep('WARN', ''), 'cd');
  assert.equal(keep('ERROR', ''), 'd');
  assert.equal(keep('ALL', 'T(H|W)'), 'bc');
  assert.equal(keep('ALL', '^c '), 'c'); // over logger + " " + message
  assert.equal(keep('ALL', '[('), 'd');
  assert.equal(keep('ALL', '*'), '');
});

test('lineText and sizes are written as Copy, Export and titles show them', () => {
  assert.equal(lineText(parseLine('2026-12-31T05:00:01 [net] WARN slow', 'f')),
    '[05:00:01] WARN  f — 2026-12-31T05:00:01 [net] WARN slow');
  assert.equal(lineText(parseLine('[net] up', 'f')), `${' '.repeat(9)} INFO  net — up`);
  const sizes = [[0, '0 B'], [1023, '1023 B'], [1024, '1 KB'], [1048575, '1024 KB'], [1048576, '1.0 MB'], [5767168, '5.5 MB']];
  for (const [n, want] of sizes) assert.equal(formatSize(n), want);
});

test('crash picker entries, badge and title', () => {
  const list = [
    { name: 'hs_err_pid42.log', kind: 'hs_err', pid: 42, size: 100, modified_at: '2026-12-30T21:04:05.123Z' },
    { name: 'replay_pid7.log', kind: 'replay', pid: 7, size: 3000, modified_at: '2026-12-30T21:04:05' },
    { name: 'client.log.1', kind: 'session_previous', pid: 0, size: 2048, modified_at: '2026-12-30T21:04:05' },
  ];
  assert.deepEqual(list.map(crashEntryLabel), [
    'hs_err_pid42.log [hs_err] · pid 42 · 1 KB · 2026-12-30 21:04:05',
    'replay_pid7.log [replay] · pid 7 · 3 KB · 2026-12-30 21:04:05',
    'client.log.1 [session-prev] · 2 KB · 2026-12-30 21:04:05',
  ]);
  assert.equal(crashBadgeCount(list), 2);
  assert.equal(crashBadgeCount([list[2]]), 0);
  // Fed what GetCrashLog answers (the C++ test checks this file against the method).
  const reply = JSON.parse(readFileSync(new URL('../../testdata/crash_log_reply.json', import.meta.url), 'utf8'));
  assert.equal(crashTitle(reply), 'hs_err_pid9.log · 2026-12-30 10:00:00');
  assert.equal(crashTitle({ ...reply, truncated: true }), 'hs_err_pid9.log (truncated to 1 MB) · 2026-12-30 10:00:00');
});
