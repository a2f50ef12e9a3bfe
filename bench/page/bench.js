// Measures the bound-call round trip and the event stream from the page.
const methods = window.__morviMethods;
const call = (name, args = []) => window.__morviCall(methods.indexOf(name), args);
const now = () => performance.now();

// The same message a bound call sends, answered by the shell's floor
// handler straight from WebKit's message handler, with no worker.
const floorCall = (id, args) =>
  window.webkit.messageHandlers.morviFloor.postMessage(JSON.stringify({ id, args })).then((t) => JSON.parse(t));
const noopId = () => methods.indexOf('BenchNoop');

async function timeSequential(send, n) {
  const t0 = now();
  for (let i = 0; i < n; i++) await send(noopId(), []);
  return ((now() - t0) * 1000) / n;
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// min, median and max of ours[i] / floor[i] over rounds run side by side.
const spread = (ours, floors) => {
  const r = ours.map((x, i) => x / floors[i]);
  return { min: Math.min(...r), median: median(r), max: Math.max(...r) };
};

// Rounds of the floor and the bound call alternate, so both see the same
// machine; each figure is the median of its rounds.
async function sequential(n, rounds) {
  for (let i = 0; i < 500; i++) {  // warm-up
    await call('BenchNoop');
    await floorCall(noopId(), []);
  }
  const calls = [];
  const floors = [];
  for (let r = 0; r < rounds; r++) {
    floors.push(await timeSequential(floorCall, n));
    calls.push(await timeSequential(window.__morviCall, n));
  }
  return { call: median(calls), floor: median(floors), ratio: spread(calls, floors) };
}

// `n` calls at once through `send`; the seconds until the last answer.
async function timeConcurrent(send, n) {
  const t0 = now();
  await Promise.all(Array.from({ length: n }, () => send(noopId(), [])));
  return (now() - t0) / 1000;
}

// The bound calls at once against as many floor calls at once, in
// alternating rounds.
async function concurrent(n, rounds) {
  await timeConcurrent(window.__morviCall, 1000);  // warm-up
  await timeConcurrent(floorCall, 1000);
  const calls = [];
  const floors = [];
  for (let r = 0; r < rounds; r++) {
    floors.push(await timeConcurrent(floorCall, n));
    calls.push(await timeConcurrent(window.__morviCall, n));
  }
  return { call: n / median(calls), floor: n / median(floors), ratio: spread(calls, floors) };
}

function events(n) {
  return new Promise((resolve) => {
    let got = 0;
    let inOrder = true;
    const t0 = now();
    const off = window.runtime.EventsOn('bench:event', (p) => {
      if (p.i !== got) inOrder = false;
      got++;
      if (got === n) {
        off();
        resolve({ rate: n / ((now() - t0) / 1000), inOrder });
      }
    });
    call('BenchEmit', [n]);
  });
}

// Large answers: a log text of each size, timed from the call to the string
// in the page's hands.
async function replies(rounds) {
  const out = [];
  for (const n of [262144, 4194304, 33554432]) {
    await call('BenchText', [n]);  // warm-up
    const ms = [];
    for (let r = 0; r < rounds; r++) {
      const t0 = now();
      const text = await call('BenchText', [n]);
      ms.push(now() - t0);
      if (text.length !== n) throw new Error('short answer');
    }
    const s = ms.slice().sort((a, b) => a - b);
    out.push({ bytes: n, min: s[0], median: median(ms), max: s[s.length - 1] });
  }
  return out;
}

async function main() {
  const seqCalls = 2000;
  const rounds = 7;
  const concCalls = 10000;
  const eventCount = 200000;
  const seq = await sequential(seqCalls, rounds);
  const conc = await concurrent(concCalls, rounds);
  await events(10000);  // warm-up
  const ev = await events(eventCount);
  const large = await replies(rounds);
  document.getElementById('state').textContent = 'done';
  await call('BenchReport', [{
    sequential_us: seq.call, floor_us: seq.floor, sequential_ratio: seq.ratio,
    sequential_calls: seqCalls, rounds,
    concurrent_per_s: conc.call, concurrent_floor_per_s: conc.floor, concurrent_ratio: conc.ratio,
    concurrent_calls: concCalls,
    events_per_s: ev.rate, events: eventCount, events_in_order: ev.inOrder, replies: large,
  }]);
}

main();
