// The reusable 3-D preview of cache models: several models at once, each
// with its own recolours and translation, a toolbar of drawing modes and
// camera angles, and an optional animation with its transport row. It
// draws on demand (a change of the controls, damping that settles, a
// frame of the animation that is due, spin, a new size), never in a loop
// that runs on its own.
import { el, messageOf } from './dom.js';
import { callBackend, hasMethod } from './backend.js';
import { applyRecolors, base64ToBytes, parseModel } from './_model-codec.js';
import { MODEL_VIEW_LABELS, applyFit, fitCamera, loadThree, unionBounds } from './_model-camera.js';
import { advanceFrames, applyFrame, buildVertexGroups, nativePositionsFrom } from './_anim-codec.js';

export const NO_WEBGL_TEXT = '3-D preview unavailable: this window could not create a WebGL context.';

// ---- Parts ---------------------------------------------------------------

function toId(v) {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && v.trim() !== '') return Number(v);
  return NaN;
}

const list = (v) => (Array.isArray(v) ? v : []);
const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

// The render parts of an input: its `parts` when it has any, else one per
// id of `modelIds`. Ids that are not finite and non-negative are dropped.
export function normalizeModelRenderInput(input) {
  const src = input || {};
  const out = [];
  if (Array.isArray(src.parts) && src.parts.length > 0) {
    for (const p of src.parts) {
      const id = toId(p && p.modelId);
      if (!Number.isFinite(id) || id < 0) continue;
      out.push({
        modelId: Math.trunc(id),
        recolorOriginal: list(p.recolorOriginal),
        recolorTarget: list(p.recolorTarget),
        retextureOriginal: list(p.retextureOriginal),
        retextureTarget: list(p.retextureTarget),
        appearanceRecolorOriginal: list(src.appearanceRecolorOriginal),
        appearanceRecolorTarget: list(src.appearanceRecolorTarget),
        translateX: num(p.translateX),
        translateY: num(p.translateY),
        translateZ: num(p.translateZ),
        source: p.source,
        sourceId: p.sourceId,
        slot: p.slot,
      });
    }
    return out;
  }
  for (const raw of list(src.modelIds)) {
    const id = toId(raw);
    if (!Number.isFinite(id) || id < 0) continue;
    out.push({
      modelId: Math.trunc(id),
      recolorOriginal: list(src.recolorOriginal),
      recolorTarget: list(src.recolorTarget),
      retextureOriginal: list(src.retextureOriginal),
      retextureTarget: list(src.retextureTarget),
      appearanceRecolorOriginal: [],
      appearanceRecolorTarget: [],
      translateX: 0,
      translateY: 0,
      translateZ: 0,
    });
  }
  return out;
}

// How many entries of the input were not turned into parts.
function inputCount(input) {
  const src = input || {};
  if (Array.isArray(src.parts) && src.parts.length > 0) return src.parts.length;
  return list(src.modelIds).length;
}

// The part's recolours, then its appearance recolours. Retextures are
// carried, not applied.
export function applyModelPartRecolors(model, part) {
  const once = applyRecolors(model, part.recolorOriginal, part.recolorTarget);
  return applyRecolors(once, part.appearanceRecolorOriginal, part.appearanceRecolorTarget);
}

export function translateNativeBounds(bounds, part) {
  if (!bounds) return null;
  const tx = num(part && part.translateX);
  const ty = num(part && part.translateY);
  const tz = num(part && part.translateZ);
  return {
    minX: bounds.minX + tx, minY: bounds.minY + ty, minZ: bounds.minZ + tz,
    maxX: bounds.maxX + tx, maxY: bounds.maxY + ty, maxZ: bounds.maxZ + tz,
  };
}

// ---- Colours of the modes ------------------------------------------------------

export const PRIORITY_COLORS = Object.freeze(Array.from({ length: 16 }, (_, t) => {
  const r = t / 15;
  const red = Math.round(40 + 215 * r);
  const green = Math.round(80 + 140 * (1 - 2 * Math.abs(r - 0.5)));
  const blue = Math.round(220 - 200 * r);
  return (red << 16) | (green << 8) | blue;
}));

