// The application module: finds the backend, boots the page in a fixed
// order, joins the partials and the dashboard views into the page, switches
// panes and views, and gates every element that needs a permission or role.
//
// Modules of other features plug in through these exports:
//   js/login.js          initLogin(backend, hooks), startSignIn(), handleAuthRequired(),
//                        rearmAuthRequired(), signOut()
//   js/settings-view.js  loadSettingsView(backend), wireSettingsBlockToggles()
//   js/theme.js          applyTheme(settings)
//   js/app-icon.js       startAppIconClock(), refreshAppIcons()
//   js/home.js           default export (wires the purge buttons),
//                        startLoaderFlow(backend), renderAndroidQR(url)
//   js/{view}.js         default export(backend): the loader of that view
//   js/sprite-group.js   init(backend)
// A view is its file views/{name}.html holding one section.view, plus an
// entry in VIEWS and, when it has code, in viewLoaders.
import * as events from './bindings/events.js';
import { callBackend, getNativeBackend, getRuntime, hasMethod } from './backend.js';
import { createPreviewBackend, previewUser } from './preview-backend.js';
import {
  applyTitlebarUpdate,
  titlebarBackgroundCheck,
  wireUpdateButton,
  wireWindowButtons,
} from './titlebar.js';
import { setNewsBadge, wireSidebar } from './sidebar.js';
import { wireModal } from './modal.js';

const SITE_HOST = 'morvi.gg';
const ANDROID_URL = 'https://morvi.gg/download/android';
const STATUS_REFRESH_MS = 300 * 1000;
const FIRST_UPDATE_CHECK_MS = 5 * 1000;

export const VIEWS = [
  'home', 'news', 'account', 'support', 'music', 'admin', 'client-logs', 'server', 'cache',
  'sprite-group', 'model', 'item', 'stores', 'npc', 'npc-placement', 'npc-drops', 'object',
  'anim', 'texture', 'interface', 'map', 'settings',
];

const PARTIALS = {
  early: [
    ['titlebarSlot', 'views/_titlebar.html'],
    ['updatingSlot', 'views/_updating.html'],
  ],
  late: [
    ['sidebarSlot', 'views/_sidebar.html'],
    ['loginSlot', 'views/_login.html'],
    ['modalSlot', 'views/_modal.html'],
    ['twofaModalSlot', 'views/_twofa_modal.html'],
  ],
};

const DEMO_PERMISSIONS = [
  'game.cachemanager', 'game.cache-deploy', 'game.devtools', 'game.drops.manage',
  'game.shop.manage-stock', 'view-admin', 'game.admin-panel',
];

const RELOAD_EVERY_VISIT = new Set(['account', 'support']);

const nativeBackend = getNativeBackend();
const native = nativeBackend !== null;
const backend = nativeBackend || createPreviewBackend();
const runtime = getRuntime();
const query = new URLSearchParams(window.location.search);
const demo = query.get('demo') === '1';

let currentUser = null;
let loginModule = null;
let lastMotd = null;
let lastMaintenance = false;

export const loadedViews = new Set();

// The backend the page runs on: the launcher's, or the preview's.
export function activeBackend() {
  return backend;
}

export function isNative() {
  return native;
}

export function getCurrentUser() {
  return currentUser;
}

// Sets the current user without re-gating the page (sign-out).
export function setCurrentUser(user) {
  currentUser = user || null;
  window.morviAuthorityUserId = currentUser && currentUser.id != null ? currentUser.id : null;
}

const $ = (id) => document.getElementById(id);

function setText(id, text) {
  const el = $(id);
  if (el) el.textContent = text;
}

async function importModule(name) {
  return import(`./${name}.js`);
}

function runModuleLoader(name) {
  return async () => {
    const mod = await importModule(name);
    if (typeof mod.default !== 'function') throw new Error(`js/${name}.js has no loader`);
    return mod.default(backend);
  };
}

