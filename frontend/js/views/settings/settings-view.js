// The settings view: every control saves its own key at once through
// SaveSettings (there is no Save button) and the theme follows live.
import { byId as $ } from '../../dom.js';
import { settingsDefaults } from '../../bindings/settings-defaults.js';
import { applyTheme } from '../../theme.js';

// The defaults come from the launcher's own settings record (generated).
export { settingsDefaults };

const FONT_MIN = 10;
const FONT_MAX = 20;
const SAVED_HINT_MS = 1400;

let backendRef = null;
// The settings as last loaded, with the user's later changes folded in; the
// live previews apply the theme from it.
let current = {};
let savedHintTimer = 0;
const wired = new WeakMap();

const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

// Check boxes: how each one reads its initial state and which body class it
// drives at once.
const CHECKS = [
  { id: 'setDynamicAccent', key: 'dynamic_accent', on: (v) => v === true, body: 'dynamic-accent' },
  { id: 'setAnimations', key: 'animations', on: (v) => v !== false, body: 'no-anim', inverse: true },
  { id: 'setRememberMe', key: 'remember_me', on: (v) => v !== false },
  { id: 'setDevOverlay', key: 'dev_overlay_details', on: (v) => v === true },
  { id: 'setKeyboardShortcuts', key: 'keyboard_shortcuts', on: (v) => v !== false },
  { id: 'setModelTween', key: 'model_tweening', on: (v) => v === true },
];

const SLIDERS = [
  { id: 'setFontShadow', label: 'setFontShadowLabel', key: 'font_shadow', initial: 0 },
  { id: 'setMusicVolume', label: 'setMusicVolumeLabel', key: 'music_volume', initial: 35 },
  { id: 'setSfxVolume', label: 'setSfxVolumeLabel', key: 'sfx_volume', initial: 80 },
];

const SELECTS = [
  { id: 'setFont', key: 'font', initial: (v) => (typeof v === 'string' && v !== '' ? v : 'Inter') },
  { id: 'setCloseAction', key: 'close_action', initial: (v) => (typeof v === 'string' ? v : '') },
  {
    id: 'setViewportFPS',
    key: 'viewport_fps',
    initial: (v) => (typeof v === 'string' && v !== '' ? v : 'Fps 30'),
  },
];

const HEAPS = [
  { id: 'setHeapMin', key: 'heap_min_mb', fallback: 1024 },
  { id: 'setHeapMax', key: 'heap_max_mb', fallback: 2048 },
];

const COLOURS = [
  { id: 'setThemeColor', key: 'theme_color', fallback: '#9B5CF6' },
  { id: 'setThemeAccent', key: 'theme_accent_color', fallback: '#D4A34A' },
];

function setCheck(el, on) {
  el.classList.toggle('on', on);
  el.textContent = on ? '✓' : '';
  el.setAttribute('aria-checked', on ? 'true' : 'false');
}

// Wires a handler once per element and event type, however often the loader
// runs.
function wireOnce(el, type, handler) {
  if (!el) return;
  const types = wired.get(el) || new Set();
  if (types.has(type)) return;
  types.add(type);
  wired.set(el, types);
  el.addEventListener(type, handler);
}

function showSavedHint(text = 'Saved.') {
  const hint = $('setSavedHint');
  if (!hint) return;
  hint.textContent = text;
  hint.classList.remove('hide');
  clearTimeout(savedHintTimer);
  savedHintTimer = setTimeout(() => hint.classList.add('hide'), SAVED_HINT_MS);
}

// Sends a partial settings object to SaveSettings; "Saved." shows briefly on
// success, and "Save failed: " with the launcher's reason on failure.
export async function saveSetting(partial) {
  try {
    await backendRef.SaveSettings(partial);
    showSavedHint();
  } catch (err) {
    console.error('save settings failed', partial, err);
    showSavedHint(`Save failed: ${err && err.message ? err.message : String(err)}`);
  }
}

function change(key, value) {
  current = { ...current, [key]: value };
  return saveSetting({ [key]: value });
}

// Colour inputs want "#rrggbb"; a stored "#abc" or an unreadable text shows
// as the nearest thing they accept.
function colourInputValue(text, fallback) {
  const t = typeof text === 'string' && text.trim() !== '' ? text.trim() : fallback;
  const m = /^#?([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.exec(t);
  if (!m) return fallback.toLowerCase();
  const hex = m[1].length === 3 ? m[1].replace(/./g, (d) => d + d) : m[1];
  return `#${hex.toLowerCase()}`;
}

