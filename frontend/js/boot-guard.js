// The start-up failure screen, in a classic script that runs before the
// application module: it also shows when the module cannot start at all (a
// file of its module graph failed to load or to parse), which the module's
// own boot could never report. The module calls it for every later failure.
(() => {
  'use strict';
  const SITE_HOST = 'morvi.gg';
  let booting = true;
  let shown = false;

  const byId = (id) => document.getElementById(id);
  const setText = (id, text) => {
    const el = byId(id);
    if (el) el.textContent = text;
  };
  const make = (tag, className, id, ...children) => {
    const el = document.createElement(tag);
    el.className = className;
    if (id) el.id = id;
    el.append(...children);
    return el;
  };

  // The updating card, for when the boot failed before its partial was in.
  const minimalCard = () =>
    make('section', 'pane pane-updating', 'paneUpdating',
      make('div', 'updating-card', '',
        make('h1', 'updating-title', 'updatingTitle'),
        make('p', 'updating-detail', 'updatingDetail'),
        make('div', 'updating-progress', '',
          make('div', 'updating-bar', '', make('div', 'updating-bar-fill', 'updatingBarFill')),
          make('span', 'updating-pct', 'updatingPct')),
        make('p', 'updating-foot', 'updatingFootDetail')));

  // The launcher log, straight through the shell's call function.
  const logThroughShell = (message) => {
    const names = window.__morviMethods;
    const id = Array.isArray(names) ? names.indexOf('LogFrontendError') : -1;
    if (typeof window.__morviCall !== 'function' || id < 0) return Promise.reject(new Error('no launcher'));
    return window.__morviCall(id, [message]);
  };

  // Shows the screen and sends the message to the launcher log through
  // `log` (a function returning a promise), or the shell's call function.
  window.morviShowStartupFailure = (message, log = logThroughShell) => {
    booting = false;
    document.body.dataset.pane = 'updating';
    if (!byId('updatingTitle')) {
      const card = minimalCard();
      const slot = byId('updatingSlot');
      if (slot) slot.replaceWith(card);
      else document.body.prepend(card);
    }
    setText('updatingTitle', 'Launcher startup failed');
    setText('updatingDetail',
      `Close the launcher and download the current release again from ${SITE_HOST}.`);
    setText('updatingPct', 'Repair required');
    const fill = byId('updatingBarFill');
    if (fill) fill.style.width = '0%';
    setText('updatingFootDetail',
      'The launcher could not finish starting. Reinstalling the current release is safe.');
    shown = true;
    Promise.resolve()
      .then(() => log(message || 'unknown startup error'))
      .catch(() => console.error('[bootstrap] could not persist frontend error'));
  };

  // The application module calls this once it runs; from then on its boot
  // reports its own failures.
  window.morviBootStarted = () => {
    booting = false;
  };

  const failEarly = (message) => {
    if (!booting || shown) return;
    console.error('[bootstrap] launcher startup failed', message);
    window.morviShowStartupFailure(message);
  };
  // A module of the graph that cannot be fetched: an error at the script element.
  document.addEventListener('error', (e) => {
    if (e.target instanceof HTMLScriptElement && e.target.type === 'module') {
      failEarly(`the interface could not be loaded (${e.target.getAttribute('src')})`);
    }
  }, true);
  // A module that cannot be parsed or run before the boot starts.
  window.addEventListener('error', (e) => {
    if (e.filename && new URL(e.filename, document.baseURI).origin === window.location.origin) {
      failEarly(e.message || 'the interface could not be started');
    }
  });
})();
