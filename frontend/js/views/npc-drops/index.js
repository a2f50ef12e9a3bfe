// The NPC drop table editor: catalog statistics, the revision journal, the
// paged list of tables, the editor of one table with its rules and
// history, and the publication plan. Every backend text reaches the page
// as text.
import { callBackend } from '../../backend.js';
import { el } from '../../dom.js';
import {
  BEHAVIORS, CONDITIONS, OWNER_TYPES, PER_PAGE, ROLL_TYPES, candidateOf, canPublish, errorText,
  fieldNumber, hasNextPage, itemIconSrc, newRule, newTable, normalizeTable, pageCount, rateLabel,
  shortRevision, spaced,
} from './model.js';

export const SEARCH_DEBOUNCE_MS = 220;
const HISTORY_LIMIT = 50;

const button = (label, onClick, { className = 'btn btn-sm', disabled = false } = {}) => {
  const b = el('button', { className, text: label, attrs: { type: 'button' } });
  b.disabled = disabled;
  b.addEventListener('click', onClick);
  return b;
};

const optionList = (values, current, label = spaced) =>
  values.map((v) => {
    const [value, text] = Array.isArray(v) ? v : [v, label(v)];
    const o = el('option', { text, attrs: { value } });
    o.selected = value === current;
    return o;
  });

export class DropEditor {
  // options: dialogs { confirm }, later(fn, ms) -> handle, cancel(handle)
  constructor(section, backend, options = {}) {
    this.section = section;
    this.backend = backend;
    this.dialogs = options.dialogs || window;
    this.later = options.later || ((fn, ms) => setTimeout(fn, ms));
    this.cancel = options.cancel || ((h) => clearTimeout(h));
    this.q = (id) => section.querySelector(`#${id}`);
    this.page = 1;
    this.total = 0;
    this.items = [];
    this.summary = {};
    this.search = '';
    this.ownerType = 'npc';
    this.sourceRevision = '';
    this.editingRevision = '';
    this.selectedOwner = null;
    this.detail = null;
    this.working = null;
    this.creating = false;
    this.verifiedPlan = null;
    this.catalogHistory = [];
    this.itemIconVersion = '';
    this.listSeq = 0;
    this.selectSeq = 0;
    this.searchTimer = null;
  }

  call(name, ...args) {
    return callBackend(this.backend, name, ...args);
  }

  wire() {
    const type = this.q('drops-type');
    type?.replaceChildren(...optionList(OWNER_TYPES, this.ownerType));
    type?.addEventListener('change', () => {
      this.ownerType = type.value;
      this.page = 1;
      this.loadList({ preserve: false }).then(() => this.renderEditor());
    });
    const search = this.q('drops-search');
    search?.addEventListener('input', () => {
      if (this.searchTimer !== null) this.cancel(this.searchTimer);
      this.searchTimer = this.later(() => {
        this.searchTimer = null;
        this.search = search.value.trim();
        this.page = 1;
        this.loadList();
      }, SEARCH_DEBOUNCE_MS);
    });
    this.q('drops-prev')?.addEventListener('click', () => this.previousPage());
    this.q('drops-next')?.addEventListener('click', () => this.nextPage());
    this.q('drops-refresh')?.addEventListener('click', () => this.refresh());
    this.q('drops-new')?.addEventListener('click', () => this.startNew());
  }

  async start() {
    this.wire();
    this.renderEditor();
    await Promise.all([this.loadList(), this.loadJournal()]);
    if (this.selectedOwner === null && this.items.length) await this.select(Number(this.items[0].owner_id));
  }

  status(text, kind = '') {
    const line = this.q('drops-status');
    if (!line) return;
    line.textContent = text;
    line.className = `drops-status${kind ? ` ${kind}` : ''}`;
  }

  previousPage() {
    if (this.page <= 1) return null;
    this.page -= 1;
    return this.loadList();
  }

  nextPage() {
    if (!hasNextPage(this.page, this.total)) return null;
    this.page += 1;
    return this.loadList();
  }

