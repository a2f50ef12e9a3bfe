// The camera directions of the model previews and the fit of the camera
// to what is drawn, shared by the preview component and the model view.

// Direction of the camera from the centre for each angle (normalised when
// used).
export const MODEL_VIEWS = Object.freeze({
  iso: Object.freeze([1, 0.7, 1]),
  front: Object.freeze([0, 0, 1]),
  back: Object.freeze([0, 0, -1]),
  left: Object.freeze([-1, 0, 0]),
  right: Object.freeze([1, 0, 0]),
  top: Object.freeze([0, 1, 0.001]),
});

export const MODEL_VIEW_LABELS = Object.freeze({
  iso: 'Perspective', front: 'Front', back: 'Back', left: 'Left', right: 'Right', top: 'Top',
});

// The union of bounds in file coordinates (y not negated); null when none.
export function unionBounds(list) {
  let out = null;
  for (const b of list) {
    if (!b) continue;
    if (!out) {
      out = { ...b };
      continue;
    }
    out.minX = Math.min(out.minX, b.minX);
    out.minY = Math.min(out.minY, b.minY);
    out.minZ = Math.min(out.minZ, b.minZ);
    out.maxX = Math.max(out.maxX, b.maxX);
    out.maxY = Math.max(out.maxY, b.maxY);
    out.maxZ = Math.max(out.maxZ, b.maxZ);
  }
  return out;
}

// Where the camera goes to show `bounds` (file coordinates) from the angle
// `view`, with a vertical field of view of `fovDeg` and this aspect: the
// centre (display coordinates), the camera's position, and the zoom limits.
export function fitCamera(bounds, { fovDeg = 45, aspect = 1, view = 'iso' } = {}) {
  const b = bounds || { minX: 0, minY: 0, minZ: 0, maxX: 0, maxY: 0, maxZ: 0 };
  const center = [(b.minX + b.maxX) / 2, -(b.minY + b.maxY) / 2, (b.minZ + b.maxZ) / 2];
  const diagonal = Math.hypot(b.maxX - b.minX, b.maxY - b.minY, b.maxZ - b.minZ);
  const radius = Math.max(40, diagonal / 2);
  const f = (fovDeg * Math.PI) / 180;
  const h = 2 * Math.atan(Math.tan(f / 2) * aspect);
  const distance = 1.25 * Math.max(radius / Math.sin(f / 2), radius / Math.sin(h / 2));
  const d = MODEL_VIEWS[view] || MODEL_VIEWS.iso;
  const len = Math.hypot(d[0], d[1], d[2]);
  const position = [0, 1, 2].map((i) => center[i] + (d[i] / len) * distance);
  return { center, position, radius, distance, minDistance: Math.max(1, 0.4 * radius), maxDistance: 12 * radius };
}

// Puts a three.js camera and orbit controls where fitCamera says.
export function applyFit(camera, controls, fit) {
  camera.position.set(fit.position[0], fit.position[1], fit.position[2]);
  camera.lookAt(fit.center[0], fit.center[1], fit.center[2]);
  camera.updateProjectionMatrix();
  if (controls) {
    controls.target.set(fit.center[0], fit.center[1], fit.center[2]);
    controls.minDistance = fit.minDistance;
    controls.maxDistance = fit.maxDistance;
    controls.update();
  }
}

let threeLoad = null;

// three.js and its orbit controls from the bundle, loaded once per page.
// The game's colours are drawn as they are: no colour management, and the
// renderers write linear output.
export function loadThree() {
  if (!threeLoad) {
    threeLoad = Promise.all([import('../vendor/three.module.js'), import('../vendor/OrbitControls.js')])
      .then(([THREE, controls]) => {
        THREE.ColorManagement.enabled = false;
        return { THREE, OrbitControls: controls.OrbitControls };
      });
    threeLoad.catch(() => {
      threeLoad = null;
    });
  }
  return threeLoad;
}
