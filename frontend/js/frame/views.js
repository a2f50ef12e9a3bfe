// Opening dashboard views: the side bar's active entry, the view's loader
// (from the view manifest) and the remembered last tab.
import { callBackend } from '../backend.js';
import { el } from '../dom.js';
import { NOT_IN_THIS_VERSION, VIEW_MANIFEST, viewEntry } from '../views/manifest.js';
import { backend } from './context.js';

// The names of the views whose loader has run.
export const loadedViews = new Set();

// View name to loader, from the manifest; each loader imports the view's
// module and runs its default export with the backend.
export const viewLoaders = {};
for (const view of VIEW_MANIFEST) {
  if (!view.load) continue;
  viewLoaders[view.name] = async () => {
    const mod = await view.load();
    if (typeof mod.default !== 'function') throw new Error(`the ${view.name} view has no loader`);
    return mod.default(backend);
  };
}

// Every view that is not in this version says so under its heading.
export function markUnbuiltViews(root = document) {
  for (const view of VIEW_MANIFEST) {
    if (view.built) continue;
    const section = root.querySelector(`section.view[data-view="${CSS.escape(view.name)}"]`);
    if (!section || section.querySelector('.view-unbuilt')) continue;
    const line = el('p', { className: 'view-unbuilt', text: NOT_IN_THIS_VERSION });
    const head = section.querySelector('.page-head');
    if (head) head.after(line);
    else section.append(line);
  }
}

export function showView(name) {
  const section = document.querySelector(`section.view[data-view="${CSS.escape(name)}"]`);
  if (!section) return;
  document.querySelectorAll('.sidebar .item, .nav .item, section.view').forEach((item) => {
    item.classList.remove('active');
  });
  document.querySelectorAll(`.sidebar .item[data-view="${CSS.escape(name)}"]`).forEach((item) => {
    item.classList.add('active');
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
  const reload = viewEntry(name)?.reload === true;
  if (loader && (reload || !loadedViews.has(name))) {
    loadedViews.add(name);
    Promise.resolve()
      .then(() => loader())
      .catch((err) => console.error(`[view] ${name} failed to load`, err));
  }
  callBackend(backend, 'SetLastTab', name).catch(() => {});
}
