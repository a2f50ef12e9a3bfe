// A sequence's frames: read from its fields (the Harn form of combined ids
// or the split form of file ids and archive bases), loaded with their
// animation archives into a timeline, written back into the fields and
// into the sequence's TOML text.

const numbers = (v) => (Array.isArray(v) ? v.map(Number).filter(Number.isFinite).map(Math.trunc) : []);
const delayAt = (list, i) => (i < list.length ? list[i] : list.length ? list[list.length - 1] : 1);

// {format, frameRefs, frameDelays, loopCount} of a seq's fields.
export function normalizeSequenceFrames(fields) {
  const f = fields || {};
  const harn = numbers(f.harnFrameIds);
  const refs = [];
  const delays = [];
  if (f.hasHarnFrames === true || harn.length > 0) {
    const durations = numbers(f.harnFrameDurations);
    harn.forEach((raw, i) => {
      const id = raw >>> 0;
      if (id === 4294967295) return;
      refs.push({ archiveId: id >>> 16, fileId: id & 0xffff, combinedId: id });
      delays.push(delayAt(durations, i));
    });
    return { format: 'harn', frameRefs: refs, frameDelays: delays, loopCount: loopOf(f) };
  }
  const primary = numbers(f.primaryFrameIds);
  const bases = numbers(f.frameBases);
  const frameDelays = numbers(f.frameDelays);
  primary.forEach((fileId, i) => {
    const archiveId = i < bases.length ? bases[i] : bases[0];
    if (!Number.isInteger(archiveId) || archiveId < 0) return;
    if (fileId < 0 || fileId === 65535) return;
    refs.push({ archiveId, fileId });
    delays.push(delayAt(frameDelays, i));
  });
  return { format: 'split', frameRefs: refs, frameDelays: delays, loopCount: loopOf(f) };
}

function loopOf(fields) {
  const n = Number(fields.loopCount);
  return Number.isFinite(n) ? n : -1;
}

// Loads every archive the frames name (at once, through `loader`, the
// view's CacheFetchAnimArchive) and builds the playback.
export async function loadSequencePlayback(fields, loader) {
  const seq = normalizeSequenceFrames(fields);
  if (!seq.frameRefs.length) throw new Error('sequence has no playable frames');
  const archiveIds = [...new Set(seq.frameRefs.map((r) => r.archiveId))];
  const replies = await Promise.all(archiveIds.map((id) => loader(id)));
  const archives = {};
  archiveIds.forEach((id, i) => {
    let a = replies[i];
    if (typeof a === 'string') {
      try {
        a = JSON.parse(a);
      } catch {
        a = null;
      }
    }
    if (!a || typeof a !== 'object' || Array.isArray(a) || !a.base || !a.frames) {
      throw new Error(`animation archive ${id} is malformed`);
    }
    archives[id] = a;
  });
  return rebuildSequencePlayback({ ...seq, archives, archiveIds });
}

// The timeline of the playback's references over its loaded archives.
export function rebuildSequencePlayback(playback) {
  const archiveIds = [...new Set(playback.frameRefs.map((r) => r.archiveId))];
  const timeline = playback.frameRefs.map((ref) => {
    const archive = playback.archives[ref.archiveId];
    if (!archive) throw new Error(`animation archive ${ref.archiveId} is not loaded`);
    const deltas = archive.frames[ref.fileId] ?? archive.frames[String(ref.fileId)];
    if (!Array.isArray(deltas)) throw new Error(`animation archive ${ref.archiveId} has no frame ${ref.fileId}`);
    return { ...ref, base: archive.base, baseId: archive.baseId, deltas };
  });
  return {
    ...playback,
    archiveIds,
    timeline,
    primaryFrameIds: playback.frameRefs.map((r) => r.fileId),
    loopCount: Number(playback.loopCount),
  };
}

// The fields with the frame lists of `refs` and `delays` in `format`.
export function writeSequenceFrameFields(fields, format, refs, delays) {
  const d = refs.map((_, i) => delayAt(delays, i));
  const out = { ...(fields || {}) };
  if (format === 'harn') {
    out.harnFrameIds = refs.map((r) => (((r.archiveId & 0xffff) << 16) | (r.fileId & 0xffff)) | 0);
    out.harnFrameDurations = d;
    out.hasHarnFrames = true;
  } else {
    out.primaryFrameIds = refs.map((r) => r.fileId);
    out.frameBases = refs.map((r) => r.archiveId);
    out.frameDelays = d;
    out.hasFrames = true;
  }
  return out;
}

// The keys a save writes for each form.
export const FRAME_KEYS = Object.freeze({
  harn: ['harnFrameIds', 'harnFrameDurations'],
  split: ['primaryFrameIds', 'frameDelays', 'frameBases'],
});

export const tomlList = (values) => (values.length ? `[ ${values.join(', ')} ]` : '[ ]');

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Sets `key = [ ... ]` in a TOML text: a top-level line of the key is
// replaced with its whole list, even one that runs over several lines; a
// missing key goes before the first table header (or at the end when there
// is none), so the text never has the key twice or inside a table.
export function patchTomlList(toml, key, values) {
  const line = `${key} = ${tomlList(values)}`;
  const lines = String(toml || '').split('\n');
  const keyRe = new RegExp(`^\\s*${escapeRe(key)}\\s*=`);
  let firstTable = -1;
  for (let i = 0; i < lines.length; i++) {
    if (/^\s*\[/.test(lines[i])) {
      firstTable = i;
      break;
    }
    if (!keyRe.test(lines[i])) continue;
    let end = i;
    const value = lines[i].slice(lines[i].indexOf('=') + 1).trim();
    if (value.startsWith('[')) {
      let depth = 0;
      for (end = i; end < lines.length; end++) {
        const text = end === i ? value : lines[end];
        for (const ch of text.replace(/#.*$/, '')) {
          if (ch === '[') depth++;
          else if (ch === ']') depth--;
        }
        if (depth <= 0) break;
      }
      if (end >= lines.length) end = lines.length - 1;
    }
    lines.splice(i, end - i + 1, line);
    return lines.join('\n');
  }
  if (firstTable >= 0) {
    lines.splice(firstTable, 0, line);
    return lines.join('\n');
  }
  const text = lines.join('\n').replace(/\s+$/, '');
  return text ? `${text}\n${line}\n` : `${line}\n`;
}

// The seq's TOML with the frame lists of the fields written in `format`.
export function patchSequenceToml(toml, fields, format) {
  let out = toml;
  for (const key of FRAME_KEYS[format === 'harn' ? 'harn' : 'split']) out = patchTomlList(out, key, numbers(fields[key]));
  return out;
}