// Views whose code lives in this module get their loaders when they land.
async function loadAccountView() {}
async function loadNewsView() {}
async function loadClientLogsView() {}
async function loadAdminView() {}
async function loadServerView() {}

export const viewLoaders = {
  news: loadNewsView,
  settings: async () => {
    const mod = await importModule('settings-view');
    return (mod.loadSettingsView || mod.default)(backend);
  },
  account: loadAccountView,
  'client-logs': loadClientLogsView,
  admin: loadAdminView,
  server: loadServerView,
  'sprite-group': async () => {
    const mod = await importModule('sprite-group');
    return mod.init(getNativeBackend());
  },
  model: async () => {
    try {
      await runModuleLoader('model')();
    } catch (err) {
      const list = $('modelList');
      if (list) {
        const line = document.createElement('div');
        line.className = 'load-error';
        line.textContent = `Failed to load model editor: ${err && err.message ? err.message : err}`;
        list.replaceChildren(line);
      }
      throw err;
    }
  },
};
for (const name of ['support', 'music', 'item', 'stores', 'npc', 'npc-placement', 'npc-drops',
  'object', 'anim', 'texture', 'interface', 'map', 'cache']) {
  viewLoaders[name] = runModuleLoader(name);
}

// Panes

export function setPane(name) {
  document.body.dataset.pane = name;
  if (name === 'dashboard') {
    const main = document.querySelector('main.main');
    if (main) main.scrollTop = 0;
  }
}

function currentPane() {
  return document.body.dataset.pane;
}

// Partials and views

async function fetchText(url) {
  const res = await fetch(url, { cache: 'no-cache' });
  if (!res.ok) throw new Error(`fetch ${url}: ${res.status}`);
  return res.text();
}

function replaceSlot(slotId, html) {
  const slot = $(slotId);
  if (!slot) return;
  const tpl = document.createElement('template');
  // eslint-disable-next-line no-unsanitized/property -- the bundle's own partial, never outside text
  tpl.innerHTML = html;
  slot.replaceWith(tpl.content);
}

async function refreshIcons() {
  try {
    const icons = await importModule('app-icon');
    icons.refreshAppIcons?.();
  } catch (err) {
    // Without the icon module the images keep their default icon.
  }
}

export async function loadPartials(group) {
  const list = PARTIALS[group] || [];
  const texts = await Promise.all(list.map(([, url]) => fetchText(url)));
  list.forEach(([slot], i) => replaceSlot(slot, texts[i]));
  await refreshIcons();
}

async function loadViews() {
  const main = document.querySelector('main.main');
  if (!main) throw new Error('dashboard root is missing');
  const texts = await Promise.all(VIEWS.map((name) => fetchText(`views/${name}.html`)));
  const tpl = document.createElement('template');
  // eslint-disable-next-line no-unsanitized/property -- the bundle's own views, never outside text
  tpl.innerHTML = texts.join('\n');
  main.replaceChildren(tpl.content);
}

// Navigation

export function showView(name) {
  const section = document.querySelector(`section.view[data-view="${CSS.escape(name)}"]`);
  if (!section) return;
  document.querySelectorAll('.sidebar .item, .nav .item, section.view').forEach((el) => {
    el.classList.remove('active');
  });
  document.querySelectorAll(`.sidebar .item[data-view="${CSS.escape(name)}"]`).forEach((el) => {
    el.classList.add('active');
  });
  document.querySelectorAll('.nav-folder').forEach((folder) => {
    const holds = !!folder.querySelector(`.nav-nested [data-view="${CSS.escape(name)}"]`);
    const toggle = folder.querySelector('.nav-folder-toggle');
    if (toggle) toggle.classList.toggle('active', holds);
    if (holds) {
      folder.classList.add('open');
      if (toggle) toggle.setAttribute('aria-expanded', 'true');
    }
  });
  section.classList.add('active');
  const main = document.querySelector('main.main');
  if (main) main.scrollTop = 0;

  const loader = viewLoaders[name];
  if (loader && (RELOAD_EVERY_VISIT.has(name) || !loadedViews.has(name))) {
    loadedViews.add(name);
    Promise.resolve()
      .then(() => loader())
      .catch((err) => console.error(`[view] ${name} failed to load`, err));
  }
  callBackend(backend, 'SetLastTab', name).catch(() => {});
}

