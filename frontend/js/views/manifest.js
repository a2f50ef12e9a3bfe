// The one table of the dashboard's views: the page holds their sections in
// this order, and the side bar draws their entries from it. Each entry names:
//   name         the view (views/{name}.html holds its section.view)
//   load         the view's loader module (js/views/{name}/index.js, whose
//                default export gets the backend and the view's life cycle,
//                js/frame/views.js), run when the view is first shown; null
//                when the view has no loader
//   reload       run the loader on every visit, not only the first
//   permissions  any one of these lets a user see the view's side-bar entry
//                (none: every user)
//   built        false while the view is not in this version of the
//                launcher: it shows a line saying so instead of its content
//   group        the side bar's group of the entry (SIDEBAR_GROUPS)
//   folder       the folder of the group the entry sits in (SIDEBAR_FOLDERS)
//   label        the entry's text and tooltip
//   icon         the entry's drawing on a 24 by 24 grid: a string is a path,
//                [tag, attributes] any other shape
//   badge        the id of the badge on the entry's icon
// Within a group the side bar keeps the order of this table; a group or
// folder shows for the permissions of the entries inside it.

const CACHE_TOOLS = ['game.cachemanager', 'game.devtools'];

// The side bar's groups, top to bottom; "dock" is the footer above "Log out".
export const SIDEBAR_GROUPS = Object.freeze([
  { id: 'main', title: '' },
  { id: 'staff', title: 'Staff' },
  { id: 'tools', title: 'Game Data Tools' },
  { id: 'dock', title: '' },
]);

export const SIDEBAR_FOLDERS = Object.freeze({
  'npc-data': {
    label: 'NPC Data',
    title: 'NPC Workbench',
    icon: [['circle', { cx: 9, cy: 8, r: 3.5 }], 'M2.5 20c1-3.5 3.5-5.5 6.5-5.5s5.5 2 6.5 5.5',
      'M16 4.5a3.5 3.5 0 0 1 0 7M18 14.8c1.8.8 3 2.6 3.5 5.2'],
  },
});

