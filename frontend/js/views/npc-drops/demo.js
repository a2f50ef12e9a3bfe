// The drop editor's demonstration backend, for the page outside the
// launcher: the six drop methods answered from fixed sample data (18 small
// tables of two rules each, one imported revision, and a safe plan for
// every verification). Nothing it is given changes what it answers.
const REVISION = 'demo0imported0revision0000000000000000000000';
const NAMES = [
  'Goblin', 'Cow', 'Chicken', 'Guard', 'Man', 'Woman', 'Giant rat', 'Imp', 'Dark wizard',
  'Hill giant', 'Skeleton', 'Zombie', 'Barbarian', 'Black knight', 'Giant spider', 'Lesser demon',
  'Moss giant', 'Ice warrior',
];

const rules = () => [
  { roll_stage: 20, roll_type: 'independent', behavior: 'item', item_id: 526, item_id_offset: 0, minimum_amount: 1,
    amount_offset: 0, weight: 0, chance_numerator: 1, chance_denominator: 1, legacy_inverted: false,
    member_scaled: false, condition_key: 'none', stop_on_match: false, announce: false, enabled: true,
    item_name: 'Bones' },
  { roll_stage: 40, roll_type: 'weighted', behavior: 'item', item_id: 995, item_id_offset: 0, minimum_amount: 5,
    amount_offset: 10, weight: 600, chance_numerator: 0, chance_denominator: 1, legacy_inverted: false,
    member_scaled: false, condition_key: 'none', stop_on_match: false, announce: false, enabled: true,
    item_name: 'Coins' },
];

const TABLES = NAMES.map((name, i) => ({ owner_id: i + 1, owner_name: name }));
const IMPORTED = {
  new_revision: REVISION, published_at: '2026-01-01T00:00:00Z', summary: 'Imported the legacy drop definitions',
  actor_name: 'migration', action: 'import', owner_id: null, table_count: TABLES.length,
  rule_count: TABLES.length * 2, audit_receipt_id: null,
};

export function createDropDemo() {
  const ok = (v) => Promise.resolve(v);
  const plan = (summary) => ok({
    safe_to_publish: true, plan_token: 'demo-plan', summary, expected_revision: REVISION,
    candidate_revision: REVISION, rule_count: TABLES.length * 2,
    gates: [{ name: 'demonstration_only', passed: true, detail: 'The demonstration publishes nothing.' }],
  });
  return {
    NpcDropList: (search, page, per, type) => {
      const q = String(search || '').toLowerCase();
      const rows = type === 'system' ? [] : TABLES.filter((t) => !q || t.owner_name.toLowerCase().includes(q)
        || String(t.owner_id) === q);
      const p = Math.max(1, page | 0);
      return ok({
        items: rows.slice((p - 1) * per, p * per).map((t) => ({
          ...t, rule_count: 2, weighted_count: 1, independent_count: 1, script_count: 0,
        })),
        total: rows.length,
        summary: { table_count: TABLES.length, rule_count: TABLES.length * 2, npc_table_count: TABLES.length,
          system_table_count: 0 },
        source_revision: REVISION,
      });
    },
    NpcDropGet: (owner) => {
      const t = TABLES.find((row) => row.owner_id === owner);
      if (!t) return Promise.reject(new Error(`No drop table for owner #${owner}.`));
      return ok({
        table: { ...t, npc_name_snapshot: t.owner_name, weighted_roll_max: 1300, rules: rules() },
        history: [IMPORTED], source_revision: REVISION, item_icon_version: 'demo',
      });
    },
    NpcDropHistory: () => ok({ items: [IMPORTED], source_revision: REVISION }),
    NpcDropPreview: (operation, table) => plan(`${operation} the drop table of #${table?.owner_id ?? 0}`),
    NpcDropRollbackPreview: () => plan('Restore the imported revision'),
    NpcDropPublish: () => ok({ source_revision: REVISION }),
  };
}
