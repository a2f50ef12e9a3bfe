// The log view under load: 10,000 lines arrive (100 per task, as the bridge
// delivers them) while the view shows 100,000. Reported: the longest gap
// between animation frames during the appends, side by side with an empty
// page that pushes the same lines into a plain array on the same schedule.
// Rounds alternate; each figure is the median of its rounds.
//   node bench/log_view_bench.mjs [rounds]
import { launchBrowser, openPage, startServer } from '../frontend/tests/harness.mjs';

const rounds = Number(process.argv[2] || 7);

// Shared by both pages: feed(add) calls add(batch) for each batch of
// messages in its own task and answers the longest frame gap seen.
const FEED = `
window.feed = (add) => new Promise((resolve) => {
  const batches = [];
  for (let b = 0; b < 100; b += 1) {
    const batch = [];
    for (let i = 0; i < 100; i += 1) {
      batch.push({ type: 'log', level: 'INFO', logger: 'Client', msg: 'appended line ' + (b * 100 + i), ts: '2026-12-31T05:00:00' });
    }
    batches.push(batch);
  }
  let last = performance.now();
  let worst = 0;
  let running = true;
  const tick = (t) => {
    worst = Math.max(worst, t - last);
    last = t;
    if (running) requestAnimationFrame(tick);
  };
  requestAnimationFrame((t) => { last = t; requestAnimationFrame(tick); });
  let n = 0;
  const next = () => {
    if (n === batches.length) {
      // One more frame so the last batch is drawn.
      requestAnimationFrame(() => requestAnimationFrame(() => { running = false; resolve(worst); }));
      return;
    }
    add(batches[n]);
    n += 1;
    setTimeout(next, 0);
  };
  setTimeout(next, 50);
});
`;

const VIEW_BOOT = `${FEED}
const t = document.createElement('template');
t.innerHTML = await (await fetch('/views/client-logs.html')).text();
document.body.append(t.content);
const section = document.querySelector('section.view');
section.classList.add('active');
let text = '';
for (let i = 0; i < 100000; i += 1) text += '2026-12-31T05:00:00 [Client] INFO held line ' + i + '\\n';
const backend = {
  GetClientLogDelta: async () => ({ path: '/g/c.log', source: 'c.log', content: text, to_offset: text.length }),
  GetLauncherLogDelta: async () => ({ path: '', content: '', to_offset: 0 }),
};
const { LogWorkspace } = await import('/js/views/client-logs/index.js');
const logs = new LogWorkspace(section, backend, { isActive: () => true });
await logs.poll();
backend.GetClientLogDelta = async () => ({ path: '/g/c.log', source: 'c.log', content: '', to_offset: text.length });
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
window.run = () => window.feed((batch) => { for (const m of batch) logs.bridgeLine(m); });
window.ready = logs.tab().lines.length;
`;

const FLOOR_BOOT = `${FEED}
const held = [];
window.run = () => window.feed((batch) => { for (const m of batch) held.push(m); });
window.ready = 1;
`;

const page = (boot) => `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/css/tokens.css"><link rel="stylesheet" href="/css/base.css">
<link rel="stylesheet" href="/css/workspaces.css"></head>
<body><script type="module" src="${boot}"></script></body></html>`;

const server = await startServer({
  extra: {
    '/view.html': ['text/html; charset=utf-8', page('/view-boot.js')],
    '/view-boot.js': ['text/javascript; charset=utf-8', VIEW_BOOT],
    '/floor.html': ['text/html; charset=utf-8', page('/floor-boot.js')],
    '/floor-boot.js': ['text/javascript; charset=utf-8', FLOOR_BOOT],
  },
});
const browser = await launchBrowser();

async function once(path) {
  const { page: p, context } = await openPage(browser.browser, `${server.url}${path}`);
  await p.waitForFunction(() => window.ready, null, { timeout: 60000 });
  const worst = await p.evaluate(() => window.run());
  await context.close();
  return worst;
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const view = [];
const floor = [];
try {
  for (let r = 0; r < rounds; r += 1) {
    floor.push(await once('/floor.html'));
    view.push(await once('/view.html'));
  }
} finally {
  await browser.close();
  await server.close();
}
const fmt = (x) => x.toFixed(1);
console.log(`longest frame gap, median of ${rounds} rounds (headless Chromium)`);
console.log(`  floor (empty page, plain array): ${fmt(median(floor))} ms  [${floor.map(fmt).join(' ')}]`);
console.log(`  log view holding 100,000 lines:  ${fmt(median(view))} ms  [${view.map(fmt).join(' ')}]`);
console.log(`  ratio: ${(median(view) / median(floor)).toFixed(2)}x (target at most 2x)`);
