// Who is signed in, and which elements their permissions and roles show.
import { VIEW_MANIFEST } from '../views/manifest.js';

let currentUser = null;

export function getCurrentUser() {
  return currentUser;
}

// Sets the current user without re-gating the page (sign-out).
export function setCurrentUser(user) {
  currentUser = user || null;
  window.morviAuthorityUserId = currentUser && currentUser.id != null ? currentUser.id : null;
}

function hasPermission(user, name) {
  return !!user && Array.isArray(user.permissions) && user.permissions.includes(name);
}

function hasRole(user, name) {
  return !!user && Array.isArray(user.roles) && user.roles.includes(name);
}

window.morviUserHasPermission = (name) => hasPermission(currentUser, name);
window.morviUserHasRole = (name) => hasRole(currentUser, name);
window.morviAuthorityUserId = null;

// Gives the side bar's entries the permissions of their views, and each
// group or folder (data-gate-group) the permissions of every entry inside
// the elements of that group.
export function applyViewGates(root = document) {
  const byName = new Map(VIEW_MANIFEST.map((v) => [v.name, v.permissions]));
  const sidebar = root.querySelector('.sidebar');
  if (!sidebar) return;
  sidebar.querySelectorAll('[data-view]').forEach((item) => {
    const permissions = byName.get(item.dataset.view) || [];
    if (permissions.length > 0) item.setAttribute('data-requires-permission', permissions.join(','));
  });
  const groups = new Map();
  sidebar.querySelectorAll('[data-gate-group]').forEach((el) => {
    const name = el.dataset.gateGroup;
    if (!groups.has(name)) groups.set(name, new Set());
    el.querySelectorAll('[data-view]').forEach((item) => {
      for (const p of byName.get(item.dataset.view) || []) groups.get(name).add(p);
    });
  });
  sidebar.querySelectorAll('[data-gate-group]').forEach((el) => {
    const permissions = [...groups.get(el.dataset.gateGroup)];
    if (permissions.length > 0) el.setAttribute('data-requires-permission', permissions.join(','));
  });
}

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