// Authority

function hasPermission(user, name) {
  return !!user && Array.isArray(user.permissions) && user.permissions.includes(name);
}

function hasRole(user, name) {
  return !!user && Array.isArray(user.roles) && user.roles.includes(name);
}

window.morviUserHasPermission = (name) => hasPermission(currentUser, name);
window.morviUserHasRole = (name) => hasRole(currentUser, name);
window.morviAuthorityUserId = null;

export function applyAuthority(user) {
  setCurrentUser(user);
  window.dispatchEvent(
    new CustomEvent('morvi:authority-change', { detail: { userId: window.morviAuthorityUserId } }),
  );
  document.querySelectorAll('[data-requires-permission]').forEach((el) => {
    const needed = (el.getAttribute('data-requires-permission') || '')
      .split(',')
      .map((s) => s.trim())
      .filter(Boolean);
    const role = el.getAttribute('data-requires-role');
    const visible =
      (needed.length === 0 || needed.some((p) => hasPermission(currentUser, p))) &&
      (!role || hasRole(currentUser, role));
    el.classList.toggle('hide', !visible);
  });
}

export async function enterDashboard(user) {
  loginModule?.rearmAuthRequired?.();
  if (user) {
    setText('homeUsername', user.name ?? '');
    setText('accUsername', user.name ?? '');
    const email = $('accEmail');
    if (email) {
      if ('value' in email) email.value = user.email ?? '';
      else email.textContent = user.email ?? '';
    }
  }
  applyAuthority(user);
  setPane('dashboard');
  try {
    await callBackend(backend, 'ShowPrivacyNoticeIfNeeded');
  } catch (err) {
    // Shown next time.
  }
  callBackend(backend, 'ObserveDevice').catch(() => {});
  try {
    const tab = await callBackend(backend, 'LastTab');
    if (typeof tab === 'string' && tab !== '' && tab !== 'home') showView(tab);
  } catch (err) {
    // Stay on the home view.
  }
  try {
    const home = await importModule('home');
    await home.startLoaderFlow(backend);
  } catch (err) {
    console.error('[flow] could not start loader flow', err);
  }
}

// Start-up update check and launcher status

async function checkLauncherUpdateAtStart() {
  setText('updatingTitle', 'Checking for updates…');
  setText('updatingDetail', `Contacting ${SITE_HOST}`);
  let status;
  try {
    status = await callBackend(backend, 'CheckForUpdate');
  } catch (err) {
    console.warn('[update] check failed — continuing with current version', err);
    setPane('login');
    return;
  }
  if (status && status.maintenance === true) {
    setText('updatingTitle', 'Server maintenance');
    setText('updatingDetail', status.maintenance_message || 'Try again shortly.');
    return;
  }
  if (status && status.needs_update === true) {
    setText('updatingTitle', 'Updating launcher…');
    setText('updatingDetail', `v${status.current_version} → v${status.server_version}`);
    try {
      await callBackend(backend, 'PerformSelfUpdate');
    } catch (err) {
      console.error('[update] self-update failed', err);
      setText('updatingTitle', 'Update failed');
      setText('updatingDetail', 'Continuing with current version…');
      await new Promise((resolve) => setTimeout(resolve, 1500));
    }
  }
  setPane('login');
}

