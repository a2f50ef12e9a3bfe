// Every dashboard view of the page, in page order. Each entry names:
//   name         the view (views/{name}.html holds its section.view)
//   load         the view's loader module (js/views/{name}.js, whose default
//                export gets the backend), run when the view is first shown;
//                null when the view has no loader
//   reload       run the loader on every visit, not only the first
//   permissions  any one of these lets a user see the view's side-bar entry
//                (none: every user)
//   built        false while the view is not in this version of the
//                launcher: it shows a line saying so instead of its content
// The side bar's groups and folders are gated by the permissions of the
// entries inside them.

const CACHE_TOOLS = ['game.cachemanager', 'game.devtools'];

export const VIEW_MANIFEST = Object.freeze([
  { name: 'home', built: true },
  { name: 'news', load: () => import('./news.js'), built: true },
  { name: 'account', load: () => import('./account.js'), reload: true, built: true },
  { name: 'support', load: () => import('./support.js'), reload: true, built: true },
  { name: 'music', permissions: ['launcher.spotify'] },
  { name: 'admin', permissions: ['view-admin'] },
  { name: 'client-logs', load: () => import('./client-logs.js'), permissions: ['view client logs'], built: true },
  {
    name: 'server',
    permissions: ['view-admin', 'game.admin-panel', 'game.command.kick', 'game.moderation.punish',
      'game.live-sync'],
  },
  { name: 'cache', permissions: CACHE_TOOLS },
  { name: 'sprite-group', permissions: CACHE_TOOLS },
  { name: 'model', permissions: CACHE_TOOLS },
  { name: 'item', permissions: CACHE_TOOLS },
  { name: 'stores', permissions: ['game.shop.manage-stock'] },
  { name: 'npc', permissions: CACHE_TOOLS },
  { name: 'npc-placement', permissions: CACHE_TOOLS },
  { name: 'npc-drops', permissions: ['game.drops.manage'] },
  { name: 'object', permissions: CACHE_TOOLS },
  { name: 'anim', permissions: CACHE_TOOLS },
  { name: 'texture', permissions: CACHE_TOOLS },
  { name: 'interface', permissions: CACHE_TOOLS },
  { name: 'map', permissions: CACHE_TOOLS },
  { name: 'settings', load: () => import('./settings.js'), built: true },
].map((v) => Object.freeze({
  name: v.name,
  load: v.load || null,
  reload: v.reload === true,
  permissions: Object.freeze([...(v.permissions || [])]),
  built: v.built === true,
})));

export const VIEWS = Object.freeze(VIEW_MANIFEST.map((v) => v.name));

export function viewEntry(name) {
  return VIEW_MANIFEST.find((v) => v.name === name) || null;
}

// The line an unbuilt view shows.
export const NOT_IN_THIS_VERSION = 'This view is not in this version of the launcher.';