function hslChannel(p, q, t) {
  let u = t;
  if (u < 0) u += 1;
  if (u > 1) u -= 1;
  if (u < 1 / 6) return p + (q - p) * 6 * u;
  if (u < 1 / 2) return q;
  if (u < 2 / 3) return p + (q - p) * (2 / 3 - u) * 6;
  return p;
}

export const GROUP_COLORS = Object.freeze(Array.from({ length: 32 }, (_, t) => {
  const h = t / 32;
  const s = 0.65;
  const l = 0.55;
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const c = (x) => Math.round(255 * x);
  return (c(hslChannel(p, q, h + 1 / 3)) << 16) | (c(hslChannel(p, q, h)) << 8) | c(hslChannel(p, q, h - 1 / 3));
}));

export const NO_GROUP_COLOR = 0x808080;

// One 0xRRGGBB a face for the colour mode.
export function faceColorsForMode(model, mode) {
  const tc = model.triangleCount;
  if (mode === 'priority') {
    const out = new Uint32Array(tc);
    for (let i = 0; i < tc; i++) {
      const p = model.trianglePriority ? model.trianglePriority[i] : 0;
      out[i] = PRIORITY_COLORS[Math.min(15, p & 15)];
    }
    return out;
  }
  if (mode === 'group') {
    const out = new Uint32Array(tc);
    for (let i = 0; i < tc; i++) {
      let g = model.triangleSkin ? model.triangleSkin[i] : -1;
      if (!(g >= 0) && model.vertexSkin) g = model.vertexSkin[model.triangleIndices[i * 3]];
      out[i] = g >= 0 ? GROUP_COLORS[g % 32] : NO_GROUP_COLOR;
    }
    return out;
  }
  return model.faceColorsRgb;
}

function writeColors(attr, rgbPerFace) {
  const a = attr.array;
  for (let i = 0; i < rgbPerFace.length; i++) {
    const rgb = rgbPerFace[i];
    const r = ((rgb >> 16) & 255) / 255;
    const g = ((rgb >> 8) & 255) / 255;
    const b = (rgb & 255) / 255;
    for (let k = 0; k < 3; k++) {
      a[i * 9 + k * 3] = r;
      a[i * 9 + k * 3 + 1] = g;
      a[i * 9 + k * 3 + 2] = b;
    }
  }
  attr.needsUpdate = true;
}

// Writes the corners of every triangle from positions in file coordinates
// (y negated for display).
function writeCorners(attr, model, native) {
  const a = attr.array;
  const idx = model.triangleIndices;
  for (let i = 0; i < idx.length; i++) {
    const v = idx[i] * 3;
    a[i * 3] = native[v];
    a[i * 3 + 1] = 0 - native[v + 1];
    a[i * 3 + 2] = native[v + 2];
  }
  attr.needsUpdate = true;
}

// ---- Scene pieces ----------------------------------------------------------------

function meshMaterial(THREE, shade) {
  const options = { vertexColors: true, side: THREE.DoubleSide };
  return shade ? new THREE.MeshLambertMaterial(options) : new THREE.MeshBasicMaterial(options);
}

// The group of one drawn part: the mesh, its wireframe overlay and its
// vertex points, placed at the part's translation.
export function buildPartGroup(THREE, model, part, modes) {
  const geometry = new THREE.BufferGeometry();
  const position = new THREE.BufferAttribute(new Float32Array(model.triangleCount * 9), 3);
  const color = new THREE.BufferAttribute(new Float32Array(model.triangleCount * 9), 3);
  const rest = nativePositionsFrom(model);
  writeCorners(position, model, rest);
  writeColors(color, faceColorsForMode(model, modes.color));
  geometry.setAttribute('position', position);
  geometry.setAttribute('color', color);
  geometry.computeVertexNormals();
  const mesh = new THREE.Mesh(geometry, meshMaterial(THREE, modes.shade));
  const wire = new THREE.Mesh(geometry, new THREE.MeshBasicMaterial({
    color: 0xa1b2c8, wireframe: true, transparent: true, opacity: 0.55,
    polygonOffset: true, polygonOffsetFactor: -1, polygonOffsetUnits: -2,
  }));
  wire.visible = !!modes.wire;
  const points = new THREE.Points(geometry, new THREE.PointsMaterial({ color: 0xffd47b, size: 2, sizeAttenuation: false }));
  points.visible = !!modes.verts;
  const group = new THREE.Group();
  group.add(mesh, wire, points);
  group.position.set(part.translateX, -part.translateY, part.translateZ);
  return {
    group, mesh, wire, points, geometry, model, part, rest,
    groups: buildVertexGroups(model.vertexSkin, model.vertexCount),
  };
}

