// The application module: boots the page in a fixed order and signs the
// user into the dashboard. The frame's parts live in js/frame/:
//   context.js          the backend (launcher or preview), the shell runtime, demo mode
//   panes.js            setPane, currentPane, onPaneChange
//   partials.js         the partials and views, prefetched and joined into the page
//   views.js            showView, the view loaders of the manifest, loadedViews and
//                       each view's life cycle
//   sidebar.js          the side bar's entries, drawn from the view manifest
//   titlebar.js         the window buttons and the update button
//   modal.js            the generic modal
//   authority.js        the current user and the permission gating
//   startup-update.js   the update check at start and its progress
//   launcher-status.js  the launcher status and the news badge
//   controls.js         generic controls, links and the developer-tools key
//   failure.js          the start-up failure screen
// The sign-in pane is js/login/. Views are listed in js/views/manifest.js;
// a view is its file views/{name}.html holding one section.view, its
// manifest entry and, when it has code, the folder js/views/{name}/ whose
// index.js is its loader.
//
// Modules of other features plug in through these exports:
//   js/login/login.js                  initLogin(backend, hooks), startSignIn(),
//                                      handleAuthRequired(), rearmAuthRequired(), signOut()
//   js/views/settings/settings-view.js loadSettingsView(backend), wireSettingsBlockToggles()
//   js/theme.js                        applyTheme(settings)
//   js/app-icon.js                     startAppIconClock(), refreshAppIcons()
//   js/views/home/home.js              default export (wires the purge buttons),
//                                      wirePlayButton(backend), startLoaderFlow(backend),
//                                      renderAndroidQR(url)
import * as events from './bindings/events.js';
import { callBackend } from './backend.js';
import { byId, setText } from './dom.js';
import { refreshAppIcons, startAppIconClock } from './app-icon.js';
import { applyTheme } from './theme.js';
import * as home from './views/home/home.js';
import * as login from './login/login.js';
import { initPairing } from './login/pairing.js';
import { wireSettingsBlockToggles } from './views/settings/settings-view.js';
import { applyTitlebarUpdate, titlebarBackgroundCheck, wireUpdateButton, wireWindowButtons } from './frame/titlebar.js';
import { drawSidebar, wireSidebar } from './frame/sidebar.js';
import { wireModal } from './frame/modal.js';
import { backend, demo, demoView, native, onShellEvent, runtime } from './frame/context.js';
import { currentPane, onPaneChange, setPane } from './frame/panes.js';
import { fetchViews, joinViews, loadPartials, prefetch } from './frame/partials.js';
import {
  loadedViews, markUnbuiltViews, mayLeaveOpenView, onViewsNeeded, showView, startView, viewLoaders,
} from './frame/views.js';
import { applyAuthority, gateElements, getCurrentUser, setCurrentUser } from './frame/authority.js';
import { applyUpdateProgress, checkLauncherUpdateAtStart } from './frame/startup-update.js';
import {
  applyLauncherStatus, fetchLauncherStatus, redrawLauncherStatus, refreshLauncherStatus, updateNewsBadge,
} from './frame/launcher-status.js';
import { wireDevtoolsKey, wireEscapeKey, wireGenericControls, wireLinks } from './frame/controls.js';
import { showStartupFailure } from './frame/failure.js';
import { VIEWS } from './views/manifest.js';

// From here on the boot reports its own failures.
window.morviBootStarted?.();
// The first pane appears in its final look, without easing into it (the
// first field's focus ring, the panes' slides); transitions are back once
// it is drawn.
document.body.classList.add('booting');
// Every partial and view is on its way before the first step runs, and so
// are the answers that only read: the settings, the launcher status and
// the update check (when that answers while the early partials load, the
// boot goes on to the sign-in pane without a frame of the updating pane).
prefetch();
const earlyConfig = callBackend(backend, 'LoadConfig');
earlyConfig.catch(() => {});
const earlyStatus = fetchLauncherStatus();
const earlyUpdateCheck = demo ? null : callBackend(backend, 'CheckForUpdate');
earlyUpdateCheck?.catch(() => {});

const STATUS_REFRESH_MS = 300 * 1000;
const FIRST_UPDATE_CHECK_MS = 5 * 1000;

const DEMO_PERMISSIONS = [
  'game.cachemanager', 'game.cache-deploy', 'game.devtools', 'game.drops.manage',
  'game.shop.manage-stock', 'view-admin', 'game.admin-panel',
];

let loginModule = null;

export {
  VIEWS, viewLoaders, loadedViews, showView, setPane, applyAuthority, getCurrentUser,
  setCurrentUser, loadPartials, applyLauncherStatus, applyTitlebarUpdate,
};

// The backend the page runs on: the launcher's, or the preview's.
export function activeBackend() {
  return backend;
}

