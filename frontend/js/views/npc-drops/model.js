// The drop table editor's rules without the document: the working table
// made from a backend reply, new rules by roll type, rate labels, item
// icon addresses, revisions in short form and whether a plan may go live.

export const PER_PAGE = 100;
export const ROLL_TYPES = Object.freeze(['weighted', 'independent', 'script']);
export const BEHAVIORS = Object.freeze([
  'item', 'quest_head', 'animated_tokens', 'random_hill_giant', 'defender_progression', 'halt',
]);
export const CONDITIONS = Object.freeze(['none', 'quest_npc', 'action_not_timed_out']);
export const OWNER_TYPES = Object.freeze([
  ['npc', 'NPC tables'],
  ['system', 'System reward tables'],
  ['all', 'All tables'],
]);
export const DEFAULT_ROLL_MAX = 1300;
export const MAX_ICON_ITEM = 1000000;
export const ICON_PREFIX = '/_morvi/item-icons/';

// A vocabulary value as the lists show it.
export const spaced = (value) => String(value ?? '').replaceAll('_', ' ');

const num = (v, fallback = 0) => {
  if (v === undefined || v === null || v === '') return fallback;
  const n = Number(v);
  return Number.isFinite(n) ? n : fallback;
};
// 0 when absent or 0.
const numOrZero = (v) => num(v, 0) || 0;
const text = (v, fallback) => (typeof v === 'string' && v !== '' ? v : fallback);

export function normalizeRule(rule = {}) {
  const r = rule || {};
  const denominator = num(r.chance_denominator, 1);
  return {
    roll_stage: r.roll_stage === undefined || r.roll_stage === null ? 40 : num(r.roll_stage, 40),
    roll_type: text(r.roll_type, 'weighted'),
    behavior: text(r.behavior, 'item'),
    item_id: r.item_id === null || r.item_id === undefined ? null : num(r.item_id, null),
    item_id_offset: numOrZero(r.item_id_offset),
    minimum_amount: r.minimum_amount === undefined || r.minimum_amount === null ? 1 : num(r.minimum_amount, 1),
    amount_offset: numOrZero(r.amount_offset),
    weight: numOrZero(r.weight),
    chance_numerator: numOrZero(r.chance_numerator),
    chance_denominator: denominator === 0 ? 1 : denominator,
    legacy_inverted: r.legacy_inverted === true,
    member_scaled: r.member_scaled === true,
    condition_key: text(r.condition_key, 'none'),
    stop_on_match: r.stop_on_match === true,
    announce: r.announce === true,
    enabled: r.enabled !== false,
    item_name: typeof r.item_name === 'string' ? r.item_name : '',
    effective_chance: typeof r.effective_chance === 'string' ? r.effective_chance : '',
  };
}

// The working table of a NpcDropGet reply's `table`.
export function normalizeTable(table = {}) {
  const t = table || {};
  return {
    owner_id: num(t.owner_id, 0),
    npc_name_snapshot: text(t.owner_name, text(t.npc_name_snapshot, '')),
    weighted_roll_max: t.weighted_roll_max === undefined || t.weighted_roll_max === null
      ? DEFAULT_ROLL_MAX : num(t.weighted_roll_max, DEFAULT_ROLL_MAX),
    rules: Array.isArray(t.rules) ? t.rules.map(normalizeRule) : [],
  };
}

export function newTable() {
  return { owner_id: 0, npc_name_snapshot: '', weighted_roll_max: DEFAULT_ROLL_MAX, rules: [] };
}

const STAGE_BY_TYPE = { weighted: 40, independent: 20, script: 50 };

export function newRule(rollType) {
  const weighted = rollType === 'weighted';
  return {
    roll_stage: STAGE_BY_TYPE[rollType] ?? 40,
    roll_type: rollType,
    behavior: 'item',
    item_id: 995,
    item_id_offset: 0,
    minimum_amount: 1,
    amount_offset: 0,
    weight: weighted ? 1 : 0,
    chance_numerator: weighted ? 0 : 1,
    chance_denominator: 1,
    legacy_inverted: false,
    member_scaled: false,
    condition_key: 'none',
    stop_on_match: false,
    announce: false,
    enabled: true,
    item_name: '',
    effective_chance: '',
  };
}

export function rateLabel(rule) {
  if (rule.effective_chance) return rule.effective_chance;
  if (!rule.enabled) return 'disabled';
  if (rule.roll_type === 'weighted') return `weight ${rule.weight}`;
  if (rule.legacy_inverted) return `legacy threshold ${rule.chance_numerator}/1000`;
  if (rule.chance_numerator >= rule.chance_denominator) return 'always';
  return `${rule.chance_numerator} / ${rule.chance_denominator}`;
}

// The icon address of an item id, or null for an id without one.
export function itemIconSrc(id, version) {
  if (typeof id !== 'number' || !Number.isInteger(id) || id < 0 || id > MAX_ICON_ITEM) return null;
  const v = version ? `?v=${encodeURIComponent(version)}` : '';
  return `${ICON_PREFIX}${id}.png${v}`;
}

export function shortRevision(rev) {
  const s = typeof rev === 'string' ? rev : rev == null ? '' : String(rev);
  return s ? `${s.slice(0, 12)}…` : '—';
}

export function errorText(err) {
  if (err && typeof err.message === 'string' && err.message) return err.message;
  if (typeof err === 'string' && err) return err;
  if (err && typeof err.text === 'string' && err.text) return err.text;
  return 'Unknown NPC drop error';
}

export const pageCount = (total) => Math.max(1, Math.ceil(num(total, 0) / PER_PAGE));
export const hasNextPage = (page, total) => PER_PAGE * page < num(total, 0);

// Whether a plan may be published: safe, and no gate failed (a gate
// without `passed` counts as passed).
export function canPublish(plan) {
  if (!plan || plan.safe_to_publish !== true) return false;
  const gates = Array.isArray(plan.gates) ? plan.gates : [];
  return !gates.some((g) => g && g.passed === false);
}

// What a verification sends: a deep copy of the working table without the
// display fields, or only the owner for a deletion.
export function candidateOf(working, operation) {
  if (operation === 'delete') return { owner_id: working.owner_id };
  const copy = JSON.parse(JSON.stringify(working));
  for (const rule of copy.rules) {
    delete rule.item_name;
    delete rule.effective_chance;
  }
  return copy;
}

// A rule's number field as typed: null when empty, else the number.
export const fieldNumber = (value) => (value === '' || value == null ? null : Number(value));
