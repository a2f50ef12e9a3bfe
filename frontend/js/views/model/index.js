// The model browser: a paged, searchable list of the game's models, and one
// model at a time in 3-D with its record, face palette, bounding box and
// exports. The scene draws on demand and stops while the view is hidden;
// its drawing context is freed when the view is left.
import { NOT_IN_THIS_BUILD, callBackend, getNativeBackend, hasMethod } from '../../backend.js';
import { el, messageOf } from '../../dom.js';
import { base64ToBytes, buildFlatMesh, parseModel } from '../../_model-codec.js';
import { MODEL_VIEW_LABELS, applyFit, fitCamera, loadThree } from '../../_model-camera.js';
import { NO_WEBGL_TEXT } from '../../_model-preview.js';
import { boundsTexts, facePalette, metadataPanels, mtlText, objText, rgbHex } from './export.js';

export const PER_PAGE = 200;
export const SEARCH_DEBOUNCE_MS = 250;
export const MOCK_TEXT = 'The launcher backend is not available here (mock mode).';
const STAGE_HEIGHT = 420;

// Saves bytes under a name: through the launcher's export method when it
// has one, as a browser download in an ordinary browser.
async function saveExport(backend, name, bytes, type) {
  if (hasMethod(backend, 'CacheSaveSpriteExport')) {
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return callBackend(backend, 'CacheSaveSpriteExport', name, btoa(bin));
  }
  // The launcher's window refuses navigations to blob: addresses, so a
  // browser download saves nothing there.
  if (getNativeBackend()) throw new Error(NOT_IN_THIS_BUILD);
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = el('a', { attrs: { href: url, download: name } });
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 0);
  return name;
}

const textBytes = (text) => new TextEncoder().encode(text);

export class ModelView {
  constructor(section, backend, options = {}) {
    this.section = section;
    this.backend = backend;
    this.q = (id) => section.querySelector(`#${id}`);
    this.three = options.three || null;
    this.later = options.later || ((fn, ms) => setTimeout(fn, ms));
    // Without the launcher's backend (an ordinary browser) the view only
    // says so.
    this.mock = options.mock ?? !getNativeBackend();
    this.saveFile = options.saveFile || ((name, bytes, type) => saveExport(backend, name, bytes, type));
    this.search = '';
    this.page = 1;
    this.total = 0;
    this.selectedId = null;
    this.listSeq = 0;
    this.renderSeq = 0;
    this.raw = null;
    this.model = null;
    this.stage = null;
    this.active = true;
    this.searchTimer = null;
    const angle = this.q('model-angle');
    for (const [key, label] of Object.entries(MODEL_VIEW_LABELS)) angle?.append(el('option', { text: label, attrs: { value: key } }));
    this.q('model-search')?.addEventListener('input', (e) => this.typed(e.target.value));
    this.q('model-prev')?.addEventListener('click', () => this.goPage(this.page - 1));
    this.q('model-next')?.addEventListener('click', () => this.goPage(this.page + 1));
    for (const id of ['model-grid', 'model-axes', 'model-solid', 'model-wire', 'model-points', 'model-spin']) {
      this.q(id)?.addEventListener('change', () => this.applyToggles());
    }
    angle?.addEventListener('change', () => this.fit());
    this.q('model-center')?.addEventListener('click', () => this.fit());
    this.q('model-max')?.addEventListener('click', () => this.maximize(!this.maximized));
    this.q('model-reset')?.addEventListener('click', () => this.selectedId !== null && this.loadMesh(this.selectedId));
    this.q('model-export-dat')?.addEventListener('click', () => this.exportDat());
    this.q('model-export-obj')?.addEventListener('click', () => this.exportObj());
    this.q('model-export-png')?.addEventListener('click', () => this.exportPng());
    this.onKey = (e) => {
      if (e.key === 'Escape' && this.maximized) this.maximize(false);
    };
    document.addEventListener('keydown', this.onKey);
  }

  set(id, text) {
    const node = this.q(id);
    if (node) node.textContent = text;
  }

  get pages() {
    return Math.max(1, Math.ceil(this.total / PER_PAGE));
  }