function countsText(drawn, skipped) {
  let v = 0;
  let t = 0;
  for (const d of drawn) {
    v += d.model.vertexCount;
    t += d.model.triangleCount;
  }
  return `${drawn.length} part(s) • ${v} v / ${t} t${skipped > 0 ? ` (${skipped} skipped)` : ''}`;
}

// What a render draws of the parts and their loaded models (null for one
// that failed to parse): the part groups, the bounds to fit, the counts
// line, or the message when nothing is drawn.
export function buildPreviewScene(THREE, parts, models, modes, dropped = 0) {
  const drawn = [];
  for (let i = 0; i < parts.length; i++) {
    const model = models[i];
    if (!model || !model.triangleCount) continue;
    drawn.push(buildPartGroup(THREE, applyModelPartRecolors(model, parts[i]), parts[i], modes));
  }
  const skipped = dropped + parts.length - drawn.length;
  if (!drawn.length) return { drawn, message: 'All models are empty or unparsable', counts: '', bounds: null };
  const bounds = unionBounds(drawn.map((d) => translateNativeBounds(d.model.bounds, d.part)));
  return { drawn, message: '', counts: countsText(drawn, skipped), bounds };
}

function disposeDrawn(drawn) {
  for (const d of drawn) {
    d.geometry.dispose();
    d.mesh.material.dispose();
    d.wire.material.dispose();
    d.points.material.dispose();
    d.group.removeFromParent();
  }
}

// The frames of a playback: its timeline, or its file ids with one base
// and the frames by id.
function playbackFrames(playback) {
  if (Array.isArray(playback.timeline) && playback.timeline.length) {
    return playback.timeline.map((f) => ({ base: f.base, deltas: f.deltas || [] }));
  }
  const frames = playback.frames || {};
  return list(playback.primaryFrameIds).map((id) => ({ base: playback.base, deltas: frames[id] || [] }));
}

function defaultLoader(backend) {
  if (!hasMethod(backend, 'CacheFetchModelRawBase64')) return null;
  return async (id) => parseModel(base64ToBytes(await callBackend(backend, 'CacheFetchModelRawBase64', id)));
}

const TOOLBAR = [
  ['grid', 'Grid'], ['wire', 'Wire'], ['verts', 'Verts'], ['shade', 'Shade'],
  ['priority', 'Pri'], ['group', 'Grp'], ['spin', 'Spin'],
];
const SPEEDS = [0.25, 0.5, 1, 2];

const inert = () => ({
  render: async () => {}, dispose: () => {}, setMode: () => {}, playAnimation: () => {},
  stopAnimation: () => {}, setFrame: () => {}, togglePlayback: () => {},
});

