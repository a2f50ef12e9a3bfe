// The NPC balance editor: the game server's authoritative NPC values
// (npc.cfg and npcsizes.cfg), edited as revision-pinned drafts, with the
// queue of drafts that are verified and published together as one plan.
import { callBackend, getNativeBackend } from '../../backend.js';
import { el, messageOf } from '../../dom.js';
import { BalanceEditor, publishWarning, unsafeReason } from '../../balance/editor.js';

export const COMBAT_TYPES = [
  ['', 'Code-derived (no CFG override)'],
  ['0', '0 · Melee'],
  ['1', '1 · Magic'],
  ['2', '2 · 50% magic / 50% melee'],
  ['3', '3 · 66% magic / 33% melee'],
  ['4', '4 · 75% magic / 25% melee'],
  ['5', '5 · 66% melee / 33% magic'],
  ['6', '6 · 75% melee / 25% magic'],
];

export const NPC_SECTIONS = [
  {
    title: 'Gameserver identity and combat',
    fields: [
      { key: 'name', label: 'Name', input: 'text', maxLength: 80, wide: true },
      { key: 'combatLevel', label: 'Combat level', input: 'int', min: 0, max: 65535,
        hint: 'Displayed and used by gameserver combat logic.' },
      { key: 'health', label: 'Health', input: 'int', min: 0, max: 2147483647,
        hint: 'Maximum NPC hitpoints loaded from npc.cfg.' },
      { key: 'size', label: 'Footprint size', input: 'int', min: 0, max: 127,
        hint: 'Collision footprint loaded from npcsizes.cfg.' },
      { key: 'combatTypeOverride', label: 'Combat type override', input: 'choice', choices: COMBAT_TYPES,
        hint: "Leave code-derived selected to preserve the gameserver's existing NPC combat table." },
      { key: 'aggressive', label: 'Aggressive on npc.cfg load', input: 'check' },
    ],
  },
];

const changeLine = (c) => `#${c.id}: ${(Array.isArray(c.changedFields) ? c.changedFields : []).join(', ')}`;

export const NPC_CONFIG = {
  kind: 'npc',
  icons: false,
  sections: NPC_SECTIONS,
  ownerSection: (detail) => el('div', { className: 'balance-section' },
    el('div', { className: 'section-title', text: 'Publication owner' }),
    el('span', { className: 'pill ok', text: 'authoritative' }),
    el('p', { className: 'balance-hint',
      text: 'These values come from and publish back to npc.cfg and npcsizes.cfg; no client TOML or cache '
        + 'definition is read or written by this editor.' }),
    el('p', { className: 'balance-hint', text: String(detail.publicationEffect ?? '') })),
  texts: {
    noun: 'NPC',
    invalidStatuses: ['stale', 'invalid'],
    listFailed: 'Could not load authoritative NPCs: ',
    sourceUnavailable: 'authoritative CFG unavailable',
    sourceOkStyle: 'ok',
    filtered: 'Filtered by ',
    unfiltered: 'All CFG definitions',
    loadingDetail: 'Loading authoritative NPC #',
    detailFailed: (id, message) => `Could not load #${id}: ${message}`,
    verifyFailed: 'Verification failed: ',
    publishQuestion: (plan, gates) => {
      const ids = Array.isArray(plan.ids) ? plan.ids : [];
      const changes = Array.isArray(plan.changes) ? plan.changes : [];
      return [`Publish ${ids.length} NPC definition(s) to the authoritative gameserver CFG?`, '',
        ...changes.map(changeLine), '', ...gates, '', publishWarning('both NPC CFG files')].join('\n');
    },
    published: (_plan, publication) =>
      `Published ${Array.isArray(publication.ids) ? publication.ids.length : 0} NPC definition(s); game service verified.`,
  },
};

export class NpcEditor extends BalanceEditor {
  constructor(section, backend, options = {}) {
    super(section, backend, NPC_CONFIG, options);
    this.state.queue = null;
    this.state.queueSelected = new Set();
    this.state.verifiedPlan = null;
    this.queueOpen = false;
    this.queueSerial = 0;
  }

  open() {
    if (!this.available) return super.open();
    this.q('queue-toggle')?.addEventListener('click', () => this.toggleQueue());
    this.q('queue-refresh')?.addEventListener('click', () => this.loadQueue());
    this.q('queue-select')?.addEventListener('click', () => this.selectCurrent());
    this.q('queue-verify')?.addEventListener('click', () => this.verifySelected());
    return Promise.all([super.open(), this.loadQueue()]);
  }

  toggleQueue() {
    this.queueOpen = !this.queueOpen;
    this.q('queue')?.classList.toggle('hide', !this.queueOpen);
    return this.queueOpen ? this.loadQueue() : Promise.resolve();
  }