  setLive(ok, tooltip) {
    const badge = this.q('drops-live');
    if (!badge) return;
    badge.textContent = ok ? `MySQL ${shortRevision(this.sourceRevision)}` : 'Catalog unavailable';
    badge.title = tooltip || '';
    badge.className = `pill ${ok ? 'ok' : 'err'}`;
  }

  // ---- List and statistics ---------------------------------------------
  async loadList({ preserve = true } = {}) {
    const seq = ++this.listSeq;
    const list = this.q('drops-list');
    list?.replaceChildren(el('div', { className: 'drops-muted', text: 'Loading drop tables…' }));
    let reply;
    try {
      reply = await this.call('NpcDropList', this.search, this.page, PER_PAGE, this.ownerType);
    } catch (err) {
      if (seq !== this.listSeq) return;
      this.setLive(false, errorText(err));
      list?.replaceChildren(el('div', { className: 'load-error' },
        el('div', { text: 'Could not read the canonical drop catalog:' }),
        el('div', { text: errorText(err) })));
      return;
    }
    if (seq !== this.listSeq) return;
    this.items = Array.isArray(reply?.items) ? reply.items : [];
    this.total = Number(reply?.total) || 0;
    this.summary = reply?.summary && typeof reply.summary === 'object' ? reply.summary : {};
    if (reply?.source_revision) this.sourceRevision = String(reply.source_revision);
    const keep = preserve && (this.creating || this.selectedOwner === null
      || this.items.some((row) => Number(row.owner_id) === this.selectedOwner));
    if (!keep) {
      this.selectedOwner = null;
      this.detail = null;
      this.working = null;
      this.editingRevision = this.sourceRevision;
      this.renderEditor();
    }
    this.setLive(true, this.sourceRevision);
    this.renderStats();
    this.renderList();
  }

  renderStats() {
    const fmt = (v) => (Number(v) || 0).toLocaleString();
    const s = this.summary;
    const set = (id, v) => {
      const node = this.q(id);
      if (node) node.textContent = fmt(v);
    };
    set('drops-stat-tables', s.table_count);
    set('drops-stat-rules', s.rule_count);
    set('drops-stat-npc', s.npc_table_count);
    set('drops-stat-system', s.system_table_count);
  }

  renderList() {
    const list = this.q('drops-list');
    if (list) {
      if (!this.items.length) {
        list.replaceChildren(el('div', { className: 'drops-muted', text: 'No drop tables match these filters.' }));
      } else {
        list.replaceChildren(...this.items.map((row) => {
          const id = Number(row.owner_id);
          let meta = `${row.rule_count ?? 0} rules · ${row.weighted_count ?? 0} weighted · `
            + `${row.independent_count ?? 0} independent`;
          if (Number(row.script_count)) meta += ` · ${row.script_count} scripted`;
          const b = el('button', {
            className: `drops-row${id === this.selectedOwner ? ' selected' : ''}`,
            attrs: { type: 'button' }, dataset: { owner: id },
          },
          el('span', {}, el('strong', { text: `#${row.owner_id}` }), ' ', String(row.owner_name ?? '')),
          el('span', { className: 'drops-row-meta', text: meta }));
          b.addEventListener('click', () => this.select(id));
          return b;
        }));
      }
    }
    const pages = pageCount(this.total);
    const set = (id, t) => {
      const node = this.q(id);
      if (node) node.textContent = t;
    };
    set('drops-count', `${this.total} results`);
    set('drops-page', `${this.page} / ${pages}`);
    const prev = this.q('drops-prev');
    if (prev) prev.disabled = this.page <= 1;
    const next = this.q('drops-next');
    if (next) next.disabled = !hasNextPage(this.page, this.total);
  }

  async refresh() {
    await Promise.all([this.loadList(), this.loadJournal()]);
    if (!this.creating && this.selectedOwner !== null) await this.select(this.selectedOwner);
    this.status('Canonical revision refreshed.', 'success');
  }

