// The start-up failure screen.
import { callBackend } from '../backend.js';
import { byId, el, setText } from '../dom.js';
import { SITE_HOST } from './startup-update.js';

// The updating card, for when the boot failed before its partial was in.
function minimalUpdatingCard() {
  return el('section', { className: 'pane pane-updating', attrs: { id: 'paneUpdating' } },
    el('div', { className: 'updating-card' },
      el('h1', { className: 'updating-title', attrs: { id: 'updatingTitle' } }),
      el('p', { className: 'updating-detail', attrs: { id: 'updatingDetail' } }),
      el('div', { className: 'updating-progress' },
        el('div', { className: 'updating-bar' },
          el('div', { className: 'updating-bar-fill', attrs: { id: 'updatingBarFill' } })),
        el('span', { className: 'updating-pct', attrs: { id: 'updatingPct' } })),
      el('p', { className: 'updating-foot', attrs: { id: 'updatingFootDetail' } })));
}

export function showStartupFailure(backend, err) {
  document.body.dataset.pane = 'updating';
  if (!byId('updatingTitle')) {
    const card = minimalUpdatingCard();
    const slot = byId('updatingSlot');
    if (slot) slot.replaceWith(card);
    else document.body.prepend(card);
  }
  setText('updatingTitle', 'Launcher startup failed');
  setText(
    'updatingDetail',
    `Close the launcher and download the current release again from ${SITE_HOST}.`,
  );
  setText('updatingPct', 'Repair required');
  const fill = byId('updatingBarFill');
  if (fill) fill.style.width = '0%';
  setText(
    'updatingFootDetail',
    'The launcher could not finish starting. Reinstalling the current release is safe.',
  );
  const message = (err && err.message) || (err != null ? String(err) : '') || 'unknown startup error';
  callBackend(backend, 'LogFrontendError', message).catch(() => {
    console.error('[bootstrap] could not persist frontend error');
  });
  console.error('[bootstrap] launcher startup failed', err);
}
