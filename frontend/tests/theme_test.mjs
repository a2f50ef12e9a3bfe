// The theme arithmetic: colours, the lighter accent, the tints and the shadow.
import assert from 'node:assert/strict';
import test from 'node:test';

import { fontStack, parseHexColor, themeChanges } from '../js/theme.js';

test('parseHexColor reads three or six digits and nothing else', () => {
  const cases = [
    ['#abc', { r: 0xaa, g: 0xbb, b: 0xcc }],
    ['  9B5CF6 ', { r: 155, g: 92, b: 246 }],
    ['#D4a34A', { r: 212, g: 163, b: 74 }],
    ['#abcd', null],
    ['#gggggg', null],
    ['', null],
    ['rgb(1,2,3)', null],
    [undefined, null],
  ];
  for (const [text, want] of cases) assert.deepEqual(parseHexColor(text), want, String(text));
});

test('themeChanges works the settings out into style values', () => {
  const cases = [
    {
      name: 'short accent moves 15% to white',
      settings: { theme_color: '#abc' },
      vars: {
        '--accent': '#abc',
        '--accent-2': '#b7c5d4',
        '--accent-soft': 'rgba(170, 187, 204, 0.16)',
        '--accent-soft-2': 'rgba(170, 187, 204, 0.24)',
        '--red': '#abc',
        '--red-2': '#b7c5d4',
        '--red-soft': 'rgba(170, 187, 204, 0.16)',
        '--red-soft-2': 'rgba(170, 187, 204, 0.24)',
      },
    },
    {
      name: 'default accent and gold',
      settings: { theme_color: '#9B5CF6', theme_accent_color: '#D4A34A' },
      vars: {
        '--accent': '#9B5CF6',
        '--accent-2': '#aa74f7',
        '--accent-soft': 'rgba(155, 92, 246, 0.16)',
        '--gold': '#D4A34A',
        '--gold-soft': 'rgba(212, 163, 74, 0.18)',
      },
    },
    { name: 'unreadable colours change nothing', settings: { theme_color: 'purple', theme_accent_color: '#12' },
      vars: {}, absent: ['--accent', '--red', '--gold'] },
    { name: 'full shadow', settings: { font_shadow: 100 }, vars: { '--ui-text-shadow': '0 1px 2px rgba(0, 0, 0, 1.00)' } },
    { name: 'no shadow', settings: { font_shadow: 0 }, vars: { '--ui-text-shadow': 'none' } },
    { name: 'shadow over 100 is kept at 1', settings: { font_shadow: 250 }, vars: { '--ui-text-shadow': '0 1px 2px rgba(0, 0, 0, 1.00)' } },
    { name: 'shadow 35', settings: { font_shadow: 35 }, vars: { '--ui-text-shadow': '0 1px 2px rgba(0, 0, 0, 0.35)' } },
    { name: 'font and size', settings: { font: 'Cinzel', font_size: 20 },
      vars: { '--ui-font': '"Cinzel", "DejaVu Serif", serif', '--ui-font-size': '20px' } },
    { name: 'size out of range and empty font are left alone', settings: { font: '', font_size: 9 },
      vars: {}, absent: ['--ui-font', '--ui-font-size'] },
  ];
  for (const c of cases) {
    const got = themeChanges(c.settings).vars;
    for (const [name, value] of Object.entries(c.vars)) assert.equal(got[name], value, `${c.name}: ${name}`);
    for (const name of c.absent || []) assert.equal(got[name], undefined, `${c.name}: ${name}`);
  }
});

test('each offered font falls back to faces of its own kind', () => {
  const cases = [
    ['Inter', '"Inter", -apple-system, BlinkMacSystemFont, sans-serif'],
    ['system-ui', 'system-ui, -apple-system, BlinkMacSystemFont, sans-serif'],
    ['Segoe UI', '"Segoe UI", -apple-system, BlinkMacSystemFont, sans-serif'],
    ['Cinzel', '"Cinzel", "DejaVu Serif", serif'],
    ['Instrument Serif', '"Instrument Serif", "DejaVu Serif", serif'],
    ['JetBrains Mono', '"JetBrains Mono", "DejaVu Sans Mono", monospace'],
    ['Some "Font"\\', '"Some Font", -apple-system, BlinkMacSystemFont, sans-serif'],
  ];
  for (const [font, stack] of cases) assert.equal(fontStack(font), stack, font);
});

test('body classes follow animations and dynamic accent exactly', () => {
  const cases = [
    [{}, false, false],
    [{ animations: false }, true, false],
    [{ animations: true, dynamic_accent: true }, false, true],
    [{ dynamic_accent: 'yes' }, false, false],
  ];
  for (const [settings, noAnim, dynamicAccent] of cases) {
    const got = themeChanges(settings);
    assert.deepEqual([got.noAnim, got.dynamicAccent], [noAnim, dynamicAccent], JSON.stringify(settings));
  }
});
