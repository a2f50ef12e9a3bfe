// A pencil stroke of 200 points on a 2,048 × 4,096 group in the sprite
// group editor, one point an animation frame, against the same view idle
// for as many frames: the longest frame of each.
const methods = window.__morviMethods;
const call = (name, args = []) => window.__morviCall(methods.indexOf(name), args);
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const W = 2048;
const H = 4096;
const POINTS = 200;

function detail() {
  const indices = new Uint8Array(W * H);
  for (let i = 0; i < indices.length; i++) indices[i] = (i >> 6) % 3;
  let bin = '';
  for (let i = 0; i < indices.length; i += 0x8000) bin += String.fromCharCode.apply(null, indices.subarray(i, i + 0x8000));
  return {
    document: { schema: 'morvi.sprite-group.v1', key: '5_1_0', maxWidth: W, maxHeight: H,
      palette: ['#FFFFFF', '#C0392B', '#2E86C1'],
      frames: [{ xOffset: 0, yOffset: 0, width: W, height: H, flags: 0, indices: btoa(bin), alpha: null }] },
    revision: '', status: 'source', key: '5_1_0', toml: '', frames: [0],
  };
}

// The longest gap between `count` animation frames, running `step(i)` in each.
async function longest(count, step) {
  let last = await frame();
  let worst = 0;
  for (let i = 0; i < count; i++) {
    if (step) step(i);
    const now = await frame();
    worst = Math.max(worst, now - last);
    last = now;
  }
  return worst;
}

async function main() {
  const t = document.createElement('template');
  t.innerHTML = await (await fetch('/views/sprite-group.html')).text();
  document.body.append(t.content);
  const { SpriteGroupView } = await import('/js/views/sprite-group/sprite-group.js');
  const group = detail();
  const backend = {
    CacheGetSpriteGroup: async () => group,
    CacheSpriteLiveTargets: async () => ({ targets: [] }),
  };
  const view = new SpriteGroupView(document.querySelector('[data-view="sprite-group"]'), backend, { observe: null });
  await view.open('5_1_0');
  view.setZoom(1);
  view.colorIndex = 1;
  const rounds = [];
  for (let r = 0; r < 5; r++) {
    const idle = await longest(POINTS);
    const stroke = await longest(POINTS, (i) => {
      const x = 100 + i * 8, y = 200 + i * 16;
      if (i === 0) view.press(x, y);
      else view.drag(x, y);
      if (i === POINTS - 1) view.release();
    });
    rounds.push({ idle, stroke });
  }
  await call('BenchReport', [{ rounds, undo: view.history.undo.length }]);
}

main().catch((e) => call('BenchReport', [{ error: String(e && e.message || e) }]));