export const VIEW_MANIFEST = Object.freeze([
  {
    name: 'home', built: true, group: 'main', label: 'Home',
    icon: ['M3 10.5 12 3l9 7.5', 'M5 9v11h14V9', 'M10 20v-6h4v6'],
  },
  {
    name: 'news', load: () => import('./news/index.js'), built: true, group: 'main', label: 'News',
    badge: 'newsBadge', icon: [['rect', { x: 3, y: 4, width: 18, height: 16, rx: 2 }], 'M7 8h10M7 12h10M7 16h6'],
  },
  {
    name: 'account', load: () => import('./account/index.js'), reload: true, built: true, group: 'main',
    label: 'Account', icon: [['circle', { cx: 12, cy: 8, r: 4 }], 'M4 21c1.5-4 4.5-6 8-6s6.5 2 8 6'],
  },
  {
    name: 'music', load: () => import('./music/index.js'), built: true, permissions: ['launcher.spotify'],
    group: 'main', label: 'Music',
    icon: ['M9 18V5l11-2v13', ['circle', { cx: 6.5, cy: 18, r: 2.5 }], ['circle', { cx: 17.5, cy: 16, r: 2.5 }]],
  },
  {
    name: 'support', load: () => import('./support/index.js'), reload: true, built: true, group: 'main',
    label: 'Support', badge: 'supportBadge',
    icon: ['M3 8a2 2 0 0 0 2-2h14a2 2 0 0 0 2 2v2a2 2 0 0 0 0 4v2a2 2 0 0 0-2 2H5a2 2 0 0 0-2-2v-2a2 2 0 0 0 0-4z',
      ['path', { d: 'M14 6v12', 'stroke-dasharray': '2 2' }]],
  },
  {
    name: 'admin', load: () => import('./admin/index.js'), built: true, permissions: ['view-admin'],
    group: 'staff', label: 'Admin',
    icon: ['M12 3 4 6v6c0 4.5 3.4 8.3 8 9 4.6-.7 8-4.5 8-9V6z', 'm9 12 2 2 4-4'],
  },
  {
    name: 'client-logs', load: () => import('./client-logs/index.js'), permissions: ['view client logs'],
    built: true, group: 'staff', label: 'Logs', icon: ['M6 3h9l4 4v14H6z', 'M14 3v5h5M9 12h7M9 16h7'],
  },
  {
    name: 'server', load: () => import('./server/index.js'), built: true,
    permissions: ['view-admin', 'game.admin-panel', 'game.command.kick', 'game.moderation.punish',
      'game.live-sync'],
    group: 'staff', label: 'Server',
    icon: [['rect', { x: 3, y: 4, width: 18, height: 7, rx: 1.5 }], ['rect', { x: 3, y: 13, width: 18, height: 7, rx: 1.5 }],
      'M7 7.5h.01M7 16.5h.01'],
  },
  {
    name: 'cache', load: () => import('./cache/index.js'), built: true, permissions: CACHE_TOOLS, group: 'tools',
    label: 'Client Cache Browser',
    icon: [['ellipse', { cx: 12, cy: 6, rx: 8, ry: 3 }],
      'M4 6v12c0 1.7 3.6 3 8 3s8-1.3 8-3V6M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3'],
  },
  {
    name: 'sprite-group', load: () => import('./sprite-group/index.js'), built: true, permissions: CACHE_TOOLS,
    group: 'tools', label: 'Sprite Groups (Client)',
    icon: [['rect', { x: 3, y: 3, width: 8, height: 8, rx: 1 }], ['rect', { x: 13, y: 3, width: 8, height: 8, rx: 1 }],
      ['rect', { x: 3, y: 13, width: 8, height: 8, rx: 1 }], ['rect', { x: 13, y: 13, width: 8, height: 8, rx: 1 }]],
  },
  {
    name: 'model', load: () => import('./model/index.js'), built: true, permissions: CACHE_TOOLS, group: 'tools',
    label: 'Models (Client)',
    icon: ['m12 3 8 4.5v9L12 21l-8-4.5v-9z', 'm4 7.5 8 4.5 8-4.5M12 12v9'],
  },
  {
    name: 'item', load: () => import('./item/index.js'), built: true, permissions: CACHE_TOOLS, group: 'tools',
    label: 'Item Balance (CFG)',
    icon: ['M14.5 3.5 20.5 9.5 10 20l-6-6z', 'm4 20 2.5-2.5M14 7l3 3'],
  },
  {
    name: 'stores', load: () => import('./stores/index.js'), built: true, permissions: ['game.shop.manage-stock'],
    group: 'staff', label: 'Stores',
    icon: ['M4 9h16l-1.5-5h-13z', 'M5 9v11h14V9M9 20v-6h6v6'],
  },
  {
    name: 'npc', load: () => import('./npc/index.js'), built: true, permissions: CACHE_TOOLS, group: 'tools',
    folder: 'npc-data', label: 'Balance (CFG)',
    icon: ['M4 6h16M4 12h16M4 18h16', ['circle', { cx: 9, cy: 6, r: 1.8 }], ['circle', { cx: 15, cy: 12, r: 1.8 }],
      ['circle', { cx: 8, cy: 18, r: 1.8 }]],
  },
  {
    name: 'npc-placement', load: () => import('./npc-placement/index.js'), reload: true, built: true,
    permissions: CACHE_TOOLS, group: 'tools', folder: 'npc-data', label: 'Placement Editor',
    icon: ['M12 21s-7-6.2-7-11.5a7 7 0 0 1 14 0C19 14.8 12 21 12 21z', ['circle', { cx: 12, cy: 9.5, r: 2.5 }]],
  },
  {
    name: 'npc-drops', load: () => import('./npc-drops/index.js'), built: true, permissions: ['game.drops.manage'],
    group: 'tools', folder: 'npc-data', label: 'Drop Editor',
    icon: ['M12 3s6 6.6 6 11a6 6 0 0 1-12 0c0-4.4 6-11 6-11z'],
  },
  {
    name: 'object', load: () => import('./object/index.js'), built: true, permissions: CACHE_TOOLS, group: 'tools',
    label: 'Objects (Client)',
    icon: [['rect', { x: 4, y: 4, width: 16, height: 16, rx: 2 }], 'M4 10h16M10 10v10'],
  },
  {
    name: 'anim', load: () => import('./anim/index.js'), built: true, permissions: CACHE_TOOLS, group: 'tools',
    label: 'Animations (Client)',
    icon: [['circle', { cx: 12, cy: 12, r: 9 }], 'm10 8.5 5.5 3.5-5.5 3.5z'],
  },
  {
    name: 'texture', load: () => import('./texture/index.js'), built: true, permissions: CACHE_TOOLS,
    group: 'tools', label: 'Textures (Client)',
    icon: [['rect', { x: 3, y: 3, width: 18, height: 18, rx: 2 }], 'm3 16 5-5 4 4 3-3 6 6',
      ['circle', { cx: 15.5, cy: 8, r: 1.5 }]],
  },
  {
    name: 'interface', load: () => import('./interface/index.js'), built: true, permissions: CACHE_TOOLS,
    group: 'tools', label: 'Interfaces (Client)',
    icon: [['rect', { x: 3, y: 4, width: 18, height: 16, rx: 2 }], 'M3 9h18M8 9v11'],
  },
  {
    name: 'map', load: () => import('./map/index.js'), built: true, permissions: CACHE_TOOLS, group: 'tools', label: 'World Map (Client)',
    icon: ['m3 6 6-2 6 2 6-2v14l-6 2-6-2-6 2z', 'M9 4v14M15 6v14'],
  },
  {
    name: 'settings', load: () => import('./settings/index.js'), built: true, group: 'dock', label: 'Settings',
    icon: [['circle', { cx: 12, cy: 12, r: 3 }],
      'M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 '
      + '1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 '
      + '0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 '
      + '0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 '
      + '2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z'],
  },
].map((v) => Object.freeze({
  name: v.name,
  load: v.load || null,
  reload: v.reload === true,
  permissions: Object.freeze([...(v.permissions || [])]),
  built: v.built === true,
  group: v.group,
  folder: v.folder || null,
  label: v.label,
  icon: Object.freeze(v.icon),
  badge: v.badge || null,
})));

export const VIEWS = Object.freeze(VIEW_MANIFEST.map((v) => v.name));

export function viewEntry(name) {
  return VIEW_MANIFEST.find((v) => v.name === name) || null;
}

// The line an unbuilt view shows.
export const NOT_IN_THIS_VERSION = 'This view is not in this version of the launcher.';
