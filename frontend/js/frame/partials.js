// The HTML partials and the dashboard views, fetched from the bundle and
// joined into the page. Every fetch starts at once when the page loads
// (prefetch), so the boot steps that need a file only wait for its answer;
// a file that cannot be fetched still fails the step that needs it. The
// views are fetched by the boot and joined later, when first needed.
import { byId, fragmentFromBundle } from '../dom.js';
import { VIEWS } from '../views/manifest.js';

export const PARTIALS = {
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

async function fetchText(url) {
  const res = await fetch(url, { cache: 'no-cache' });
  if (!res.ok) throw new Error(`fetch ${url}: ${res.status}`);
  return res.text();
}

const pending = new Map();

// The text of a bundle file, fetched once (the first call starts it).
function bundleText(url) {
  let p = pending.get(url);
  if (!p) {
    p = fetchText(url);
    // The step that needs the file reports its failure.
    p.catch(() => {});
    pending.set(url, p);
  }
  return p;
}

// Starts fetching every partial and view.
export function prefetch() {
  for (const group of Object.values(PARTIALS)) for (const [, url] of group) bundleText(url);
  for (const name of VIEWS) bundleText(`views/${name}.html`);
}

// The partial's icons get the season's picture while the partial is still
// out of the page, so that the picture the markup names is never fetched
// and decoded only to be replaced.
function replaceSlot(slotId, html, refreshIcons) {
  const slot = byId(slotId);
  if (!slot) return;
  const partial = fragmentFromBundle(html);
  refreshIcons(partial);
  slot.replaceWith(partial);
}

// Puts the partials of a group in place of their slots, then runs
// `refreshIcons` (which gives every application icon the season's picture;
// given a fragment, only the icons inside it).
export async function loadPartials(group, refreshIcons = () => {}) {
  const list = PARTIALS[group] || [];
  const texts = await Promise.all(list.map(([, url]) => bundleText(url)));
  list.forEach(([slot], i) => replaceSlot(slot, texts[i], refreshIcons));
  refreshIcons();
}

// The views' markup, fetched and not yet in the page.
let viewsHtml = null;

// Fetches every view's file; a file that cannot be fetched fails the step.
export async function fetchViews() {
  const texts = await Promise.all(VIEWS.map((name) => bundleText(`views/${name}.html`)));
  viewsHtml = texts.join('\n');
}

// Joins the views fetchViews fetched, in manifest order, as the content of
// main.main. Answers whether it joined them: false before they are
// fetched, and after they joined once.
export function joinViews() {
  if (viewsHtml === null) return false;
  const main = document.querySelector('main.main');
  if (!main) throw new Error('dashboard root is missing');
  main.prepend(fragmentFromBundle(viewsHtml));
  viewsHtml = null;
  return true;
}
