// The dashboard's side bar: view entries, folders, collapse and "Log out".
// The entries are drawn from the view table (js/views/manifest.js).
import { byId, el, svg } from '../dom.js';
import { SIDEBAR_FOLDERS, SIDEBAR_GROUPS, VIEW_MANIFEST } from '../views/manifest.js';

function icon(shapes) {
  const drawing = svg('svg', { viewBox: '0 0 24 24', 'aria-hidden': 'true' },
    ...shapes.map((s) => (typeof s === 'string' ? svg('path', { d: s }) : svg(s[0], s[1]))));
  return el('span', { className: 'ico' }, drawing);
}

// Any one of these shows the element; none: every user.
function gate(node, permissions) {
  if (permissions.length > 0) node.setAttribute('data-requires-permission', permissions.join(','));
}

function entry(view, active) {
  const ico = icon(view.icon);
  if (view.badge) ico.append(el('span', { className: 'badge hide', text: '0', attrs: { id: view.badge } }));
  const classes = ['item'];
  if (active) classes.push('active');
  // An entry with a requirement starts hidden, until the sign-in gates it.
  if (view.permissions.length > 0) classes.push('hide');
  const button = el('button', {
    className: classes.join(' '),
    attrs: { type: 'button', 'data-view': view.name, 'data-tip': view.label },
  }, ico, el('span', { className: 'label', text: view.label }));
  gate(button, view.permissions);
  return button;
}

function union(views) {
  return [...new Set(views.flatMap((v) => v.permissions))];
}

function folder(id, views) {
  const spec = SIDEBAR_FOLDERS[id];
  const toggle = el('button', {
    className: 'item nav-folder-toggle',
    attrs: { type: 'button', 'aria-expanded': 'true', 'data-tip': spec.title },
  }, icon(spec.icon), el('span', { className: 'label', text: spec.label }),
  svg('svg', { class: 'chevron', viewBox: '0 0 24 24', 'aria-hidden': 'true' }, svg('path', { d: 'm6 9 6 6 6-6' })));
  const node = el('div', { className: 'nav-folder open hide', dataset: { gateGroup: id } },
    toggle, el('div', { className: 'nav-nested' }, ...views.map((v) => entry(v, false))));
  gate(node, union(views));
  return node;
}

// The entries of one group in table order, a folder where its first entry is.
function groupEntries(views) {
  const out = [];
  const drawn = new Set();
  for (const view of views) {
    if (!view.folder) {
      out.push(entry(view, view.name === 'home'));
    } else if (!drawn.has(view.folder)) {
      drawn.add(view.folder);
      out.push(folder(view.folder, views.filter((v) => v.folder === view.folder)));
    }
  }
  return out;
}

// Draws the side bar's entries into its partial: the groups into the
// navigation, the dock's entries before "Log out". A group that needs a
// permission starts hidden.
export function drawSidebar(root = document) {
  const nav = root.querySelector('.sidebar #nav');
  if (!nav || nav.childElementCount > 0) return;
  for (const group of SIDEBAR_GROUPS) {
    const views = VIEW_MANIFEST.filter((v) => v.group === group.id);
    const entries = groupEntries(views);
    if (group.id === 'dock') {
      root.querySelector('.sidebar .dock')?.prepend(...entries);
      continue;
    }
    const permissions = union(views);
    const gated = permissions.length > 0 && views.every((v) => v.permissions.length > 0);
    const list = el('div', { className: group.id === 'main' ? 'nav-list' : 'nav-list sub' }, ...entries);
    if (gated) {
      const title = el('div', { className: 'group-title hide', text: group.title, dataset: { gateGroup: group.id } });
      list.classList.add('hide');
      list.dataset.gateGroup = group.id;
      gate(title, permissions);
      gate(list, permissions);
      nav.append(title);
    } else if (group.title) {
      nav.append(el('div', { className: 'group-title', text: group.title }));
    }
    nav.append(list);
  }
}

// An entry's tooltip only says what its hidden label would: shown labels get
// none, so no tooltip repeats one or covers the entry below.
function syncEntryTips() {
  const collapsed = byId('paneDashboard')?.classList.contains('collapsed') === true;
  document.querySelectorAll('.sidebar .item[data-tip]').forEach((item) => {
    if (collapsed) item.title = item.dataset.tip;
    else item.removeAttribute('title');
  });
}

// Wires the side bar once its partial is in the page. `showView` opens a
// view; `logOut` runs the sign-out.
export function wireSidebar({ showView, logOut }) {
  const aside = document.querySelector('.sidebar');
  if (!aside || aside.dataset.wired === 'true') return;
  aside.dataset.wired = 'true';

  byId('collapseBtn')?.addEventListener('click', () => {
    byId('paneDashboard')?.classList.toggle('collapsed');
    syncEntryTips();
  });
  syncEntryTips();

  aside.querySelectorAll('.nav-folder-toggle').forEach((toggle) => {
    toggle.addEventListener('click', (e) => {
      e.preventDefault();
      const folder = toggle.closest('.nav-folder');
      if (!folder) return;
      const open = folder.classList.toggle('open');
      toggle.setAttribute('aria-expanded', open ? 'true' : 'false');
    });
  });

  aside.querySelectorAll('[data-view]').forEach((el) => {
    el.addEventListener('click', (e) => {
      e.preventDefault();
      const name = el.getAttribute('data-view');
      if (document.querySelector(`section.view[data-view="${CSS.escape(name)}"]`)) showView(name);
    });
  });

  byId('logoutBtn')?.addEventListener('click', (e) => {
    e.preventDefault();
    logOut();
  });
}

// The news badge: the number of articles, at most 99; hidden without any.
export function setNewsBadge(count) {
  const badge = byId('newsBadge');
  if (!badge) return;
  if (Number.isFinite(count) && count > 0) {
    badge.textContent = String(Math.min(count, 99));
    badge.classList.remove('hide');
  } else {
    badge.classList.add('hide');
  }
}
