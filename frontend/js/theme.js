// Turns the theme part of the launcher settings into the look of the page:
// style variables on the root element, the body's font, size and text shadow,
// and the "no-anim" and "dynamic-accent" body classes.
//
// The arithmetic is kept in pure functions (no DOM) so that it can be checked
// on its own; applyTheme is the only function that touches the document.

// What each offered font falls back to: faces of its own kind, then the
// generic family of that kind. Other names fall back to the sans-serif faces.
const SANS_TAIL = '-apple-system, BlinkMacSystemFont, sans-serif';
const FALLBACKS = {
  'JetBrains Mono': '"DejaVu Sans Mono", monospace',
  Cinzel: '"DejaVu Serif", serif',
  'Instrument Serif': '"DejaVu Serif", serif',
};
// Generic family names, written without quotes.
const GENERIC = new Set(['system-ui', 'sans-serif', 'serif', 'monospace', 'cursive', 'fantasy', 'ui-monospace',
  'ui-serif', 'ui-sans-serif', 'ui-rounded']);

// Red, green and blue of a colour written as three or six hexadecimal digits,
// with or without a leading "#", surrounding spaces ignored; null otherwise.
export function parseHexColor(text) {
  if (typeof text !== 'string') return null;
  let hex = text.trim();
  if (hex.startsWith('#')) hex = hex.slice(1);
  if (!/^([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(hex)) return null;
  if (hex.length === 3) hex = hex.replace(/./g, (d) => d + d);
  return {
    r: parseInt(hex.slice(0, 2), 16),
    g: parseInt(hex.slice(2, 4), 16),
    b: parseInt(hex.slice(4, 6), 16),
  };
}

// Each channel moved 15% of the way to white, as "#rrggbb" in lower case.
export function lighterHex({ r, g, b }) {
  const up = (c) => Math.round(c + (255 - c) * 0.15).toString(16).padStart(2, '0');
  return `#${up(r)}${up(g)}${up(b)}`;
}

export function rgba({ r, g, b }, alpha) {
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

// The text shadow for a strength of 0 to 100; "none" for no shadow.
export function textShadow(strength) {
  const s = Math.min(1, Math.max(0, strength / 100));
  if (s === 0) return 'none';
  return `0 1px 2px rgba(0, 0, 0, ${s.toFixed(2)})`;
}

// The font family list for a font name: the name (quoted, unless it is a
// generic family), then its fallbacks.
export function fontStack(font) {
  const name = String(font).replace(/["\\]/g, '');
  const head = GENERIC.has(name) ? name : `"${name}"`;
  return `${head}, ${FALLBACKS[name] || SANS_TAIL}`;
}

// What applyTheme does to the page, worked out from a settings record:
// vars (style variables for the root element), font, fontSize and shadow
// (each undefined when the record leaves it alone) and the two body classes.
export function themeChanges(settings) {
  const s = settings || {};
  const vars = {};
  const accent = parseHexColor(s.theme_color);
  if (accent) {
    const values = {
      '': s.theme_color,
      '-2': lighterHex(accent),
      '-soft': rgba(accent, 0.16),
      '-soft-2': rgba(accent, 0.24),
    };
    for (const [suffix, value] of Object.entries(values)) {
      vars[`--accent${suffix}`] = value;
      vars[`--red${suffix}`] = value;
    }
  }
  const gold = parseHexColor(s.theme_accent_color);
  if (gold) {
    vars['--gold'] = s.theme_accent_color;
    vars['--gold-soft'] = rgba(gold, 0.18);
  }
  const out = { vars, noAnim: s.animations === false, dynamicAccent: s.dynamic_accent === true };
  if (typeof s.font === 'string' && s.font !== '') {
    out.font = fontStack(s.font);
    vars['--ui-font'] = out.font;
  }
  if (typeof s.font_size === 'number' && s.font_size >= 10 && s.font_size <= 20) {
    out.fontSize = `${s.font_size}px`;
    vars['--ui-font-size'] = out.fontSize;
  }
  if (typeof s.font_shadow === 'number' && Number.isFinite(s.font_shadow)) {
    out.shadow = textShadow(s.font_shadow);
    vars['--ui-text-shadow'] = out.shadow;
  }
  return out;
}

// Applies the theme part of a settings record to the page.
export function applyTheme(settings) {
  const change = themeChanges(settings);
  const root = document.documentElement;
  for (const [name, value] of Object.entries(change.vars)) root.style.setProperty(name, value);
  const body = document.body;
  if (!body) return;
  if (change.font !== undefined) body.style.fontFamily = change.font;
  if (change.fontSize !== undefined) {
    // The root's size scales every text of the page; the body keeps it too.
    root.style.fontSize = change.fontSize;
    body.style.fontSize = change.fontSize;
  }
  if (change.shadow === 'none') body.style.removeProperty('text-shadow');
  else if (change.shadow !== undefined) body.style.textShadow = change.shadow;
  body.classList.toggle('no-anim', change.noAnim);
  body.classList.toggle('dynamic-accent', change.dynamicAccent);
}