  typed(text) {
    clearTimeout(this.searchTimer);
    this.searchTimer = this.later(() => {
      this.search = text;
      this.page = 1;
      this.loadList();
    }, SEARCH_DEBOUNCE_MS);
  }

  goPage(page) {
    if (page < 1 || page > this.pages) return;
    this.page = page;
    this.loadList();
  }

  async loadList() {
    const rows = this.q('model-rows');
    if (this.mock || !hasMethod(this.backend, 'CacheListModels')) {
      rows?.replaceChildren(el('div', { className: 'mv-empty', text: MOCK_TEXT }));
      return false;
    }
    const seq = ++this.listSeq;
    rows?.replaceChildren(el('div', { className: 'mv-empty', text: 'Loading…' }));
    let list;
    try {
      list = await callBackend(this.backend, 'CacheListModels', this.search, this.page, PER_PAGE);
    } catch (err) {
      if (seq === this.listSeq) rows?.replaceChildren(el('div', { className: 'mv-empty', text: `Couldn't load: ${messageOf(err)}` }));
      return true;
    }
    if (seq !== this.listSeq) return true;
    this.total = Number(list && list.total) || 0;
    const items = Array.isArray(list && list.items) ? list.items : [];
    this.set('model-total', `${this.total} models`);
    this.set('model-page', `page ${this.page}/${this.pages}`);
    if (!items.length) {
      rows?.replaceChildren(el('div', { className: 'mv-empty', text: 'No matches.' }));
      return true;
    }
    rows?.replaceChildren(...items.map((item) => {
      const row = el('button', {
        className: `mv-row${item.id === this.selectedId ? ' active' : ''}`,
        attrs: { type: 'button', role: 'listitem' },
        dataset: { id: item.id },
      }, el('span', { className: 'mv-row-id', text: `#${item.id}` }), el('span', { className: 'mv-row-kind', text: 'model' }));
      if (item.name) row.title = String(item.name);
      row.addEventListener('click', () => this.select(item.id));
      return row;
    }));
    return true;
  }

  async select(id) {
    this.selectedId = id;
    for (const row of this.section.querySelectorAll('.mv-row')) row.classList.toggle('active', Number(row.dataset.id) === id);
    this.loadMeta(id);
    await this.loadMesh(id);
  }

  async loadMeta(id) {
    const meta = this.q('model-meta');
    let detail;
    try {
      detail = await callBackend(this.backend, 'CacheGetModel', id);
    } catch {
      if (this.selectedId === id) meta?.replaceChildren(el('div', { className: 'mv-empty', text: 'Metadata fetch failed' }));
      return;
    }
    if (this.selectedId !== id || !meta) return;
    meta.replaceChildren(...metadataPanels(detail).map(([title, rows]) => {
      const dl = el('dl', { className: 'mv-kv' });
      for (const [k, v] of rows) dl.append(el('dt', { text: k }), el('dd', { text: v }));
      return el('div', { className: 'mv-panel' }, el('h3', { text: title }), dl);
    }));
  }

  async loadMesh(id) {
    const seq = ++this.renderSeq;
    this.set('model-status', 'Fetching bytes…');
    let text;
    try {
      text = await callBackend(this.backend, 'CacheFetchModelRawBase64', id);
    } catch (err) {
      if (seq === this.renderSeq) this.set('model-status', `Fetch failed: ${messageOf(err)}`);
      return;
    }
    if (seq !== this.renderSeq) return;
    this.set('model-status', 'Parsing mesh…');
    const bytes = base64ToBytes(text);
    const model = parseModel(bytes);
    if (!model || !model.vertexCount) {
      this.raw = bytes;
      this.model = null;
      this.clearMesh();
      this.set('model-status', 'Empty / unparsable mesh (vertex count = 0).');
      return;
    }
    this.raw = bytes;
    this.model = model;
    this.showFacts(model);
    if (!(await this.ensureStage()) || seq !== this.renderSeq) return;
    this.drawModel(model);
    this.set('model-status', `${model.vertexCount} v · ${model.triangleCount} t`);
  }