function fill(s) {
  const mode = $('setDisplayMode');
  if (mode) mode.value = 'dark';
  for (const c of COLOURS) {
    const el = $(c.id);
    if (el) el.value = colourInputValue(s[c.key], c.fallback);
  }
  for (const c of CHECKS) {
    const el = $(c.id);
    if (el) setCheck(el, c.on(s[c.key]));
  }
  for (const c of SELECTS) {
    const el = $(c.id);
    if (el) el.value = c.initial(s[c.key]);
  }
  const size = $('setFontSizeDisplay');
  if (size) size.textContent = String(isNumber(s.font_size) && s.font_size !== 0 ? s.font_size : 13);
  for (const c of SLIDERS) {
    const el = $(c.id);
    const value = isNumber(s[c.key]) ? s[c.key] : c.initial;
    if (el) el.value = String(value);
    const label = $(c.label);
    if (label) label.textContent = String(value);
  }
  for (const c of HEAPS) {
    const el = $(c.id);
    if (el) el.value = String(isNumber(s[c.key]) && s[c.key] > 0 ? s[c.key] : c.fallback);
  }
  const hotkey = $('setPerfHotkey');
  if (hotkey) {
    const hk = s.performance_hotkey;
    hotkey.value = typeof hk === 'string' && hk !== '' ? hk : 'F3';
  }
  const uuid = $('setInstallUUID');
  if (uuid) {
    uuid.value = s.install_uuid_configured ? 'Configured (kept private)' : '(not yet generated)';
  }
}

function wireControls() {
  for (const c of COLOURS) {
    const el = $(c.id);
    wireOnce(el, 'input', () => applyTheme({ ...current, [c.key]: el.value }));
    wireOnce(el, 'change', () => {
      applyTheme({ ...current, [c.key]: el.value });
      change(c.key, el.value);
    });
  }
  for (const c of CHECKS) {
    const el = $(c.id);
    // The page's generic check-box wiring may flip the box first; the state
    // kept here decides, so one click is always exactly one flip and one save.
    wireOnce(el, 'click', () => {
      const on = !c.on(current[c.key]);
      setCheck(el, on);
      if (c.body) document.body.classList.toggle(c.body, c.inverse ? !on : on);
      change(c.key, on);
    });
  }
  for (const c of SELECTS) {
    const el = $(c.id);
    wireOnce(el, 'change', () => {
      change(c.key, el.value);
      if (c.key === 'font') applyTheme(current);
    });
  }
  const step = (delta) => () => {
    const display = $('setFontSizeDisplay');
    const shown = parseInt(display.textContent, 10);
    const base = Number.isFinite(shown) ? shown : 13;
    const size = Math.min(FONT_MAX, Math.max(FONT_MIN, base + delta));
    display.textContent = String(size);
    current = { ...current, font_size: size };
    applyTheme(current);
    saveSetting({ font_size: size });
  };
  wireOnce($('setFontSizeMinus'), 'click', step(-1));
  wireOnce($('setFontSizePlus'), 'click', step(1));
  for (const c of SLIDERS) {
    const el = $(c.id);
    wireOnce(el, 'input', () => {
      const label = $(c.label);
      if (label) label.textContent = el.value;
    });
    wireOnce(el, 'change', () => {
      const value = parseInt(el.value, 10);
      if (!Number.isFinite(value)) return;
      const label = $(c.label);
      if (label) label.textContent = String(value);
      current = { ...current, [c.key]: value };
      applyTheme(current);
      saveSetting({ [c.key]: value });
    });
  }
  for (const c of HEAPS) {
    const el = $(c.id);
    wireOnce(el, 'change', () => {
      const value = parseInt(el.value, 10);
      if (!Number.isFinite(value)) return;
      change(c.key, value);
    });
  }
  const hotkey = $('setPerfHotkey');
  wireOnce(hotkey, 'change', () => change('performance_hotkey', hotkey.value));
  wireOnce($('setResetDefaults'), 'click', async () => {
    if (!window.confirm('Reset every setting on this page to defaults? Spotify + Sanctum tokens are not touched.')) {
      return;
    }
    await saveSetting({ ...settingsDefaults });
    await loadSettingsView(backendRef);
  });
}

// The "Hide ▾" label of a block heading folds the block down to its heading.
export function wireSettingsBlockToggles(root = document) {
  for (const toggle of root.querySelectorAll('.set-block .set-toggle')) {
    if (toggle.dataset.wired === '1') continue;
    toggle.dataset.wired = '1';
    toggle.addEventListener('click', () => {
      const block = toggle.closest('.set-block');
      const collapsed = block.classList.toggle('collapsed');
      toggle.textContent = collapsed ? 'Show ▸' : 'Hide ▾';
      toggle.setAttribute('aria-expanded', collapsed ? 'false' : 'true');
    });
  }
}

// The loader of the settings view; it may run again (after "Reset defaults",
// or on the next visit after sign-out) and then only refreshes the controls.
export async function loadSettingsView(backend) {
  backendRef = backend;
  wireSettingsBlockToggles();
  let settings;
  try {
    settings = await backend.LoadConfig();
  } catch (err) {
    console.error('load settings failed', err);
    return;
  }
  current = { ...(settings || {}) };
  applyTheme(current);
  fill(current);
  wireControls();
}

export default loadSettingsView;
