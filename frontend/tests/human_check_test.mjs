// The polling loop of checks completed in the browser, under Node with a
// mocked clock: its outcomes, and that only the newest loop changes anything.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { PollLoop } from '../js/login/human-check.js';

// Runs the mocked clock forward in small steps until `promise` settles.
async function settle(promise, maxMs = 400000) {
  let done = false;
  let value;
  promise.then((v) => {
    done = true;
    value = v;
  });
  for (let t = 0; t < maxMs && !done; t += 500) {
    mock.timers.tick(500);
    for (let i = 0; i < 5; i++) await Promise.resolve();
  }
  assert.ok(done, 'the loop ended');
  return value;
}

test('a check ends with its outcome, its time running out or a failed start', async () => {
  mock.timers.enable({ apis: ['setTimeout', 'Date'] });
  try {
    const cases = [
      { name: 'verified after pending', statuses: ['pending', 'pending', 'verified'], outcome: 'verified', polls: 3 },
      { name: 'expired', statuses: ['expired'], outcome: 'expired', polls: 1 },
      { name: 'a failed poll is retried', statuses: ['throw', 'verified'], outcome: 'verified', polls: 2 },
      { name: 'never verified', statuses: [], ttl: 6, outcome: 'timed-out', polls: 4 },
      { name: 'no ttl uses the default', statuses: [], outcome: 'timed-out', polls: 8 },
      { name: 'start fails', startFails: true, outcome: 'failed', polls: 0 },
    ];
    for (const c of cases) {
      const loop = new PollLoop({ intervalMs: 1500, defaultTtlS: 12 });
      let polls = 0;
      const tickets = [];
      const result = await settle(loop.run({
        start: async () => {
          if (c.startFails) throw new Error('no ticket');
          return { session: 's1', ttl: c.ttl };
        },
        onTicket: (t) => tickets.push(t.session),
        poll: async (t) => {
          assert.equal(t.session, 's1');
          const s = c.statuses[polls++] ?? 'pending';
          if (s === 'throw') throw new Error('offline');
          return s;
        },
        decide: (s) => (s === 'verified' || s === 'expired' ? s : null),
      }));
      assert.equal(result.outcome, c.outcome, c.name);
      assert.equal(polls, c.polls, c.name);
      assert.deepEqual(tickets, c.startFails ? [] : ['s1'], c.name);
    }
  } finally {
    mock.timers.reset();
  }
});

test('a newer run, cancel or leaving the pane stops the older loop', async () => {
  mock.timers.enable({ apis: ['setTimeout', 'Date'] });
  try {
    const ways = [
      ['a newer run', (loop) => loop.run({ start: () => new Promise(() => {}), poll: async () => 'x', decide: () => null })],
      ['cancel', (loop) => loop.cancel()],
      ['leaving the pane', (loop, state) => { state.wanted = false; }],
    ];
    for (const [name, stop] of ways) {
      const loop = new PollLoop({ intervalMs: 1500, defaultTtlS: 60 });
      const state = { wanted: true, polls: 0 };
      const running = loop.run({
        start: async () => ({ session: 'old' }),
        poll: async () => {
          state.polls += 1;
          return 'pending';
        },
        decide: (s) => (s === 'verified' ? s : null),
        wanted: () => state.wanted,
      });
      // Two polls, then the loop is ended from outside.
      for (let i = 0; i < 7; i++) {
        mock.timers.tick(500);
        for (let j = 0; j < 5; j++) await Promise.resolve();
      }
      assert.equal(state.polls, 2, name);
      stop(loop, state);
      const result = await settle(running);
      assert.equal(result.outcome, 'stopped', name);
      assert.equal(state.polls, 2, `${name}: no poll after the stop`);
    }
  } finally {
    mock.timers.reset();
  }
});