  // ---- Journal ----------------------------------------------------------
  async loadJournal() {
    const panel = this.q('drops-journal');
    panel?.replaceChildren(el('div', { className: 'drops-muted', text: 'Loading revision history…' }));
    let reply;
    try {
      reply = await this.call('NpcDropHistory', 0, true, HISTORY_LIMIT);
    } catch (err) {
      panel?.replaceChildren(el('div', { className: 'load-error',
        text: `Could not load revision history: ${errorText(err)}` }));
      return;
    }
    this.catalogHistory = Array.isArray(reply?.items) ? reply.items : [];
    this.renderJournal();
  }

  renderJournal() {
    const panel = this.q('drops-journal');
    if (!panel) return;
    if (!this.catalogHistory.length) {
      panel.replaceChildren(el('div', { className: 'drops-muted', text: 'No catalog revisions are available.' }));
      return;
    }
    panel.replaceChildren(...this.catalogHistory.map((row) => {
      const rev = String(row.new_revision ?? '');
      const scope = row.owner_id === null || row.owner_id === undefined ? 'whole catalog' : `owner #${row.owner_id}`;
      const meta = `${row.actor_name ?? ''} · ${row.action ?? ''} · ${scope} · `
        + `${row.table_count ?? 0} tables / ${row.rule_count ?? 0} rules`;
      return el('div', { className: 'drops-journal-row', dataset: { revision: rev } },
        el('div', {},
          el('div', {}, el('strong', { text: shortRevision(rev) }), ' ', String(row.published_at ?? '')),
          el('div', { text: String(row.summary ?? '') }),
          el('div', { className: 'drops-muted', text: meta })),
        button('Restore all', () => {
          if (this.dialogs.confirm('Verify a rollback of the complete NPC drop catalog to this revision?')) {
            this.rollback(rev, true);
          }
        }, { disabled: rev === this.sourceRevision }));
    }));
  }

  // ---- Selection --------------------------------------------------------
  async select(ownerId) {
    const seq = ++this.selectSeq;
    this.creating = false;
    this.selectedOwner = ownerId;
    this.dropPlan();
    this.renderList();
    this.q('drops-editor')?.replaceChildren(el('div', { className: 'drops-muted', text: 'Loading the verified table…' }));
    let reply;
    try {
      reply = await this.call('NpcDropGet', ownerId, '');
    } catch (err) {
      if (seq !== this.selectSeq) return false;
      this.detail = null;
      this.working = null;
      this.q('drops-editor')?.replaceChildren(el('div', { className: 'load-error', text: errorText(err) }));
      return false;
    }
    if (seq !== this.selectSeq) return false;
    if (reply?.source_revision) this.sourceRevision = String(reply.source_revision);
    this.editingRevision = this.sourceRevision;
    if (reply?.item_icon_version) this.itemIconVersion = String(reply.item_icon_version);
    this.detail = reply || {};
    this.working = normalizeTable(this.detail.table);
    this.renderEditor();
    this.setLive(true, this.sourceRevision);
    return true;
  }

  startNew() {
    this.creating = true;
    this.working = newTable();
    this.detail = { history: [] };
    this.selectedOwner = 0;
    this.editingRevision = this.sourceRevision;
    this.dropPlan();
    this.renderList();
    this.renderEditor();
    this.status('Enter an NPC ID and add its first rule.');
  }

  // ---- Editor -----------------------------------------------------------
  // Every change of the working table drops the verified plan.
  changed() {
    this.dropPlan();
  }