function applyUpdateProgress(payload) {
  if (!payload || typeof payload !== 'object') return;
  if (typeof payload.title === 'string' && payload.title !== '') setText('updatingTitle', payload.title);
  if (typeof payload.detail === 'string' && payload.detail !== '') {
    setText('updatingDetail', payload.detail);
  }
  if (typeof payload.pct === 'number' && Number.isFinite(payload.pct)) {
    const fill = $('updatingBarFill');
    if (fill) fill.style.width = `${Math.min(100, Math.max(0, payload.pct))}%`;
    setText('updatingPct', `${Math.round(payload.pct)}%`);
  }
}

function setVersionLabels(version) {
  for (const id of ['sidebarVer', 'loginFootVer', 'titlebarVer']) setText(id, `v${version}`);
}

function toast(title, message) {
  callBackend(backend, 'ShowToast', title, message).catch(() => {});
}

export function applyLauncherStatus(status) {
  if (!status) return;
  if (status.version) setVersionLabels(status.version);
  if (status.motd) {
    if (lastMotd !== null && lastMotd !== status.motd) toast('Morvi update', status.motd);
    lastMotd = status.motd;
    setText('homeMotd', status.motd);
    setText('motdBody', status.motd);
    setText('motdDate', new Date().toISOString().slice(0, 10));
  }
  if (status.maintenance === true && !lastMaintenance) {
    toast('Morvi is entering maintenance', status.maintenance_text || 'The server is going down shortly.');
  }
  lastMaintenance = status.maintenance === true;
  const meta = $('playMeta');
  if (status.client_version && meta) {
    let text = `Client v${status.client_version}`;
    if (status.client_size) text += ` · ${(status.client_size / 1048576).toFixed(1)} MB`;
    meta.textContent = `${text} · ready`;
  }
  if (status.android_url) {
    const link = $('androidBtn');
    if (link) link.href = status.android_url;
    importModule('home')
      .then((home) => home.renderAndroidQR?.(status.android_url))
      .catch((err) => console.error('[qr] could not load the home module', err));
  }
  if (status.maintenance === true) {
    setText('updatingTitle', 'Server maintenance');
    setText('updatingDetail', status.maintenance_text || 'Try again shortly.');
    setPane('updating');
  }
}

async function refreshLauncherStatus() {
  if (!hasMethod(backend, 'GetLauncherStatus')) {
    // Builds without the status service still show their own version.
    try {
      const version = await callBackend(backend, 'Version');
      if (version) setVersionLabels(version);
    } catch (err) {
      // Keep the placeholders.
    }
    return;
  }
  try {
    applyLauncherStatus(await callBackend(backend, 'GetLauncherStatus'));
  } catch (err) {
    // The next refresh tries again.
  }
}

async function updateNewsBadge() {
  if (!$('newsBadge')) return;
  try {
    const news = await callBackend(backend, 'GetNews');
    setNewsBadge(Array.isArray(news) ? news.length : 0);
  } catch (err) {
    setNewsBadge(0);
  }
}

// Generic controls

const wiredChecks = new WeakSet();

function wireGenericControls() {
  document.querySelectorAll('.toggle[data-collapse]').forEach((toggle) => {
    if (toggle.dataset.wired === 'true') return;
    toggle.dataset.wired = 'true';
    toggle.addEventListener('click', (e) => {
      e.preventDefault();
      const card = toggle.closest('.card') || toggle.parentElement;
      const target = card && card.querySelector(`.collapse-${toggle.getAttribute('data-collapse')}`);
      if (!target) return;
      const hidden = target.classList.toggle('hide');
      toggle.textContent = hidden ? 'Show ▸' : 'Hide ▾';
    });
  });
  document.querySelectorAll('.check').forEach((box) => {
    if (wiredChecks.has(box)) return;
    wiredChecks.add(box);
    box.addEventListener('click', () => {
      const on = box.classList.toggle('on');
      box.textContent = on ? '✓' : '';
    });
  });
}

