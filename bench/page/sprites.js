// A large sprite group's detail from the fake backend to a parsed object,
// through the bound method, in rounds side by side with its floor: the
// launcher fetching the same bytes with curl, plus a plain JSON.parse here
// of the same text held as a constant string.
const methods = window.__morviMethods;
const call = (name, args = []) => window.__morviCall(methods.indexOf(name), args);
const now = () => performance.now();

const rounds = Number(new URLSearchParams(location.search).get('rounds') || 9);

async function main() {
  const constant = await call('BenchGroupText');
  const ours = [];
  const floor = [];
  const peaks = [];
  let frames = 0;
  let first = 0;
  for (let r = -1; r < rounds; r++) {
    await call('BenchMemory', ['start']);
    const t0 = now();
    const group = await call('BenchGetGroup');
    const ms = now() - t0;
    const peak = await call('BenchMemory', ['end']);
    frames = group.document.frames.length;
    const curl = await call('BenchCurl');
    const t1 = now();
    const parsed = JSON.parse(constant);
    const parse = now() - t1;
    if (!parsed.document) throw new Error('not parsed');
    if (r < 0) {  // warm-up
      first = peak;
      continue;
    }
    peaks.push(peak);
    ours.push(ms);
    floor.push(curl + parse);
  }
  await call('BenchReport', [{ bytes: constant.length, frames, ours, floor, peaks, first }]);
}

main().catch((e) => call('BenchReport', [{ error: String(e && e.message || e) }]));