export function isNative() {
  return native;
}

export async function enterDashboard(user) {
  ensureViews();
  loginModule?.rearmAuthRequired?.();
  if (user) {
    setText('homeUsername', user.name ?? '');
    setText('accUsername', user.name ?? '');
    const email = byId('accEmail');
    if (email) {
      if ('value' in email) email.value = user.email ?? '';
      else email.textContent = user.email ?? '';
    }
  }
  applyAuthority(user);
  setPane('dashboard');
  // The support badge and its ticket refresh run from the dashboard's start.
  startView('support');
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
    await home.startLoaderFlow(backend);
  } catch (err) {
    console.error('[flow] could not start loader flow', err);
  }
}

// The controls of what is in the page; each is wired once, so that this
// runs again when the views join.
function wireControls() {
  wireGenericControls();
  wireSettingsBlockToggles();
  home.wirePlayButton(backend);
  for (const id of ['supportBundleBtn', 'logBundle']) {
    const button = byId(id);
    if (!button || button.dataset.wired === 'true') continue;
    button.dataset.wired = 'true';
    button.addEventListener('click', () => showView('support'));
  }
  wireLinks();
}

// The dashboard's views join the page when it first needs them (entering
// the dashboard, opening a view), not before the first pane: the sign-in
// pane is drawn without them. The boot has fetched them by then; what it
// wired, showed or gated of the page is wired, shown and gated in them too.
function ensureViews() {
  if (!joinViews()) return;
  gateElements(document.querySelector('main.main'));
  markUnbuiltViews();
  home.default();
  wireControls();
  redrawLauncherStatus();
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
  loginModule.focusFirstField();
}

async function boot() {
  startAppIconClock();
  wireDevtoolsKey();
  wireEscapeKey();
  await loadPartials('early', refreshAppIcons);
  wireWindowButtons(native ? backend : null, runtime);
  onShellEvent(events.UpdateProgress, applyUpdateProgress);

  if (demo) setPane('login');
  else await checkLauncherUpdateAtStart(earlyUpdateCheck);
  if (currentPane() === 'updating') return;

  await loadPartials('late', refreshAppIcons);
  drawSidebar();
  await fetchViews();

  try {
    applyTheme(await earlyConfig);
  } catch (err) {
    // The default look stays.
  }

  await home.default();

  if (demo) {
    const bar = byId('devbar');
    if (bar) {
      bar.classList.remove('hide');
      bar.querySelectorAll('[data-demo-pane]').forEach((btn) => {
        btn.addEventListener('click', () => setPane(btn.getAttribute('data-demo-pane')));
      });
    }
  }

  loginModule = login;
  loginModule.initLogin(backend, {
    enterDashboard,
    setPane,
    applyAuthority,
    getCurrentUser,
    setCurrentUser,
    loadedViews,
    native,
  });
  onShellEvent(events.AuthRequired, () => loginModule.handleAuthRequired());
  loginModule.setBrowserPairing(initPairing(backend, { enterDashboard: loginModule.completeSignIn }));

  wireSidebar({
    showView,
    logOut: async () => {
      if (await mayLeaveOpenView()) await signOut();
    },
  });

  wireControls();
  wireModal();
  wireUpdateButton(backend);
  onViewsNeeded(ensureViews);
  onPaneChange((pane) => {
    if (pane === 'dashboard') ensureViews();
  });

  onShellEvent(events.DeepLinkReady, async () => {
    try {
      const res = await callBackend(backend, 'ConsumeDeepLink');
      if (res && res.success) await enterDashboard(res.user);
    } catch (err) {
      // No link to take.
    }
  });

  if (demo && demoView && VIEWS.includes(demoView)) {
    const { previewUser } = await import('./preview-backend.js');
    applyAuthority({ ...previewUser(), permissions: [...DEMO_PERMISSIONS] });
    setPane('dashboard');
    showView(demoView);
  }

  await refreshLauncherStatus(earlyStatus);
  updateNewsBadge();
  setInterval(() => {
    if (currentPane() !== 'dashboard') return;
    refreshLauncherStatus().then(() => titlebarBackgroundCheck(backend, native));
  }, STATUS_REFRESH_MS);
  setTimeout(() => titlebarBackgroundCheck(backend, native), FIRST_UPDATE_CHECK_MS);

  if (currentPane() === 'login') await loginModule.startSignIn(earlyConfig);
}

// Tells the launcher that the first pane is on screen: the boot has shown
// it and one animation frame has been drawn since.
function markFirstPane() {
  requestAnimationFrame(() => {
    setTimeout(() => {
      document.body.classList.remove('booting');
      window.dispatchEvent(new Event('morvi:first-pane'));
    }, 0);
  });
}

export const booted = boot()
  .catch((err) => showStartupFailure(backend, err))
  .finally(markFirstPane);
