// The dashboard's side bar: view entries, folders, collapse and "Log out".
import { byId } from './dom.js';

// Wires the side bar once its partial is in the page. `showView` opens a
// view; `logOut` runs the sign-out.
export function wireSidebar({ showView, logOut }) {
  const aside = document.querySelector('.sidebar');
  if (!aside || aside.dataset.wired === 'true') return;
  aside.dataset.wired = 'true';

  byId('collapseBtn')?.addEventListener('click', () => {
    byId('paneDashboard')?.classList.toggle('collapsed');
  });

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