// The preview in `hostEl`. Options: height (280), background ("#0a0e12"),
// spin, showToolbar (true), showGrid, loadModel (id to parsed model), life
// (the view's life cycle: hidden previews draw nothing), three (a promise
// of {THREE, OrbitControls}, for tests).
export function createModelPreview(hostEl, backend, options = {}) {
  if (!hostEl) throw new Error('createModelPreview: hostEl is required');
  const height = options.height ?? 280;
  const background = options.background ?? '#0a0e12';
  const loadModel = options.loadModel || defaultLoader(backend);
  const root = el('div', { className: 'mp' });
  hostEl.append(root);
  if (!loadModel) {
    root.append(el('div', { className: 'mp-status', text: 'Preview unavailable (no backend)' }));
    return inert();
  }

  const modes = { grid: !!options.showGrid, wire: false, verts: false, shade: false, color: 'default', spin: !!options.spin };
  const toolbar = el('div', { className: 'mp-toolbar' });
  const buttons = {};
  for (const [key, label] of TOOLBAR) {
    const b = el('button', { className: 'btn btn-sm mp-tool', text: label, attrs: { type: 'button' }, dataset: { mode: key } });
    buttons[key] = b;
    toolbar.append(b);
  }
  const center = el('button', { className: 'btn btn-sm mp-tool', text: 'Center', attrs: { type: 'button' } });
  const angle = el('select', { className: 'mp-angle', attrs: { 'aria-label': 'Camera angle' } });
  for (const [key, label] of Object.entries(MODEL_VIEW_LABELS)) angle.append(el('option', { text: label, attrs: { value: key } }));
  toolbar.append(center, angle);
  const stage = el('div', { className: 'mp-stage' });
  stage.style.height = `${height}px`;
  stage.style.background = background;
  const status = el('div', { className: 'mp-status', attrs: { role: 'status' } });
  const counts = el('div', { className: 'mp-counts' });
  const play = el('button', { className: 'btn btn-sm', text: '▶', attrs: { type: 'button', 'aria-label': 'Play' } });
  const stop = el('button', { className: 'btn btn-sm', text: '■', attrs: { type: 'button', 'aria-label': 'Stop' } });
  const scrub = el('input', { className: 'mp-scrub', attrs: { type: 'range', min: 0, max: 0, value: 0, 'aria-label': 'Frame' } });
  const frameLabel = el('span', { className: 'mp-frame' });
  const speed = el('select', { className: 'mp-speed', attrs: { 'aria-label': 'Speed' } });
  for (const s of SPEEDS) speed.append(el('option', { text: `${s}×`, attrs: { value: s } }));
  speed.value = '1';
  const transport = el('div', { className: 'mp-transport hide' }, play, stop, scrub, frameLabel, speed);
  if (options.showToolbar !== false) root.append(toolbar);
  root.append(stage, transport, status, counts);

  let three = null;
  let renderer = null;
  let scene = null;
  let camera = null;
  let controls = null;
  let grid = null;
  let drawn = [];
  let bounds = null;
  let disposed = false;
  let renderSeq = 0;
  let frameRequest = 0;
  let lastTime = 0;
  let userDragged = false;
  let active = true;
  let resizeObserver = null;
  let anim = null;  // { frames, delays, state: {index, carried, speed}, playing }

  const setStatus = (text) => { status.textContent = text; };
  const syncButtons = () => {
    for (const [key, b] of Object.entries(buttons)) {
      const on = key === 'priority' || key === 'group' ? modes.color === key : !!modes[key];
      b.classList.toggle('active', on);
    }
  };
  syncButtons();

  const wantsFrames = () => modes.spin || (anim && anim.playing);
  function requestFrame() {
    if (disposed || !renderer || !active || frameRequest) return;
    frameRequest = requestAnimationFrame(tick);
  }
  function tick(time) {
    frameRequest = 0;
    if (disposed || !renderer) return;
    const elapsed = lastTime ? Math.min(250, time - lastTime) : 0;
    lastTime = time;
    let again = false;
    if (controls) again = controls.update(elapsed / 1000) || again;
    if (anim && anim.playing) {
      const next = advanceFrames(anim.state, elapsed, anim.delays, anim.frames.length);
      const changed = next.index !== anim.state.index;
      anim.state = next;
      if (changed) showFrame(next.index);
      again = true;
    }
    renderer.render(scene, camera);
    if (again || wantsFrames()) requestFrame();
    else lastTime = 0;
  }

  function fit(view = angle.value) {
    if (!camera) return;
    const rect = stage.getBoundingClientRect();
    const aspect = rect.width > 0 ? rect.width / height : 1;
    applyFit(camera, controls, fitCamera(bounds, { fovDeg: camera.fov, aspect, view }));
    requestFrame();
  }

  async function ensureScene() {
    if (renderer) return true;
    const loaded = await (options.three || loadThree());
    if (disposed) return false;
    three = loaded;
    const { THREE, OrbitControls } = three;
    try {
      renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
    } catch {
      renderer = null;
    }
    if (!renderer || !renderer.getContext()) {
      renderer = null;
      stage.replaceChildren(el('div', { className: 'mp-status', text: NO_WEBGL_TEXT }));
      return false;
    }
    renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
    renderer.setPixelRatio(window.devicePixelRatio || 1);
    renderer.setClearColor(new THREE.Color(background));
    const width = Math.max(1, stage.clientWidth || 400);
    renderer.setSize(width, height);
    stage.append(renderer.domElement);
    scene = new THREE.Scene();
    camera = new THREE.PerspectiveCamera(45, width / height, 0.1, 20000);
    camera.position.set(300, 300, 300);
    controls = new OrbitControls(camera, renderer.domElement);
    Object.assign(controls, {
      enableDamping: true, dampingFactor: 0.12, enablePan: false, rotateSpeed: 0.85, zoomSpeed: 0.95,
      minPolarAngle: 0.1, maxPolarAngle: Math.PI - 0.1, minDistance: 1, maxDistance: 50000,
      autoRotateSpeed: 1.4, autoRotate: modes.spin,
    });
    renderer.domElement.style.cursor = 'grab';
    controls.addEventListener('start', () => {
      userDragged = true;
      if (modes.spin) setMode({ spin: false });
      renderer.domElement.style.cursor = 'grabbing';
    });
    controls.addEventListener('end', () => { renderer.domElement.style.cursor = 'grab'; });
    controls.addEventListener('change', requestFrame);
    scene.add(new THREE.AmbientLight(0xffffff, 1.0));
    const key = new THREE.DirectionalLight(0xffffff, 0.85);
    key.position.set(1, 1.5, 0.7);
    const fill = new THREE.DirectionalLight(0xffffff, 0.4);
    fill.position.set(-0.6, -0.5, -0.4);
    scene.add(key, fill);
    grid = new THREE.GridHelper(800, 16, 0x3a4452, 0x1f262e);
    grid.visible = modes.grid;
    scene.add(grid);
    if (typeof ResizeObserver === 'function') {
      resizeObserver = new ResizeObserver(() => {
        if (!renderer) return;
        const w = Math.max(1, stage.clientWidth);
        renderer.setSize(w, height);
        camera.aspect = w / height;
        camera.updateProjectionMatrix();
        if (!userDragged) fit();
        requestFrame();
      });
      resizeObserver.observe(stage);
    }
    return true;
  }

  function showFrame(index) {
    if (!anim) return;
    const frame = anim.frames[index];
    for (const d of drawn) {
      const work = Int32Array.from(d.rest);
      if (frame) applyFrame(work, d.groups, frame.base, frame.deltas);
      const position = d.geometry.getAttribute('position');
      writeCorners(position, d.model, work);
      if (modes.shade) d.geometry.computeVertexNormals();
    }
    scrub.value = String(index);
    frameLabel.textContent = `${index + 1} / ${anim.frames.length}`;
    requestFrame();
  }

  function restPose() {
    for (const d of drawn) {
      writeCorners(d.geometry.getAttribute('position'), d.model, d.rest);
      if (modes.shade) d.geometry.computeVertexNormals();
    }
    requestFrame();
  }

  function setMode(changes = {}) {
    const before = { ...modes };
    Object.assign(modes, changes);
    syncButtons();
    if (controls) controls.autoRotate = !!modes.spin;
    if (grid) grid.visible = !!modes.grid;
    for (const d of drawn) {
      d.wire.visible = !!modes.wire;
      d.points.visible = !!modes.verts;
      if (before.shade !== modes.shade) {
        d.mesh.material.dispose();
        d.mesh.material = meshMaterial(three.THREE, modes.shade);
        d.geometry.computeVertexNormals();
      }
      if (before.color !== modes.color) writeColors(d.geometry.getAttribute('color'), faceColorsForMode(d.model, modes.color));
    }
    requestFrame();
  }

  for (const [key, b] of Object.entries(buttons)) {
    b.addEventListener('click', () => {
      if (key === 'priority' || key === 'group') setMode({ color: modes.color === key ? 'default' : key });
      else setMode({ [key]: !modes[key] });
    });
  }
  center.addEventListener('click', () => {
    userDragged = false;
    fit();
  });
  angle.addEventListener('change', () => {
    if (modes.spin) setMode({ spin: false });
    fit(angle.value);
  });
  play.addEventListener('click', () => togglePlayback());
  stop.addEventListener('click', () => stopAnimation());
  scrub.addEventListener('input', () => setFrame(Number(scrub.value)));
  speed.addEventListener('change', () => {
    if (anim) anim.state = { ...anim.state, speed: Number(speed.value) || 1 };
  });
  if (options.life) {
    options.life.on('hidden', () => {
      active = false;
      if (frameRequest) cancelAnimationFrame(frameRequest);
      frameRequest = 0;
      lastTime = 0;
    });
    options.life.on('shown', () => {
      active = true;
      requestFrame();
    });
  }

  async function render(input) {
    if (disposed) return;
    const seq = ++renderSeq;
    const parts = normalizeModelRenderInput(input);
    const dropped = inputCount(input) - parts.length;
    if (!parts.length) {
      disposeDrawn(drawn);
      drawn = [];
      counts.textContent = '';
      setStatus('No model');
      requestFrame();
      return;
    }
    setStatus(parts.length === 1 ? 'Loading…' : `Loading ${parts.length} models…`);
    let models;
    try {
      models = await Promise.all(parts.map((p) => loadModel(p.modelId, p)));
    } catch (err) {
      if (seq === renderSeq && !disposed) setStatus(`Fetch failed: ${messageOf(err)}`);
      return;
    }
    if (seq !== renderSeq || disposed) return;
    if (!(await ensureScene()) || seq !== renderSeq || disposed) return;
    disposeDrawn(drawn);
    const built = buildPreviewScene(three.THREE, parts, models, modes, dropped);
    drawn = built.drawn;
    for (const d of drawn) scene.add(d.group);
    bounds = built.bounds;
    counts.textContent = built.counts;
    setStatus(built.message);
    if (anim) showFrame(anim.state.index);
    if (!userDragged) fit();
    requestFrame();
  }

  function playAnimation(playback) {
    if (disposed || !playback) return;
    const frames = playbackFrames(playback);
    if (!frames.length) return;
    anim = {
      frames,
      delays: list(playback.frameDelays),
      loopCount: playback.loopCount,
      state: { index: 0, carried: 0, speed: Number(playback.speed) || Number(speed.value) || 1 },
      playing: true,
    };
    speed.value = String(anim.state.speed);
    scrub.max = String(frames.length - 1);
    transport.classList.remove('hide');
    play.textContent = '❚❚';
    showFrame(0);
  }

  function stopAnimation() {
    if (!anim) return;
    anim = null;
    transport.classList.add('hide');
    play.textContent = '▶';
    restPose();
  }

  // Shows one frame and pauses there (as scrubbing does).
  function setFrame(index) {
    if (!anim) return;
    anim.playing = false;
    play.textContent = '▶';
    const n = anim.frames.length;
    const i = ((Math.trunc(Number(index) || 0) % n) + n) % n;
    anim.state = { ...anim.state, index: i, carried: 0 };
    showFrame(i);
  }

  function togglePlayback() {
    if (!anim) return;
    anim.playing = !anim.playing;
    play.textContent = anim.playing ? '❚❚' : '▶';
    lastTime = 0;
    requestFrame();
  }

  function dispose() {
    if (disposed) return;
    disposed = true;
    if (frameRequest) cancelAnimationFrame(frameRequest);
    frameRequest = 0;
    if (resizeObserver) resizeObserver.disconnect();
    disposeDrawn(drawn);
    drawn = [];
    if (grid) {
      grid.geometry.dispose();
      grid.material.dispose();
    }
    if (controls) controls.dispose();
    if (renderer) {
      renderer.dispose();
      renderer.forceContextLoss();
      renderer.domElement.remove();
    }
    renderer = null;
    root.remove();
  }

  return { render, dispose, setMode, playAnimation, stopAnimation, setFrame, togglePlayback, root };
}