  showFacts(model) {
    const bb = boundsTexts(model.bounds);
    this.set('model-bb-min', bb.min);
    this.set('model-bb-max', bb.max);
    this.set('model-bb-size', bb.size);
    const pal = facePalette(model);
    this.q('model-palette')?.replaceChildren(...pal.entries.map((e) => {
      const sw = el('span', { className: 'mv-swatch', attrs: { title: `HSL ${e.hsl} · ${e.count} faces` }, dataset: { hsl: e.hsl } });
      sw.style.background = rgbHex(e.rgb);
      return sw;
    }));
    this.set('model-palette-note', `${pal.unique} unique · top ${pal.entries.length} shown`);
  }

  async ensureStage() {
    if (this.stage) return true;
    if (this.stageFailed) return false;
    const { THREE, OrbitControls } = await (this.three || loadThree());
    const host = this.q('model-stage');
    let renderer = null;
    try {
      renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
    } catch {
      renderer = null;
    }
    if (!renderer || !renderer.getContext()) {
      this.stageFailed = true;
      host?.replaceChildren(el('div', { className: 'mv-empty', text: NO_WEBGL_TEXT }));
      this.set('model-status', NO_WEBGL_TEXT);
      return false;
    }
    renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
    renderer.setPixelRatio(window.devicePixelRatio || 1);
    renderer.setClearColor(0x0a0e12);
    const width = Math.max(1, host.clientWidth || 600);
    renderer.setSize(width, STAGE_HEIGHT);
    host.replaceChildren(renderer.domElement);
    const scene = new THREE.Scene();
    const camera = new THREE.PerspectiveCamera(45, width / STAGE_HEIGHT, 0.1, 20000);
    camera.position.set(400, 400, 400);
    const controls = new OrbitControls(camera, renderer.domElement);
    controls.enableDamping = true;
    controls.dampingFactor = 0.12;
    controls.enablePan = true;
    controls.autoRotateSpeed = 1.4;
    controls.addEventListener('change', () => this.requestFrame());
    controls.addEventListener('start', () => {
      if (this.q('model-spin')?.checked) {
        this.q('model-spin').checked = false;
        this.applyToggles();
      }
    });
    scene.add(new THREE.AmbientLight(0xffffff, 1));
    const grid = new THREE.GridHelper(1200, 24, 0x2a323c, 0x1a1f24);
    const axes = new THREE.AxesHelper(200);
    scene.add(grid, axes);
    this.stage = { THREE, renderer, scene, camera, controls, grid, axes, objects: null, frame: 0, last: 0 };
    this.resize = new ResizeObserver(() => {
      const w = Math.max(1, host.clientWidth);
      const h = this.maximized ? Math.max(1, host.clientHeight) : STAGE_HEIGHT;
      renderer.setSize(w, h);
      camera.aspect = w / h;
      camera.updateProjectionMatrix();
      this.requestFrame();
    });
    this.resize.observe(host);
    this.applyToggles();
    return true;
  }

  clearMesh() {
    const s = this.stage;
    if (!s || !s.objects) return;
    for (const o of s.objects) {
      o.removeFromParent();
      o.geometry.dispose();
      o.material.dispose();
    }
    s.objects = null;
    this.requestFrame();
  }

