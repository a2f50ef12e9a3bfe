// The placement editor's loader: one editor for the page's life, opened
// (its lists, map points, queue and terrain catalog loaded) on every visit.
// In an ordinary browser, without the launcher's methods, it works on its
// demonstration backend.
import { getNativeBackend } from '../../backend.js';
import { createPlacementDemoBackend } from './demo-backend.js';
import { PlacementEditor } from './npc-placement.js';

let editor = null;

// The page's editor, once the view was first opened (for measurements).
export function currentEditor() {
  return editor;
}

export default function load(backend, life) {
  const section = document.querySelector('section.view[data-view="npc-placement"]');
  if (!section) return null;
  if (!editor) editor = new PlacementEditor(section, getNativeBackend() ? backend : createPlacementDemoBackend());
  life.on('hidden', () => editor.hidden());
  editor.open();
  return editor;
}
