// Loads rounds of item icons through the local image handler, all of a
// round at once as an item list does, then idles for as long as the loading
// took, telling the launcher which phase it is in.
const methods = window.__morviMethods;
const call = (name, args = []) => window.__morviCall(methods.indexOf(name), args);
const now = () => performance.now();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const params = new URLSearchParams(location.search);
const perRound = Number(params.get('icons') || 64);
const rounds = Number(params.get('rounds') || 20);
const box = document.getElementById('icons');

function load(id, prefix = '/_morvi/item-icons/') {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(true);
    img.onerror = () => resolve(false);
    img.src = prefix === 'bundle' ? `icon.png?n=${id}` : `${prefix}${id}.png`;
    box.append(img);
  });
}

async function round(r, prefix) {
  box.replaceChildren();
  const t0 = now();
  const ok = await Promise.all(
    Array.from({ length: perRound }, (_, i) => load(r * perRound + i, prefix)));
  return { ms: now() - t0, failed: ok.filter((x) => !x).length };
}

// The same rounds read as bytes by fetch(): no decoding and no element, as
// curl reads them.
async function fetchRounds(prefix, first) {
  let ms = 0;
  for (let r = 1; r <= rounds; r++) {
    const t0 = now();
    await Promise.all(Array.from({ length: perRound }, (_, i) =>
      fetch(`${prefix}${first + r * perRound + i}.png`).then((res) => res.arrayBuffer())));
    ms += now() - t0;
  }
  return ms;
}

// Rounds through the handler and rounds answered from memory, alternating
// so that both see the same machine: the times of each pair.
async function sideBySide(first) {
  const handler = [];
  const memory = [];
  for (let r = 1; r <= rounds; r++) {
    memory.push((await round(first + r, '/__memory/')).ms);
    handler.push((await round(first + r)).ms);
  }
  return { handler, memory };
}

async function main() {
  await round(0);  // warm-up: connections, the handler's first use
  // The scheme's own cost: the same rounds answered from memory at once.
  let memoryMs = 0;
  for (let r = 1; r <= rounds; r++) memoryMs += (await round(r, '/__memory/')).ms;
  // And a file of the bundle, answered on the main thread without a worker.
  let bundleMs = 0;
  for (let r = 1; r <= rounds; r++) bundleMs += (await round(r, 'bundle')).ms;
  const fetchMemoryMs = await fetchRounds('/__memory/', 0);
  // Ids neither the image rounds nor curl ask for, so no reply is reused.
  const fetchHandlerMs = await fetchRounds('/_morvi/item-icons/', 50000);
  const pairs = await sideBySide(1000);  // ids no other round asks for
  const times = [];
  let failed = 0;
  await call('BenchPhase', ['load']);
  for (let r = 1; r <= rounds; r++) {
    const res = await round(r);
    times.push(res.ms);
    failed += res.failed;
  }
  const loadMs = times.reduce((a, b) => a + b, 0);
  await call('BenchPhase', ['idle']);
  await sleep(loadMs);
  await call('BenchPhase', ['end']);
  document.getElementById('state').textContent = 'done';
  await call('BenchImageReport', [{ icons: perRound * rounds, per_round: perRound, load_ms: loadMs, memory_ms: memoryMs, bundle_ms: bundleMs,
    round_ms: times, failed, fetch_memory_ms: fetchMemoryMs, fetch_handler_ms: fetchHandlerMs,
    pair_handler_ms: pairs.handler, pair_memory_ms: pairs.memory }]);
}

main();
