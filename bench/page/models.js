// The model benchmarks in the launcher's own web view: decoding and
// building the mesh of a model at the format's limits against a plain loop
// over the same bytes; the raw bytes from a bound method into a typed array
// against a constant string of the same length from a bound method; and the
// frames per second of the model view spinning a 2,000-triangle model
// against the same mesh in a bare three.js page in a bare window (run by
// the bench program between our rounds).
let base64ToBytes;
let buildFlatMesh;
let flatColors;
let flatPositions;
let parseModel;
let ModelView;

const methods = window.__morviMethods;
const call = (name, args = []) => window.__morviCall(methods.indexOf(name), args);
const now = () => performance.now();
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (ours, floors) => {
  const r = ours.map((x, i) => x / floors[i]);
  return { min: Math.min(...r), median: median(r), max: Math.max(...r) };
};
const ROUNDS = 7;
const REPEAT = 10;

async function decode(THREE) {
  const bytes = base64ToBytes(await call('BenchLargestModel'));
  const ours = [];
  const floors = [];
  let check = 0;
  for (let r = 0; r < ROUNDS + 1; r++) {
    // Each timed block runs REPEAT times, for the clock's coarse steps.
    let t0 = now();
    for (let k = 0; k < REPEAT; k++) {
      let sum = 0;
      for (let i = 0; i < bytes.length; i++) sum += bytes[i];
      check += sum & 1;
    }
    const floor = (now() - t0) / REPEAT;
    t0 = now();
    for (let k = 0; k < REPEAT; k++) {
      const mesh = buildFlatMesh(parseModel(bytes), THREE);
      mesh.geometry.dispose();
      mesh.material.dispose();
    }
    const time = (now() - t0) / REPEAT;
    if (r > 0) {  // the first round warms up
      floors.push(floor);
      ours.push(time);
    }
  }
  return { bytes: bytes.length, ours: median(ours), floor: median(floors), ratio: spread(ours, floors), check };
}

async function transfer() {
  const ours = [];
  const floors = [];
  let length = 0;
  for (let r = 0; r < ROUNDS + 1; r++) {
    let t0 = now();
    const text = await call('BenchConstant');
    const floor = now() - t0;
    t0 = now();
    const bytes = base64ToBytes(await call('BenchLargestModel'));
    const time = now() - t0;
    length = text.length;
    if (r > 0) {
      floors.push(floor);
      ours.push(time);
    }
  }
  return { chars: length, ours: median(ours), floor: median(floors), ratio: spread(ours, floors) };
}

// Frames the model view draws in `ms` while spinning.
function countFrames(view, ms) {
  return new Promise((resolve) => {
    const start = view.frames || 0;
    setTimeout(() => resolve(((view.frames || 0) - start) * 1000 / ms), ms);
  });
}

async function fps() {
  // The view's section as the page holds it, shown (no "view" class: the
  // frame's rule hides views that are not open).
  const section = document.createElement('section');
  section.dataset.view = 'model';
  section.style.width = '960px';
  const t = document.createElement('template');
  t.innerHTML = await (await fetch('/views/model.html')).text();
  section.append(...t.content.firstElementChild.childNodes);
  document.getElementById('host').append(section);
  const raw = await call('BenchHillside');
  const backend = {
    CacheListModels: async () => ({ total: 1, page: 1, per: 200, items: [{ id: 5, name: 'Hillside' }] }),
    CacheGetModel: async (id) => ({ id, size: 0 }),
    CacheFetchModelRawBase64: async () => raw,
  };
  const view = new ModelView(section, backend, { mock: false });
  await view.select(5);
  const model = parseModel(base64ToBytes(raw));
  const canvas = view.stage.renderer.domElement;
  const flat = {
    positions: [...flatPositions(model)], colors: [...flatColors(model.faceColorsRgb)],
    width: canvas.clientWidth, height: canvas.clientHeight,
    camera: view.stage.camera.position.toArray(), target: view.stage.controls.target.toArray(),
  };
  const ours = [];
  const floors = [];
  for (let r = 0; r < 4; r++) {
    section.querySelector('#model-spin').checked = true;
    view.applyToggles();
    await countFrames(view, 500);  // settle
    ours.push(await countFrames(view, 3000));
    section.querySelector('#model-spin').checked = false;
    view.applyToggles();
    floors.push(await call('BenchFloorRound', [flat]));
  }
  const width = view.stage.renderer.domElement.width;
  const height = view.stage.renderer.domElement.height;
  view.disposeStage();
  return { triangles: model.triangleCount, width, height, ours: median(ours), floor: median(floors), ratio: spread(ours, floors) };
}

(async () => {
  try {
    ({ base64ToBytes, buildFlatMesh, flatColors, flatPositions, parseModel } = await import('/js/_model-codec.js'));
    ({ ModelView } = await import('/js/views/model/index.js'));
    const { loadThree } = await import('/js/_model-camera.js');
    const { THREE } = await loadThree();
    const figures = { decode: await decode(THREE), transfer: await transfer(), fps: await fps() };
    await call('BenchReport', [figures]);
  } catch (err) {
    await call('BenchReport', [{ error: String(err && err.stack || err) }]);
  }
})();