  renderEditor() {
    const box = this.q('drops-editor');
    if (!box) return;
    const w = this.working;
    if (!w) {
      box.replaceChildren(el('div', { className: 'drops-muted', text: 'Select an NPC or create a new drop table.' }));
      return;
    }
    const stored = this.detail && this.detail.table ? this.detail.table : {};
    const title = (typeof stored.owner_name === 'string' && stored.owner_name) || w.npc_name_snapshot
      || `NPC ${w.owner_id}`;
    const actions = el('div', { className: 'drops-tools' });
    if (!this.creating) {
      actions.append(button('Delete', () => this.verify('delete'), { className: 'btn btn-sm btn-danger' }));
    }
    actions.append(button('Verify change', () => this.verify('upsert'), { className: 'btn btn-sm btn-primary' }));
    const parts = [
      el('div', { className: 'drops-head' },
        el('div', {},
          el('div', { className: 'drops-eyebrow',
            text: this.creating ? 'new table' : `based on ${shortRevision(this.editingRevision)}` }),
          el('h3', { className: 'drops-title', text: title })),
        actions),
    ];
    if (this.sourceRevision && this.editingRevision && this.sourceRevision !== this.editingRevision) {
      parts.push(el('div', { className: 'drops-warning' },
        el('strong', { text: 'A newer live revision exists.' }), ' ',
        'Refresh or re-select this NPC before verifying so an intervening edit cannot be overwritten.'));
    }
    parts.push(this.tableFields(w));
    parts.push(el('p', { className: 'drops-note' },
      el('strong', { text: 'Rate semantics stay explicit.' }), ' ',
      'Weighted rules retain the shuffled 0–max legacy roll. Imported independent rules retain the original '
      + 'inverse threshold and member/game-mode modifier; new direct chances use numerator ÷ denominator.'));
    parts.push(this.rulesBlock(w));
    parts.push(this.historyBlock());
    box.replaceChildren(...parts);
  }

  tableFields(w) {
    const owner = el('input', { attrs: { type: 'number', min: -65535, max: 14476, id: 'drops-owner' } });
    owner.value = String(w.owner_id ?? '');
    owner.disabled = !this.creating;
    owner.addEventListener('input', () => {
      w.owner_id = fieldNumber(owner.value);
      this.selectedOwner = w.owner_id;
      this.changed();
    });
    const rollMax = el('input', { attrs: { type: 'number', min: 1, max: 65535, id: 'drops-roll-max' } });
    rollMax.value = String(w.weighted_roll_max ?? '');
    rollMax.addEventListener('input', () => {
      w.weighted_roll_max = fieldNumber(rollMax.value);
      this.changed();
    });
    return el('div', { className: 'drops-fields' },
      el('label', {}, 'Stable NPC / owner ID', owner),
      el('label', {}, 'Weighted roll maximum (inclusive)', rollMax,
        el('span', { className: 'drops-muted', text: 'Legacy default 1300 means 1301 possible outcomes.' })));
  }

  rulesBlock(w) {
    const add = (type) => () => {
      w.rules.push(newRule(type));
      this.changed();
      this.renderEditor();
    };
    const head = el('div', { className: 'drops-rule-head' },
      el('span', { className: 'section-title', text: `Rules (${w.rules.length})` }),
      button('+ Weighted', add('weighted')),
      button('+ Independent', add('independent')),
      button('+ Scripted', add('script')));
    const cards = w.rules.length
      ? w.rules.map((rule, i) => this.ruleCard(w, rule, i))
      : [el('div', { className: 'drops-muted', text: 'No rules. Add one or delete this table.' })];
    return el('div', { className: 'drops-rules' }, head, ...cards);
  }

