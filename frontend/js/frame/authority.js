// Who is signed in, and which elements their permissions and roles show.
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

export function applyAuthority(user) {
  setCurrentUser(user);
  window.dispatchEvent(
    new CustomEvent('morvi:authority-change', { detail: { userId: window.morviAuthorityUserId } }),
  );
  gateElements(document);
}

// Shows or hides the gated elements under `root` for the current user
// (markup that joined the page after the user was set).
export function gateElements(root) {
  root.querySelectorAll('[data-requires-permission]').forEach((el) => {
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
