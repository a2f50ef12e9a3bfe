// The sprite group editor's loader: the browser's first page, the full
// cache repack panel, playback on the view's frames while it is shown, and
// the guards that ask before unsaved edits are left behind.
import { mountRepackPanel } from '../../cache-repack.js';
import { MESSAGES, SpriteGroupView } from './sprite-group.js';

export default async function load(backend, life) {
  const section = document.querySelector('section.view[data-view="sprite-group"]');
  if (!section) return null;
  const view = new SpriteGroupView(section, backend);
  view.loadList(1);
  let last = null;
  life.frames((time) => {
    if (last !== null) view.tickPlayback(time - last);
    last = time;
  });
  life.on('hidden', () => {
    last = null;
  });
  life.beforeLeave(() => view.mayDiscardEdits());
  window.addEventListener('beforeunload', (e) => {
    if (!view.dirty) return;
    e.preventDefault();
    e.returnValue = MESSAGES.unsavedText;
  });
  const slot = section.querySelector('#sg-repack');
  if (slot) {
    const { onShellEvent } = await import('../../frame/context.js');
    mountRepackPanel(slot, backend, life, { onEvent: onShellEvent });
  }
  return view;
}
