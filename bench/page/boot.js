// The floor of the launcher's boot: the work its boot must do before the
// sign-in pane is drawn, without the interface's own modules. The same
// sheets, partials and views, fetched together at the start, the partials
// put in place in the boot's order (the views join the page later, with
// the dashboard); the same bound calls (those that only read
// asked for at the start, as the launcher does), each answered at once on
// the shell's main thread with its own text; the season's icon after each
// group of partials; then one animation frame and the first-pane mark.
(() => {
  'use strict';
  const EARLY = [
    ['titlebarSlot', 'views/_titlebar.html'],
    ['updatingSlot', 'views/_updating.html'],
  ];
  const LATE = [
    ['sidebarSlot', 'views/_sidebar.html'],
    ['loginSlot', 'views/_login.html'],
    ['modalSlot', 'views/_modal.html'],
    ['twofaModalSlot', 'views/_twofa_modal.html'],
  ];
  const VIEWS = [
    'home', 'news', 'account', 'support', 'music', 'admin', 'client-logs', 'server', 'cache',
    'sprite-group', 'model', 'item', 'stores', 'npc', 'npc-placement', 'npc-drops', 'object',
    'anim', 'texture', 'interface', 'map', 'settings',
  ];

  const call = (name) =>
    window.webkit.messageHandlers.morviFloor.postMessage(JSON.stringify({ name })).then(JSON.parse);
  const files = new Map();
  const text = (url) => {
    if (!files.has(url)) {
      files.set(url, fetch(url).then((res) => {
        if (!res.ok) throw new Error(`fetch ${url}: ${res.status}`);
        return res.text();
      }));
    }
    return files.get(url);
  };
  const fragment = (html) => {
    const tpl = document.createElement('template');
    tpl.innerHTML = html;
    return tpl.content;
  };
  const season = () => {
    const now = new Date();
    if (now.getMonth() < 8) return 'default';
    if (now.getMonth() === 11) return 'winter';
    return 'halloween';
  };
  const refreshIcons = (root = document) => {
    const want = `assets/icons/${season()}.png`;
    for (const img of root.querySelectorAll('img[data-morvi-app-icon]')) {
      if (img.getAttribute('src') !== want) img.setAttribute('src', want);
    }
    const link = root.getElementById('morviAppIcon');
    if (link && link.getAttribute('href') !== want) link.setAttribute('href', want);
  };
  // Each icon is fetched once, in the season's picture.
  const putGroup = async (group) => {
    const texts = await Promise.all(group.map(([, url]) => text(url)));
    group.forEach(([slot], i) => {
      const part = fragment(texts[i]);
      refreshIcons(part);
      document.getElementById(slot).replaceWith(part);
    });
    refreshIcons();
  };

  for (const [, url] of [...EARLY, ...LATE]) text(url);
  for (const name of VIEWS) text(`views/${name}.html`);
  const config = call('LoadConfig');
  const status = call('GetLauncherStatus');
  const updateCheck = call('CheckForUpdate');

  async function boot() {
    refreshIcons();
    await putGroup(EARLY);
    await updateCheck;
    document.body.dataset.pane = 'login';
    await putGroup(LATE);
    await Promise.all(VIEWS.map((name) => text(`views/${name}.html`)));
    await config;
    await status;
    call('GetNews');
    await call('ConsumeDeepLink');
    await call('RevalidateStoredToken');
  }

  boot().finally(() => {
    requestAnimationFrame(() => {
      setTimeout(() => window.dispatchEvent(new Event('morvi:first-pane')), 0);
    });
  });
})();
