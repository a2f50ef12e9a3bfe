// Every bound method that the interface names (in a call, in a check for the
// method, or as a key of the preview backend) is registered by this build,
// or stands in tests/methods_not_built.txt. A misspelt name would otherwise
// be a rejected call that the page swallows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { register } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const jsDir = path.resolve(here, '..', 'js');

// Literals shaped like method names that are not methods.
const NOT_METHODS = new Set(['KeyI', 'ModelList', 'ContextMenu', 'ArrowUp', 'ArrowDown']);

async function sources(dir) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== 'bindings') out.push(...(await sources(p)));
    } else if (entry.name.endsWith('.js')) {
      out.push([path.relative(jsDir, p), await readFile(p, 'utf8')]);
    }
  }
  return out;
}

// Method names in a module's text: the name given to callBackend or
// hasMethod, a method called on a backend object, and any string literal
// shaped like a method name (two or more capitalised words run together).
export function namedMethods(text) {
  const names = new Set();
  const patterns = [
    /\b(?:callBackend|hasMethod)\(\s*[\w.()]+\s*,\s*['"`]([A-Za-z]\w*)['"`]/g,
    /\b\w*[bB]ackend(?:\(\))?\??\.([A-Z]\w*)\b/g,
    /['"`]([A-Z][a-z0-9]+(?:[A-Z][a-z0-9]*)+)['"`]/g,
  ];
  for (const re of patterns) for (const m of text.matchAll(re)) names.add(m[1]);
  return [...names].filter((n) => !NOT_METHODS.has(n));
}

async function bound() {
  const dir = process.env.MORVI_GENERATED_DIR;
  assert.ok(dir, 'MORVI_GENERATED_DIR names the build\'s generated interface folder');
  const list = JSON.parse(await readFile(path.join(dir, 'js', 'bindings', 'methods.json'), 'utf8'));
  return new Set(list.map((m) => m.name));
}

async function notBuilt() {
  const text = await readFile(path.join(here, 'methods_not_built.txt'), 'utf8');
  return new Set(text.split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#')));
}

test('the pattern finds the names a module calls', () => {
  const text = `
    callBackend(backend, 'GetNews'); hasMethod(purgeBackend, "IsGameRunning");
    await backend.VerifyStart(); app.activeBackend().LastTab(); runPurge(btn, 'x', 'PurgeClientJar');
    label.textContent = 'Stop'; e.code !== 'KeyI'; fontStack('JetBrains Mono');`;
  assert.deepEqual(namedMethods(text).sort(),
    ['GetNews', 'IsGameRunning', 'LastTab', 'PurgeClientJar', 'VerifyStart']);
});

test('every method the interface names is bound or listed as not built yet', async () => {
  const methods = await bound();
  const pending = await notBuilt();
  const unknown = [];
  const named = new Set();
  for (const [file, text] of await sources(jsDir)) {
    for (const name of namedMethods(text)) {
      named.add(name);
      if (!methods.has(name) && !pending.has(name)) unknown.push(`${file}: ${name}`);
    }
  }
  // The preview answers by method name too. Its modules import the
  // generated ones (js/bindings/), which only the build tree holds.
  const generated = path.join(process.env.MORVI_GENERATED_DIR, 'js', 'bindings');
  const hook = `
    const bindings = ${JSON.stringify(new URL(`file://${jsDir}/bindings/`).href)};
    const generated = ${JSON.stringify(new URL(`file://${generated}/`).href)};
    export async function resolve(specifier, context, next) {
      const found = await next(specifier, context).catch(() => null);
      if (found) return found;
      const url = new URL(specifier, context.parentURL).href;
      if (url.startsWith(bindings)) return next(generated + url.slice(bindings.length), context);
      return next(specifier, context);
    }`;
  register(`data:text/javascript,${encodeURIComponent(hook)}`);
  globalThis.window = globalThis.window || {};
  const { createPreviewBackend } = await import('../js/preview-backend.js');
  for (const name of Object.keys(createPreviewBackend())) {
    named.add(name);
    if (!methods.has(name) && !pending.has(name)) unknown.push(`preview-backend.js: ${name}`);
  }
  assert.deepEqual(unknown, [], 'names that no bound method has');
  assert.deepEqual([...pending].filter((n) => methods.has(n)), [],
    'bound methods still listed as not built');
  assert.deepEqual([...pending].filter((n) => !named.has(n)), [], 'listed names that nothing uses');
});