function wirePlayButton() {
  const btn = $('playBtn');
  if (!btn || btn.dataset.wired === 'true') return;
  btn.dataset.wired = 'true';
  const label = btn.querySelector('.play-label') || btn;
  let running = false;
  const setRunning = () => {
    running = true;
    btn.disabled = false;
    btn.classList.add('playing');
    label.textContent = 'Stop';
    setText('playMeta', 'Game running · click Stop to quit');
  };
  const setStopped = () => {
    running = false;
    btn.disabled = false;
    btn.classList.remove('playing');
    label.textContent = 'Play';
    setText('playMeta', 'Ready · click to launch');
  };
  btn.addEventListener('click', async () => {
    if (btn.disabled) return;
    btn.disabled = true;
    if (running) {
      label.textContent = 'Stopping…';
      try {
        await callBackend(backend, 'StopGame');
      } catch (err) {
        console.error('stop failed', err);
      }
      return;
    }
    label.textContent = 'Launching…';
    try {
      await callBackend(backend, 'PlayGame');
    } catch (err) {
      console.error('play failed', err);
      setText('playMeta', (err && err.message) || 'Could not launch — check log');
      btn.disabled = false;
      label.textContent = 'Play';
    }
  });
  if (native && runtime) {
    runtime.EventsOn?.(events.GameStarted, setRunning);
    runtime.EventsOn?.(events.GameStopped, setStopped);
  }
  if (hasMethod(backend, 'IsGameRunning')) {
    callBackend(backend, 'IsGameRunning')
      .then((yes) => {
        if (yes === true) setRunning();
      })
      .catch(() => {});
  }
}

function openLink(target) {
  const method = /^https?:/i.test(target) ? 'OpenExternal' : 'OpenWithHandoff';
  callBackend(backend, method, target).catch(() => {});
}

function wireLinks() {
  const android = $('androidBtn');
  if (android && android.dataset.wired !== 'true') {
    android.dataset.wired = 'true';
    android.addEventListener('click', (e) => {
      e.preventDefault();
      callBackend(backend, 'OpenExternal', ANDROID_URL).catch(() => {});
    });
  }
  document.querySelectorAll('[data-href]').forEach((el) => {
    if (el.dataset.hrefWired === 'true') return;
    el.dataset.hrefWired = 'true';
    el.addEventListener('click', (e) => {
      e.preventDefault();
      openLink(el.getAttribute('data-href') || '');
    });
  });
}

function wireDevtoolsKey() {
  window.addEventListener(
    'keydown',
    (e) => {
      if (e.code !== 'KeyI' || !e.ctrlKey || !e.shiftKey || e.altKey || e.metaKey) return;
      e.preventDefault();
      e.stopPropagation();
      if (e.repeat) return;
      callBackend(backend, 'OpenDeveloperTools').catch(() => {
        console.error('[devtools] unable to open inspector');
      });
    },
    true,
  );
}

async function signOut() {
  if (loginModule && typeof loginModule.signOut === 'function') {
    await loginModule.signOut();
    return;
  }
  await callBackend(backend, 'Logout').catch(() => {});
  setCurrentUser(null);
  loadedViews.clear();
  setPane('login');
}

// Start-up failure

function showStartupFailure(err) {
  document.body.dataset.pane = 'updating';
  if (!$('updatingTitle')) {
    const card = document.createElement('section');
    card.id = 'paneUpdating';
    card.className = 'pane pane-updating';
    card.innerHTML =
      '<div class="updating-card"><h1 id="updatingTitle" class="updating-title"></h1>' +
      '<p id="updatingDetail" class="updating-detail"></p><div class="updating-progress">' +
      '<div class="updating-bar"><div id="updatingBarFill" class="updating-bar-fill"></div></div>' +
      '<span id="updatingPct" class="updating-pct"></span></div>' +
      '<p id="updatingFootDetail" class="updating-foot"></p></div>';
    const slot = $('updatingSlot');
    if (slot) slot.replaceWith(card);
    else document.body.prepend(card);
  }
  setText('updatingTitle', 'Launcher startup failed');
  setText(
    'updatingDetail',
    `Close the launcher and download the current release again from ${SITE_HOST}.`,
  );
  setText('updatingPct', 'Repair required');
  const fill = $('updatingBarFill');
  if (fill) fill.style.width = '0%';
  setText(
    'updatingFootDetail',
    'The launcher could not finish starting. Reinstalling the current release is safe.',
  );
  const message = (err && err.message) || (err != null ? String(err) : '') || 'unknown startup error';
  callBackend(backend, 'LogFrontendError', message).catch(() => {
    console.error('[bootstrap] could not persist frontend error');
  });
  console.error('[bootstrap] launcher startup failed', err);
}

