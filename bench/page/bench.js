// Measures the bound-call round trip and the event stream from the page.
const methods = window.__morviMethods;
const call = (name, args = []) => window.__morviCall(methods.indexOf(name), args);
const now = () => performance.now();

async function sequential(n) {
  for (let i = 0; i < 500; i++) await call('BenchNoop');  // warm-up
  const t0 = now();
  for (let i = 0; i < n; i++) await call('BenchNoop');
  return ((now() - t0) * 1000) / n;
}

async function concurrent(n) {
  await Promise.all(Array.from({ length: 1000 }, () => call('BenchNoop')));  // warm-up
  const t0 = now();
  await Promise.all(Array.from({ length: n }, () => call('BenchNoop')));
  return n / ((now() - t0) / 1000);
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

async function main() {
  const seqCalls = 5000;
  const concCalls = 10000;
  const eventCount = 200000;
  const seq = await sequential(seqCalls);
  const conc = await concurrent(concCalls);
  await events(10000);  // warm-up
  const ev = await events(eventCount);
  document.getElementById('state').textContent = 'done';
  await call('BenchReport', [{
    sequential_us: seq, sequential_calls: seqCalls,
    concurrent_per_s: conc, concurrent_calls: concCalls,
    events_per_s: ev.rate, events: eventCount, events_in_order: ev.inOrder,
  }]);
}

main();