  async loadQueue() {
    const serial = ++this.queueSerial;
    let queue;
    try {
      queue = await callBackend(this.backend, 'MorviDefinitionStaging', 'npc');
    } catch (err) {
      if (serial !== this.queueSerial) return;
      this.q('queue-list')?.replaceChildren(
        el('div', { className: 'balance-error', text: `Could not load CFG drafts: ${messageOf(err)}` }));
      return;
    }
    if (serial !== this.queueSerial) return;
    this.state.queue = queue;
    const items = Array.isArray(queue?.items) ? queue.items : [];
    const staged = new Set(items.filter((i) => i.status === 'staged').map((i) => i.id));
    for (const id of [...this.state.queueSelected]) if (!staged.has(id)) this.state.queueSelected.delete(id);
    this.renderQueue();
  }

  renderQueue() {
    const queue = this.state.queue;
    const items = Array.isArray(queue?.items) ? queue.items : [];
    const count = Number.isFinite(queue?.count) ? queue.count : items.length;
    const toggle = this.q('queue-toggle');
    if (toggle) toggle.textContent = `CFG drafts (${count})`;
    const list = this.q('queue-list');
    if (!list) return;
    if (!items.length) {
      list.replaceChildren(el('div', { className: 'balance-empty', text: 'No authoritative NPC drafts.' }));
      return;
    }
    list.replaceChildren(...items.map((item) => {
      const box = el('input', { attrs: { type: 'checkbox' }, dataset: { id: item.id } });
      box.disabled = item.status !== 'staged';
      box.checked = this.state.queueSelected.has(item.id);
      box.addEventListener('change', () => {
        if (box.checked) this.state.queueSelected.add(item.id);
        else this.state.queueSelected.delete(item.id);
        this.dropPlan();
      });
      const open = el('button', { className: 'btn btn-sm', text: String(item.status ?? ''), attrs: { type: 'button' } });
      open.addEventListener('click', () => this.select(item.id));
      const fields = Array.isArray(item.changedFields) ? item.changedFields : [];
      return el('div', { className: 'balance-queue-row', dataset: { id: item.id } }, box,
        el('span', { className: 'balance-id', text: `#${item.id}` }),
        el('span', { className: 'balance-name', text: item.name || '(no name)' }),
        el('span', { className: 'balance-changed', text: fields.join(', ') }), open);
    }));
  }

  selectCurrent() {
    const items = Array.isArray(this.state.queue?.items) ? this.state.queue.items : [];
    for (const item of items) if (item.status === 'staged') this.state.queueSelected.add(item.id);
    this.renderQueue();
    this.dropPlan();
  }

  dropPlan() {
    this.state.verifiedPlan = null;
    const review = this.q('review');
    review?.classList.add('hide');
    review?.replaceChildren();
  }

  async verifySelected() {
    if (this.state.publishing) return;
    const ids = [...this.state.queueSelected].sort((a, b) => a - b);
    if (!ids.length) {
      this.setStatus('Select at least one current CFG draft.', 'err');
      return;
    }
    this.dropPlan();
    this.setPublishing(true);
    try {
      const plan = await this.verify(ids, this.texts.verifyFailed);
      if (!plan) return;
      this.state.verifiedPlan = plan;
      this.renderReview(plan);
      this.setStatus(`Verified ${ids.length} authoritative draft(s).`, 'ok');
    } finally {
      this.setPublishing(false);
    }
  }

  renderReview(plan) {
    const review = this.q('review');
    if (!review) return;
    const gates = (Array.isArray(plan.gates) ? plan.gates : []).map((g) => el('span', {
      className: `pill ${g.passed === true ? 'ok' : 'err'}`, text: String(g.name ?? ''),
      attrs: { title: String(g.detail ?? '') },
    }));
    const changes = (Array.isArray(plan.changes) ? plan.changes : []).map((c) => el('div', { className: 'balance-change' },
      el('span', { className: 'balance-id', text: `#${c.id}` }),
      el('span', { className: 'balance-name', text: String(c.name ?? '') }),
      el('span', { className: 'balance-changed',
        text: (Array.isArray(c.changedFields) ? c.changedFields : []).join(', ') })));
    const button = el('button', { className: 'btn btn-primary btn-sm', text: 'Publish reviewed CFG plan',
      attrs: { type: 'button' } });
    button.id = 'npc-review-publish';
    button.addEventListener('click', () => this.publishReviewed());
    review.replaceChildren(el('div', { className: 'balance-gates' }, ...gates), ...changes, button);
    review.classList.remove('hide');
  }

  async publishReviewed() {
    const plan = this.state.verifiedPlan;
    if (!plan || this.state.publishing || unsafeReason(plan)) return;
    this.setPublishing(true);
    try {
      await this.publish(plan);
    } finally {
      this.setPublishing(false);
    }
  }

  afterChange() {
    return Promise.all([this.loadList(), this.loadQueue()]);
  }

  async afterPublish() {
    this.dropPlan();
    await Promise.all([this.loadList(), this.loadQueue()]);
    if (this.state.selectedId !== null) await this.loadDetail(this.state.selectedId);
  }

  renderActions() {
    super.renderActions();
    const verify = this.q('queue-verify');
    if (verify) verify.disabled = this.state.publishing;
  }
}

export default function load(backend, life) {
  const section = document.querySelector('section.view[data-view="npc"]');
  if (!section) return null;
  const editor = new NpcEditor(section, backend, { available: getNativeBackend() !== null });
  editor.attach(life);
  editor.open();
  return editor;
}
