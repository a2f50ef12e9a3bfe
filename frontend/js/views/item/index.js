// The item balance editor: the game server's authoritative item values
// (item_new.cfg and weight.cfg), edited as revision-pinned drafts and
// published one item at a time.
import { getNativeBackend } from '../../backend.js';
import { BalanceEditor, publishWarning } from '../../balance/editor.js';

const int = (key, label) => ({ key, label, input: 'int' });

export const ITEM_SECTIONS = [
  {
    title: 'Economy and identity',
    fields: [
      { key: 'name', label: 'Name', input: 'text', wide: true },
      { key: 'examine', label: 'Examine', input: 'text', wide: true },
      int('price', 'Base price'),
      { key: 'weight', label: 'Runtime weight', input: 'float' },
    ],
  },
  {
    title: 'Accuracy',
    fields: [int('meleeAccuracy', 'Melee accuracy'), int('rangedAccuracy', 'Ranged accuracy'),
      int('magicAccuracy', 'Magic accuracy')],
  },
  {
    title: 'Defense',
    fields: [int('meleeDefence', 'Melee defense'), int('rangedDefence', 'Ranged defense'),
      int('magicDefence', 'Magic defense')],
  },
  {
    title: 'Strength and prayer',
    fields: [int('meleeStrength', 'Melee strength'), int('rangedStrength', 'Ranged strength'),
      int('magicStrength', 'Magic strength'), int('prayer', 'Prayer')],
  },
];

export const ITEM_CONFIG = {
  kind: 'item',
  icons: true,
  sections: ITEM_SECTIONS,
  texts: {
    noun: 'item',
    invalidStatuses: ['stale'],
    listFailed: 'Could not load authoritative items: ',
    sourceUnavailable: '',
    sourceOkStyle: '',
    filtered: '',
    unfiltered: 'all CFG items',
    loadingDetail: 'Loading authoritative item #',
    detailFailed: (_id, message) => `Could not load: ${message}`,
    verifyFailed: 'Publish failed: ',
    publishQuestion: (plan, gates) => {
      const id = Array.isArray(plan.ids) && plan.ids.length ? plan.ids[0] : '';
      const fields = plan.changes?.[0]?.changedFields;
      const changed = Array.isArray(fields) && fields.length ? fields.join(', ') : 'selected fields';
      return [`Publish item #${id} to the authoritative gameserver CFG?`, '', `Changed: ${changed}`, ...gates, '',
        publishWarning('both item CFG files')].join('\n');
    },
    published: (plan) => `Published item #${Array.isArray(plan.ids) ? plan.ids[0] : ''}; game service verified.`,
  },
};

export default function load(backend, life) {
  const section = document.querySelector('section.view[data-view="item"]');
  if (!section) return null;
  const editor = new BalanceEditor(section, backend, ITEM_CONFIG, { available: getNativeBackend() !== null });
  editor.attach(life);
  editor.open();
  return editor;
}