// Boot

async function boot() {
  try {
    const icons = await importModule('app-icon');
    icons.startAppIconClock?.();
  } catch (err) {
    // The page keeps its default icons.
  }
  wireDevtoolsKey();
  await loadPartials('early');
  wireWindowButtons(native ? backend : null, runtime);
  if (native && runtime) runtime.EventsOn?.(events.UpdateProgress, applyUpdateProgress);

  if (demo) setPane('login');
  else await checkLauncherUpdateAtStart();
  if (currentPane() === 'updating') return;

  await loadPartials('late');
  await loadViews();

  try {
    const cfg = await callBackend(backend, 'LoadConfig');
    const theme = await importModule('theme');
    theme.applyTheme(cfg);
  } catch (err) {
    // The default look stays.
  }

  try {
    const home = await importModule('home');
    await home.default?.();
  } catch (err) {
    console.error('[home] could not start the home view', err);
  }

  if (demo) {
    const bar = $('devbar');
    if (bar) {
      bar.classList.remove('hide');
      bar.querySelectorAll('[data-demo-pane]').forEach((btn) => {
        btn.addEventListener('click', () => setPane(btn.getAttribute('data-demo-pane')));
      });
    }
  }

  loginModule = await importModule('login');
  loginModule.initLogin(backend, {
    enterDashboard,
    setPane,
    applyAuthority,
    getCurrentUser,
    setCurrentUser,
    loadedViews,
    native,
  });
  if (native && runtime) {
    runtime.EventsOn?.(events.AuthRequired, () => loginModule.handleAuthRequired());
  }

  wireSidebar({ showView, logOut: signOut });

  wireGenericControls();
  try {
    const settings = await importModule('settings-view');
    settings.wireSettingsBlockToggles?.();
  } catch (err) {
    console.error('[settings] could not wire the settings blocks', err);
  }
  wireModal();
  wirePlayButton();

  for (const id of ['supportBundleBtn', 'logBundle']) {
    $(id)?.addEventListener('click', () => showView('support'));
  }
  wireLinks();
  wireUpdateButton(backend);

  if (native && runtime) {
    runtime.EventsOn?.(events.DeepLinkReady, async () => {
      try {
        const res = await callBackend(backend, 'ConsumeDeepLink');
        if (res && res.success) await enterDashboard(res.user);
      } catch (err) {
        // No link to take.
      }
    });
  }

  const demoView = query.get('view');
  if (demo && demoView && VIEWS.includes(demoView)) {
    applyAuthority({ ...previewUser(), permissions: [...DEMO_PERMISSIONS] });
    setPane('dashboard');
    showView(demoView);
  }

  await refreshLauncherStatus();
  updateNewsBadge();
  setInterval(() => {
    if (currentPane() !== 'dashboard') return;
    refreshLauncherStatus().then(() => titlebarBackgroundCheck(backend, native));
  }, STATUS_REFRESH_MS);
  setTimeout(() => titlebarBackgroundCheck(backend, native), FIRST_UPDATE_CHECK_MS);

  if (currentPane() === 'login') await loginModule.startSignIn();
}

export const booted = boot().catch(showStartupFailure);

export { applyTitlebarUpdate };
