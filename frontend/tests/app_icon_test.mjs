// The seasonal application icon of the page.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { appIconSeason, refreshAppIcons, startAppIconClock } from '../js/app-icon.js';

test('season of a local date', () => {
  const cases = [
    [2025, 1, 1, 'default'],
    [2025, 8, 31, 'default'],
    [2025, 9, 1, 'halloween'],
    [2025, 11, 16, 'halloween'], // 1 November 2025 is a Saturday
    [2025, 11, 17, 'winter'],
    [2027, 11, 14, 'halloween'], // 1 November 2027 is a Monday
    [2027, 11, 15, 'winter'],
    [2026, 11, 15, 'halloween'], // 1 November 2026 is a Sunday
    [2026, 11, 16, 'winter'],
    [2025, 12, 31, 'winter'],
  ];
  for (const [y, m, d, want] of cases) {
    assert.equal(appIconSeason(new Date(y, m - 1, d, 23, 59)), want, `${y}-${m}-${d}`);
  }
});

// A document with just enough DOM for the module.
function fakeDocument(images, link) {
  const listeners = {};
  return {
    baseURI: 'morvi://app/index.html',
    querySelectorAll: (sel) => (sel === 'img[data-morvi-app-icon]' ? images : []),
    getElementById: (id) => (id === 'morviAppIcon' ? link : null),
    addEventListener: (name, fn) => ((listeners[name] ??= []).push(fn)),
    removeEventListener: (name, fn) => (listeners[name] = (listeners[name] ?? []).filter((f) => f !== fn)),
    listeners,
  };
}
function fakeElement(attrs) {
  const writes = [];
  return {
    writes,
    getAttribute: (n) => attrs[n] ?? null,
    setAttribute: (n, v) => {
      attrs[n] = v;
      writes.push([n, v]);
    },
  };
}

test('refresh touches only icons that show another season', () => {
  const current = fakeElement({ src: 'assets/icons/winter.png' });
  const absolute = fakeElement({ src: 'morvi://app/assets/icons/winter.png' });
  const stale = fakeElement({ src: 'assets/icons/default.png' });
  const link = fakeElement({ href: 'assets/icons/halloween.png' });
  refreshAppIcons(fakeDocument([current, absolute, stale], link), new Date(2025, 11, 24));
  assert.deepEqual(current.writes, []);
  assert.deepEqual(absolute.writes, []);
  assert.deepEqual(stale.writes, [['src', 'assets/icons/winter.png']]);
  assert.deepEqual(link.writes, [['href', 'assets/icons/winter.png']]);
});

test('clock refreshes at once, on focus and visibility, and ends its timer on pagehide', () => {
  const img = fakeElement({});
  const doc = fakeDocument([img], null);
  const winListeners = {};
  const timers = new Map();
  let next = 1;
  const win = {
    document: doc,
    setInterval: (fn, ms) => (timers.set(next, ms), next++),
    clearInterval: (id) => timers.delete(id),
    addEventListener: (name, fn) => ((winListeners[name] ??= []).push(fn)),
    removeEventListener: (name, fn) => (winListeners[name] = (winListeners[name] ?? []).filter((f) => f !== fn)),
  };
  const stop = startAppIconClock(win);
  assert.equal(img.writes.length, 1);
  assert.deepEqual([...timers.values()], [30000]);
  assert.equal(startAppIconClock(win), stop, 'a second start keeps the running clock');
  img.getAttribute = () => 'assets/icons/elsewhere.png';
  winListeners.focus[0]();
  doc.listeners.visibilitychange[0]();
  assert.equal(img.writes.length, 3);
  winListeners.pagehide[0]();
  assert.equal(timers.size, 0);
  stop();
});