  ruleCard(w, rule, i) {
    const label = el('span', { className: 'pill drops-rate', text: rateLabel(rule) });
    const icon = el('span', { className: 'drops-icon' });
    const drawIcon = () => this.drawIcon(icon, rule);
    drawIcon();
    const edited = (key) => {
      rule.effective_chance = '';
      if (key === 'item_id') {
        rule.item_name = '';
        drawIcon();
      }
      label.textContent = rateLabel(rule);
      this.changed();
    };
    const select = (key, values) => {
      const s = el('select', { dataset: { field: key } }, ...optionList(values, rule[key]));
      s.addEventListener('change', () => {
        rule[key] = s.value;
        edited(key);
      });
      return s;
    };
    const number = (title, key, min) => {
      const input = el('input', { attrs: { type: 'number', min }, dataset: { field: key } });
      input.value = rule[key] === null || rule[key] === undefined ? '' : String(rule[key]);
      input.addEventListener('input', () => {
        rule[key] = fieldNumber(input.value);
        edited(key);
      });
      return el('label', {}, title, input);
    };
    const check = (title, key) => {
      const box = el('input', { attrs: { type: 'checkbox' }, dataset: { field: key } });
      box.checked = rule[key] === true;
      box.addEventListener('change', () => {
        rule[key] = box.checked;
        edited(key);
      });
      return el('label', {}, box, ` ${title}`);
    };
    const move = (to) => () => {
      [w.rules[i], w.rules[to]] = [w.rules[to], w.rules[i]];
      this.changed();
      this.renderEditor();
    };
    const head = el('div', { className: 'drops-rule-head' },
      el('strong', { text: `#${i + 1}` }),
      select('roll_type', ROLL_TYPES), select('behavior', BEHAVIORS), label,
      button('↑', move(i - 1), { disabled: i === 0 }),
      button('↓', move(i + 1), { disabled: i === w.rules.length - 1 }),
      button('×', () => {
        w.rules.splice(i, 1);
        this.changed();
        this.renderEditor();
      }));
    const itemField = number('Item ID', 'item_id', 0);
    itemField.append(icon);
    return el('div', { className: 'drops-rule', dataset: { rule: i } }, head,
      el('div', { className: 'drops-fields' },
        number('Stage', 'roll_stage', 1), itemField,
        number('Item ID + random', 'item_id_offset', 0), number('Minimum amount', 'minimum_amount', 0),
        number('Amount + random', 'amount_offset', 0), number('Weight', 'weight', 0),
        number('Chance numerator', 'chance_numerator', 0), number('Chance denominator', 'chance_denominator', 1),
        el('label', {}, 'Condition', select('condition_key', CONDITIONS))),
      el('div', { className: 'drops-checks' },
        check('Enabled', 'enabled'), check('Rare announcement', 'announce'),
        check('Member / mode rate scaling', 'member_scaled'),
        check('Preserve legacy inverse threshold', 'legacy_inverted'),
        check('Stop later stages when matched', 'stop_on_match')));
  }

  drawIcon(holder, rule) {
    holder.classList.remove('missing');
    const src = itemIconSrc(rule.item_id, this.itemIconVersion);
    if (!src) {
      holder.replaceChildren(el('span', { text: '—' }));
      return;
    }
    const img = el('img', { attrs: {
      src, width: 40, height: 40, loading: 'lazy', alt: '',
      title: rule.item_name || `Item ${rule.item_id}`,
    } });
    img.addEventListener('error', () => {
      img.hidden = true;
      img.style.display = 'none';
      holder.classList.add('missing');
      holder.append(el('span', { text: `#${rule.item_id}` }));
    });
    holder.replaceChildren(img);
  }

  historyBlock() {
    const rows = Array.isArray(this.detail?.history) ? this.detail.history : [];
    const block = el('div', { className: 'drops-history' },
      el('div', { className: 'section-title', text: 'Revision history & rollback' }));
    if (!rows.length) {
      block.append(el('div', { className: 'drops-muted', text: 'No NPC drop revisions are available.' }));
      return block;
    }
    for (const row of rows) {
      const rev = String(row.new_revision ?? '');
      const audit = row.audit_receipt_id === null || row.audit_receipt_id === undefined
        ? 'migration record' : `audit #${row.audit_receipt_id}`;
      const live = rev === this.sourceRevision;
      block.append(el('div', { className: 'drops-history-row', dataset: { revision: rev } },
        el('div', {},
          el('strong', { text: shortRevision(rev) }), ' ', String(row.summary ?? ''),
          el('div', { className: 'drops-muted', text: `${row.actor_name ?? ''} · ${row.published_at ?? ''} · ${audit}` })),
        el('div', { className: 'drops-tools' },
          button('Restore NPC', () => this.rollback(rev, false), { disabled: live }),
          button('Restore all', () => {
            if (this.dialogs.confirm('Verify a rollback of the complete drop catalog to this revision?')) {
              this.rollback(rev, true);
            }
          }, { disabled: live }))));
    }
    return block;
  }

