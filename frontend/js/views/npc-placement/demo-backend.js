// The placement editor's demonstration backend, for the interface opened in
// an ordinary browser: 72 sample placements around the town at (3200, 3200),
// a short list of NPC names, one staged draft and a plan whose five gates
// pass. It answers the calls the editor makes with the shapes the launcher's
// methods return, keeps what is staged and applies what is published.
import { el } from '../../dom.js';

const NAMES = ['Goblin', 'Guard', 'Banker', 'Cow', 'Chicken', 'Giant_rat', 'Man', 'Woman', 'Dark_wizard', 'Imp'];
const SOURCES = ['primary', 'primary', 'supplemental', 'runtime'];
const REVISION_A = '3f1c9a7e'.repeat(8);
const UNDERLAY_REVISION = '0d5e'.repeat(16);
const GATES = ['source_revision_current', 'drafts_valid', 'unique_targets', 'backup_written', 'runtime_reload_ready'];

const later = (value) => new Promise((resolve) => setTimeout(() => resolve(value), 30));
const refuse = (message) => new Promise((_, reject) => setTimeout(() => reject(new Error(message)), 30));
const copy = (v) => JSON.parse(JSON.stringify(v));

function samplePlacements() {
  const out = new Map();
  for (let i = 0; i < 72; i++) {
    const npc = (i % NAMES.length) + 1;
    const source = SOURCES[i % SOURCES.length];
    const x = 3130 + ((i * 37) % 140);
    const y = 3130 + ((i * 71 + (i >> 3) * 29) % 140);
    const walk = (i % 11) - 8;
    const key = `${source}/${i + 1}`;
    out.set(key, {
      key, npc_id: npc, name: NAMES[npc - 1], x, y, plane: i % 12 === 11 ? 1 : 0, walk_type: walk,
      bounds_enabled: walk >= 0 && i % 2 === 0, min_x: x - 3, max_x: x + 3, min_y: y - 3, max_y: y + 3,
      description: i % 3 === 0 ? '' : `${NAMES[npc - 1].replace(/_/g, ' ')} spawn`, source,
      editable: source !== 'runtime', source_line_number: i + 1, record_sha256: `${(i + 16).toString(16)}`.repeat(32).slice(0, 64),
    });
  }
  return out;
}

function tileImage(region, plane) {
  const canvas = el('canvas');
  canvas.width = 64;
  canvas.height = 64;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = `rgb(${52 + ((region * 7) % 40) + 20 * plane}, ${92 + ((region * 13) % 60)}, 60)`;
  ctx.fillRect(0, 0, 64, 64);
  ctx.fillStyle = '#f5f0e1';
  ctx.font = 'bold 12px sans-serif';
  ctx.fillText(String(region), 8, 36);
  return canvas.toDataURL('image/png');
}

