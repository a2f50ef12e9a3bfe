// Page-wide controls: collapsible card parts, check boxes, external links and
// the developer-tools key.
import { callBackend } from '../backend.js';
import { byId } from '../dom.js';
import { backend } from './context.js';

// The Android download address is a build setting of the launcher; the page
// learns it from the launcher status, and the link does nothing until then.
let androidUrl = '';

export function setAndroidUrl(url) {
  androidUrl = typeof url === 'string' ? url : '';
  const link = byId('androidBtn');
  if (!link) return;
  if (androidUrl) {
    link.href = androidUrl;
    link.removeAttribute('aria-disabled');
  } else {
    link.removeAttribute('href');
    link.setAttribute('aria-disabled', 'true');
  }
}

const wiredChecks = new WeakSet();

export function wireGenericControls() {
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
    // Reached with Tab; Space toggles it as it would a native check box.
    if (!box.hasAttribute('tabindex')) box.tabIndex = 0;
    box.addEventListener('keydown', (e) => {
      if (e.key !== ' ' || e.repeat) return;
      e.preventDefault();
      box.click();
    });
  });
}

// Escape closes the open dialog, as its backdrop or close button would.
export function wireEscapeKey() {
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented) return;
    const open = [...document.querySelectorAll('.overlay.open')];
    const top = open[open.length - 1];
    if (!top) return;
    e.preventDefault();
    top.click();
  });
}

function openLink(target) {
  const method = /^https?:/i.test(target) ? 'OpenExternal' : 'OpenWithHandoff';
  callBackend(backend, method, target).catch(() => {});
}

export function wireLinks() {
  const android = byId('androidBtn');
  if (android && android.dataset.wired !== 'true') {
    android.dataset.wired = 'true';
    android.addEventListener('click', (e) => {
      e.preventDefault();
      if (androidUrl) callBackend(backend, 'OpenExternal', androidUrl).catch(() => {});
    });
  }
  document.querySelectorAll('[data-href]').forEach((link) => {
    if (link.dataset.hrefWired === 'true') return;
    link.dataset.hrefWired = 'true';
    link.addEventListener('click', (e) => {
      e.preventDefault();
      openLink(link.getAttribute('data-href') || '');
    });
  });
}

// Ctrl+Shift+I opens the inspector.
export function wireDevtoolsKey() {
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