  // ---- Verification and publication --------------------------------------
  dropPlan() {
    this.verifiedPlan = null;
    const panel = this.q('drops-plan');
    if (panel) {
      panel.classList.add('hide');
      panel.replaceChildren();
    }
  }

  async verify(operation) {
    if (!this.working) return;
    if (operation === 'delete' && !this.dialogs.confirm('Verify deletion of this complete drop table?')) return;
    this.status('Verifying the candidate against the live revision…');
    try {
      const plan = await this.call('NpcDropPreview', operation, candidateOf(this.working, operation),
        this.editingRevision);
      this.showPlan(plan);
      this.status('Candidate verified. Review every gate before publishing.', 'success');
    } catch (err) {
      this.dropPlan();
      this.status(errorText(err), 'error');
    }
  }

  async rollback(target, wholeCatalog) {
    this.status(`Verifying ${wholeCatalog ? 'whole-catalog' : 'per-NPC'} rollback…`);
    try {
      const plan = await this.call('NpcDropRollbackPreview', this.editingRevision || this.sourceRevision, target,
        this.working?.owner_id || 0, wholeCatalog);
      this.showPlan(plan);
      this.status('Rollback candidate verified. Review it before publishing.', 'success');
    } catch (err) {
      this.dropPlan();
      this.status(errorText(err), 'error');
    }
  }

  showPlan(plan) {
    this.verifiedPlan = plan || {};
    const p = this.verifiedPlan;
    const panel = this.q('drops-plan');
    if (!panel) return;
    const gates = (Array.isArray(p.gates) ? p.gates : []).map((g) => {
      const failed = g && g.passed === false;
      return el('div', { className: `drops-gate${failed ? ' blocked' : ''}` },
        el('strong', { text: `${failed ? '× ' : '✓ '}${spaced(g?.name)}` }), ' ', String(g?.detail ?? ''));
    });
    const publish = button('Publish live', () => this.publish(), {
      className: 'btn btn-sm btn-green', disabled: !canPublish(p),
    });
    publish.id = 'drops-publish';
    panel.replaceChildren(
      el('div', { className: 'section-title', text: 'Verified publication plan' }),
      el('div', { text: String(p.summary ?? '') }),
      el('div', { className: 'drops-muted',
        text: `${shortRevision(p.expected_revision)} → ${shortRevision(p.candidate_revision)} · ${p.rule_count ?? 0} rules` }),
      el('div', { className: 'drops-tools' },
        button('Cancel', () => {
          this.dropPlan();
          this.status('Verified plan discarded.');
        }),
        publish),
      ...gates);
    panel.classList.remove('hide');
    panel.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }

  async publish() {
    const plan = this.verifiedPlan;
    if (!canPublish(plan)) return;
    if (!this.dialogs.confirm('Publish this exact verified MySQL drop revision to the live world?')) return;
    this.status('Publishing and atomically swapping the gameserver drop snapshot…');
    let reply;
    try {
      reply = await this.call('NpcDropPublish', String(plan.plan_token ?? ''), true);
    } catch (err) {
      this.status(errorText(err), 'error');
      return;
    }
    const revision = String(reply?.source_revision || plan.candidate_revision || '');
    this.sourceRevision = revision;
    this.editingRevision = revision;
    this.dropPlan();
    this.creating = false;
    await Promise.all([this.loadList(), this.loadJournal()]);
    if (this.selectedOwner !== null && !(await this.select(this.selectedOwner))) {
      this.selectedOwner = null;
      this.detail = null;
      this.working = null;
      this.renderList();
      this.renderEditor();
    }
    this.status(`Published ${shortRevision(revision)}; the previous immutable revision remains rollback-ready.`,
      'success');
  }
}

export default function load(backend) {
  const section = document.querySelector('section.view[data-view="npc-drops"]');
  if (!section) return null;
  const view = new DropEditor(section, backend);
  view.start();
  return view;
}