export function createPlacementDemoBackend() {
  const placements = samplePlacements();
  let revision = REVISION_A;
  let serial = 1;
  let drafts = [];
  const plans = new Map();
  const regions = [];
  for (let c = 45; c < 55; c++) for (let r = 45; r < 55; r++) regions.push((c << 8) | r);

  const draftStatus = (d) => (d.base_revision === revision ? 'staged' : 'conflict');
  const draftOf = (key) => drafts.find((d) => d.key === key);
  const item = (p) => ({ ...p, draft_status: draftOf(p.key) ? draftStatus(draftOf(p.key)) : 'clean' });
  const draftJson = (d) => {
    const p = d.placement || copy(placements.get(d.key) || {});
    const npcName = (NAMES[p.npc_id - 1] || `NPC ${p.npc_id}`).replace(/_/g, ' ');
    return { id: d.id, revision: String(d.revision), status: draftStatus(d), operation: d.operation, key: d.key,
      placement: { ...p, npc_name: npcName }, npc_name: npcName, actor_name: 'Demo operator', saved_at: d.saved_at };
  };
  const addDraft = (operation, key, placement) => {
    const d = { id: `draft-${serial++}`, revision: 1, operation, key, placement, base_revision: revision,
      saved_at: '2026-12-30T18:00:00Z' };
    drafts.push(d);
    return d;
  };
  // The one staged draft of the sample: the first primary spawn moved by two tiles.
  const first = placements.get('primary/1');
  addDraft('update', first.key, { ...copy(first), x: first.x + 2 });

  const issuesOf = (p) => {
    const issues = [];
    const whole = (k, lo, hi) => Number.isInteger(p[k]) && p[k] >= lo && p[k] <= hi;
    if (!whole('npc_id', 1, 14476)) issues.push({ path: 'npc_id', severity: 'error', message: 'Choose the NPC this placement spawns.' });
    if (!whole('x', 0, 32767) || !whole('y', 0, 32767)) issues.push({ path: 'x', severity: 'error', message: 'Outside the world.' });
    if (p.plane > 3 || p.x > 16383 || p.y > 16383) {
      issues.push({ path: 'plane', severity: 'warning', message: 'Outside the world viewer\'s limits.' });
    }
    return issues;
  };

  return {
    NpcPlacementUnderlay: () => later({ revision: UNDERLAY_REVISION, regions, tile_size: 64 }),
    NpcPlacementUnderlayTile: (region, plane, rev) => {
      if (rev !== UNDERLAY_REVISION || !regions.includes(region) || plane < 0 || plane > 3) return refuse('No such tile.');
      return later(tileImage(region, plane));
    },
    NpcPlacementList: (search, page, per, plane, movement, source, draft) => {
      const text = String(search || '').toLowerCase();
      const all = [...placements.values()].map(item);
      const rows = all.filter((p) => (plane < 0 || p.plane === plane)
        && (movement === 'all' || (movement === 'fixed') === (p.walk_type < 0))
        && (source === 'all' || p.source === source) && (draft === 'all' || p.draft_status === draft)
        && (!text || `${p.name} ${p.key} #${p.npc_id} ${p.description}`.toLowerCase().includes(text)));
      const planes = {};
      for (const p of all) planes[p.plane] = (planes[p.plane] || 0) + 1;
      return later({
        items: rows.slice((page - 1) * per, page * per), total: rows.length, page, per,
        summary: { total: all.length, configured: all.length, fixed_facing: all.filter((p) => p.walk_type < 0).length,
          roaming: all.filter((p) => p.walk_type >= 0).length, planes, staged: drafts.length,
          viewer_excluded: all.filter((p) => p.plane > 3 || p.x > 16383 || p.y > 16383).length },
        scope: { managed: ['npc_spawns.primary', 'npc_spawns.supplemental'], excluded: ['instanced minigame spawns'] },
        source_revision: revision,
      });
    },
    NpcPlacementMap: (plane) => later({
      points: [...placements.values()].filter((p) => p.plane === plane).map((p) => ({
        key: p.key, npc_id: p.npc_id, name: p.name, x: p.x, y: p.y, plane: p.plane, source: p.source, editable: p.editable,
      })),
      source_revision: revision,
    }),
    NpcPlacementGet: (key) => {
      const p = placements.get(key);
      if (!p) return refuse('There is no such placement.');
      const d = draftOf(key);
      return later({ placement: item(p), source_line_number: p.source_line_number, source_revision: revision,
        ...(d ? { draft: draftJson(d) } : {}) });
    },
    NpcPlacementValidate: (placement) => {
      const issues = issuesOf(placement);
      return later({ ok: !issues.some((i) => i.severity === 'error'), issues });
    },
    NpcPlacementStage: (operation, key, placement, sourceRevision, queueId, queueRevision) => {
      if (sourceRevision !== revision) return refuse('The live placements changed; reload first.');
      if (placement) {
        const issues = issuesOf(placement);
        if (issues.some((i) => i.severity === 'error')) return later({ ok: false, issues });
      }
      let d = queueId ? drafts.find((x) => x.id === queueId) : null;
      if (queueId && (!d || String(d.revision) !== queueRevision)) return refuse('The staged draft changed since it was read.');
      if (d) {
        d.revision += 1;
        d.operation = operation;
        d.placement = placement;
      } else {
        d = addDraft(operation, key, placement);
      }
      return later({ ok: true, issues: [], draft: draftJson(d) });
    },
    NpcPlacementStaging: () => later({ items: drafts.map(draftJson), summary: { total: drafts.length } }),
    NpcPlacementDiscard: (id, rev) => {
      const d = drafts.find((x) => x.id === id);
      if (!d || String(d.revision) !== rev) return refuse('The staged draft changed since it was read.');
      drafts = drafts.filter((x) => x !== d);
      return later({ ok: true, discarded: id });
    },
    NpcPlacementPreview: (ids) => {
      const chosen = drafts.filter((d) => ids.includes(d.id));
      const token = `demo-plan-${serial++}`;
      plans.set(token, chosen.map((d) => d.id));
      const after = placements.size + chosen.filter((d) => d.operation === 'create').length
        - chosen.filter((d) => d.operation === 'delete').length;
      return later({
        safe_to_publish: true, plan_token: token,
        gates: GATES.map((name) => ({ name, passed: true, detail: 'Passed in the demonstration.' })),
        warnings: ['Every active NPC entity is cleared and respawned.'],
        expected_revision: revision, candidate_revision: 'c0ffee00'.repeat(8), operation_count: chosen.length,
        before_count: placements.size, after_count: after,
      });
    },
    NpcPlacementPublish: (token, confirm) => {
      const ids = plans.get(token);
      if (!ids || confirm !== true) return refuse('This plan cannot be published.');
      plans.delete(token);
      for (const d of drafts.filter((x) => ids.includes(x.id))) {
        if (d.operation === 'delete') placements.delete(d.key);
        else {
          const key = d.operation === 'create' ? `primary/${100 + serial++}` : d.key;
          const before = placements.get(key) || { key, source: 'primary', editable: true, source_line_number: serial };
          placements.set(key, { ...before, ...d.placement, key, name: NAMES[d.placement.npc_id - 1] || `NPC ${d.placement.npc_id}` });
        }
      }
      drafts = drafts.filter((x) => !ids.includes(x.id));
      revision = `${serial.toString(16)}`.padStart(8, '0').repeat(8);
      return later({ ok: true, source_revision: revision, runtime: { backup_id: `demo-backup-${serial}`, configured_spawns: placements.size } });
    },
    MorviDefinitionList: (kind, search, page, per) => {
      const text = String(search).toLowerCase();
      const rows = NAMES.map((name, i) => ({ id: i + 1, name, status: 'clean' }))
        .filter((r) => r.name.toLowerCase().includes(text) || String(r.id) === text);
      return later({ kind, total: rows.length, page, per, items: rows.slice((page - 1) * per, page * per) });
    },
    MorviDefinitionGet: (kind, id) => {
      const name = NAMES[id - 1];
      if (!name) return refuse('There is no such NPC.');
      return later({ kind, id, liveDefinition: { name } });
    },
  };
}