  drawModel(model) {
    const s = this.stage;
    this.clearMesh();
    const { THREE } = s;
    const mesh = buildFlatMesh(model, THREE);
    const objects = [];
    if (mesh) {
      const wire = new THREE.LineSegments(new THREE.WireframeGeometry(mesh.geometry),
        new THREE.LineBasicMaterial({ color: 0x1a1f24, transparent: true, opacity: 0.55 }));
      objects.push(mesh, wire);
    }
    const pointsGeometry = new THREE.BufferGeometry();
    pointsGeometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(model.positions), 3));
    objects.push(new THREE.Points(pointsGeometry, new THREE.PointsMaterial({ color: 0x9b5cf6, size: 2.5, sizeAttenuation: true })));
    s.objects = objects;
    s.mesh = mesh;
    s.scene.add(...objects);
    this.applyToggles();
    this.fit();
  }

  applyToggles() {
    const s = this.stage;
    if (!s) return;
    const on = (id) => !!this.q(id)?.checked;
    s.grid.visible = on('model-grid');
    s.axes.visible = on('model-axes');
    if (s.objects) {
      const [first, second, third] = s.objects;
      const points = third || first;
      if (third) {
        first.visible = on('model-solid');
        second.visible = on('model-wire');
      }
      points.visible = on('model-points');
    }
    s.controls.autoRotate = on('model-spin');
    this.requestFrame();
  }

  get angle() {
    return this.q('model-angle')?.value || 'iso';
  }

  fit() {
    const s = this.stage;
    if (!s || !this.model) return;
    applyFit(s.camera, s.controls, fitCamera(this.model.bounds, { fovDeg: s.camera.fov, aspect: s.camera.aspect, view: this.angle }));
    this.requestFrame();
  }

  requestFrame() {
    const s = this.stage;
    if (!s || !this.active || s.frame) return;
    s.frame = requestAnimationFrame((t) => this.tick(t));
  }

  tick(time) {
    const s = this.stage;
    if (!s) return;
    s.frame = 0;
    const elapsed = s.last ? Math.min(250, time - s.last) : 0;
    s.last = time;
    const moved = s.controls.update(elapsed / 1000);
    s.renderer.render(s.scene, s.camera);
    this.frames = (this.frames || 0) + 1;
    if (moved || s.controls.autoRotate) this.requestFrame();
    else s.last = 0;
  }

  setActive(on) {
    this.active = on;
    const s = this.stage;
    if (!s) return;
    if (!on && s.frame) {
      cancelAnimationFrame(s.frame);
      s.frame = 0;
      s.last = 0;
    }
    if (on) this.requestFrame();
  }

  maximize(on) {
    this.maximized = on;
    this.q('model-stage-wrap')?.classList.toggle('mv-max', on);
    this.set('model-max', on ? 'Exit' : 'Maximize');
    this.requestFrame();
  }

  async exportWith(label, fn) {
    try {
      const saved = await fn();
      if (saved) this.set('model-export-status', `Saved ${saved}`);
    } catch (err) {
      this.set('model-export-status', `${label} failed: ${messageOf(err)}`);
    }
  }

  exportDat() {
    if (!this.raw || this.selectedId === null) return Promise.resolve();
    return this.exportWith('Export', () => this.saveFile(`model-${this.selectedId}.dat`, this.raw, 'application/octet-stream'));
  }

  exportObj() {
    if (!this.model) return Promise.resolve();
    const id = this.selectedId;
    return this.exportWith('Export', async () => {
      await this.saveFile(`model-${id}.obj`, textBytes(objText(id, this.model)), 'text/plain');
      return this.saveFile(`model-${id}.mtl`, textBytes(mtlText(id, this.model)), 'text/plain');
    });
  }

  exportPng() {
    const s = this.stage;
    if (!s || !this.model) return Promise.resolve();
    return this.exportWith('Image export', () => {
      s.renderer.render(s.scene, s.camera);
      const url = s.renderer.domElement.toDataURL('image/png');
      return this.saveFile(`model-${this.selectedId}-${this.angle}.png`, base64ToBytes(url.slice(url.indexOf(',') + 1)), 'image/png');
    });
  }

  // Frees the drawing context; the next model makes a new one.
  disposeStage() {
    const s = this.stage;
    if (!s) return;
    this.clearMesh();
    if (s.frame) cancelAnimationFrame(s.frame);
    this.resize?.disconnect();
    s.controls.dispose();
    s.grid.geometry.dispose();
    s.grid.material.dispose();
    s.axes.geometry.dispose();
    s.axes.material.dispose();
    s.renderer.dispose();
    s.renderer.forceContextLoss();
    s.renderer.domElement.remove();
    this.stage = null;
  }
}

export default function load(backend, life) {
  const section = document.querySelector('section.view[data-view="model"]');
  if (!section) return null;
  const view = new ModelView(section, backend);
  section.modelView = view;
  view.loadList();
  life.on('hidden', () => view.setActive(false));
  life.on('shown', () => {
    view.setActive(true);
    if (!view.stage && view.model) view.ensureStage().then((ok) => ok && view.drawModel(view.model));
  });
  life.on('left', () => view.disposeStage());
  return view;
}
