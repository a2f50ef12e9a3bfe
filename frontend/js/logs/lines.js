// Log lines of the log workspace: splitting read chunks into lines, the level,
// logger and time stamp of each line, the level and text filter, and the text
// form used by Copy and Export. Pure functions: no document, no backend.

const LEVEL_WORD = /\b(FATAL|SEVERE|ERROR|WARNING|WARN|DEBUG|FINEST|FINER|FINE|CONFIG|INFO)\b/i;
const TROUBLE_WORD = /exception|throwable|failed|crash/i;
const LEADING_LOGGER = /^\[([^\]]{1,80})\]\s*/;
const LOOKS_LIKE_TIME = /^\d\d:\d\d:\d\d/;
const LOOKS_LIKE_DATE = /^\d{4}-\d\d-\d\d/;
const ISO_TIME = /\d{4}-\d\d-\d\d[T ]\d\d:\d\d:\d\d(?:[.,]\d+)?(?:Z|[+-]\d\d:?\d\d)?/;

// Parses one line of text read from `source` (a file name such as
// "launcher.log").
export function parseLine(text, source) {
  const levelMatch = LEVEL_WORD.exec(text);
  let level = 'INFO';
  if (levelMatch) level = levelMatch[1].toUpperCase();
  else if (TROUBLE_WORD.test(text)) level = 'ERROR';

  let logger = source;
  let message = text;
  const bracket = LEADING_LOGGER.exec(text);
  if (bracket && !LOOKS_LIKE_TIME.test(bracket[1]) && !LOOKS_LIKE_DATE.test(bracket[1])) {
    logger = bracket[1];
    message = text.slice(bracket[0].length);
  }
  const time = ISO_TIME.exec(text);
  return { level, logger, message, time: time ? time[0] : '', source };
}

// Splits `partial + text` on line feeds: the complete lines, and the tail
// without a line feed that waits for the next read.
export function splitChunk(partial, text) {
  const all = partial + text;
  const parts = all.split('\n');
  const rest = parts.pop();
  return { lines: parts.map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l)), partial: rest };
}

const RANKS = {
  DEBUG: 1, FINE: 1, FINER: 1, FINEST: 1,
  INFO: 2, CONFIG: 2,
  WARN: 3, WARNING: 3,
  ERROR: 4, SEVERE: 4, FATAL: 4,
};
export const LEVEL_CHOICES = Object.freeze({ ALL: 0, DEBUG: 1, INFO: 2, WARN: 3, ERROR: 4 });

export function levelRank(level) {
  return RANKS[level] || 2;
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// The case-insensitive expression of the text filter; text that is not a
// valid expression is matched literally.
export function filterExpression(text) {
  try {
    return new RegExp(text, 'i');
  } catch {
    return new RegExp(escapeRegExp(text), 'i');
  }
}

// A predicate over parsed lines for a level choice and a filter text.
export function lineFilter(levelChoice, text) {
  const min = LEVEL_CHOICES[levelChoice] || 0;
  const expr = text ? filterExpression(text) : null;
  return (line) => {
    if (levelRank(line.level) < min) return false;
    if (!expr) return true;
    expr.lastIndex = 0;
    return expr.test(`${line.logger} ${line.message}`);
  };
}

// One line as Copy and Export write it.
export function lineText(line) {
  const clock = /[T ](\d\d:\d\d:\d\d)/.exec(line.time || '');
  const stamp = clock ? `[${clock[1]}]` : ' '.repeat(9);
  return `${stamp} ${line.level.padEnd(5)} ${line.logger} — ${line.message}`;
}

export function linesText(lines) {
  let out = '';
  for (const line of lines) out += `${lineText(line)}\n`;
  return out;
}

// A byte count as the titles show it.
export function formatSize(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${Math.round(n / 1024)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

const CRASH_KIND_LABELS = { replay: 'replay', session_previous: 'session-prev' };

function dateTime(text) {
  return String(text || '').slice(0, 19).replace('T', ' ');
}

// The crash picker's entry for one crash log summary.
export function crashEntryLabel(c) {
  let label = `${c.name} [${CRASH_KIND_LABELS[c.kind] || 'hs_err'}]`;
  if (c.pid) label += ` · pid ${c.pid}`;
  label += ` · ${Math.max(1, Math.round((Number(c.size) || 0) / 1024))} KB · ${dateTime(c.modified_at)}`;
  return label;
}

// The count the crash badge shows.
export function crashBadgeCount(list) {
  return list.filter((c) => c.kind === 'hs_err' || c.kind === 'replay').length;
}

// GetCrashLog answers the file's summary fields beside its content.
export function crashTitle(content) {
  const name = content.name || 'crash log';
  return `${name}${content.truncated ? ' (truncated to 1 MB)' : ''} · ${dateTime(content.modified_at)}`;
}
