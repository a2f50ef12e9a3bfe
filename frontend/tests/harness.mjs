// Test support for the interface: a small static server for frontend/ with
// the shell's security headers, and a headless Chromium driven by
// playwright-core.
import { createServer } from 'node:http';
import { mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const frontendDir = path.resolve(here, '..');
const nodeModules = path.resolve(frontendDir, '..', 'node_modules');

// The same policy the launcher's shell sends with every page asset.
const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self'; style-src-attr 'unsafe-inline'; " +
  "img-src 'self' data: blob:; font-src 'self'; connect-src 'self'; object-src 'none'; " +
  "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.json': 'application/json',
};

// What the build generates into the bundle (the rendered icons), when the
// test runs from a build folder.
const generatedDir = process.env.MORVI_GENERATED_DIR || '';

const VENDOR = {
  '/vendor/qrcode.js': path.join(nodeModules, 'qrcode-generator', 'qrcode.js'),
  '/vendor/three.module.js': path.join(nodeModules, 'three', 'build', 'three.module.js'),
};

// Serves frontend/ on 127.0.0.1. `missing` lists paths answered 404; `extra`
// maps paths to [content type, body] served in place of files. `frameSrc`
// is the origin the policy lets frames show (as the launcher's shell lets
// the world map's); `csp` replaces the policy whole.
export async function startServer({ missing = [], extra = {}, frameSrc = '', csp = '' } = {}) {
  const policy = csp || CSP.replace("connect-src 'self'; ", `connect-src 'self'; frame-src ${frameSrc || "'none'"}; `);
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let p = decodeURIComponent(url.pathname);
    if (p === '/') p = '/index.html';
    const send = (status, type, body) => {
      res.writeHead(status, {
        'Content-Type': type,
        'Content-Security-Policy': policy,
        'X-Content-Type-Options': 'nosniff',
        'Cache-Control': 'no-store',
      });
      res.end(body);
    };
    if (missing.includes(p)) return send(404, 'text/plain', 'not found');
    if (extra[p]) return send(200, extra[p][0], extra[p][1]);
    const file = VENDOR[p] || path.join(frontendDir, path.normalize(p));
    if (!VENDOR[p] && !file.startsWith(frontendDir + path.sep)) return send(403, 'text/plain', 'no');
    const candidates = [file];
    if (generatedDir && !VENDOR[p]) candidates.push(path.join(generatedDir, path.normalize(p)));
    for (const f of candidates) {
      try {
        const body = await readFile(f);
        return send(200, TYPES[path.extname(f)] || 'application/octet-stream', body);
      } catch {
        // Try the next place.
      }
    }
    send(404, 'text/plain', 'not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

// playwright starts every browser with a fresh temporary profile of its own.
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

// Opens the page in a fresh 1024x700 context and collects console lines and
// page errors.
export async function openPage(browser, url, { init } = {}) {
  const context = await browser.newContext({ viewport: { width: 1024, height: 700 } });
  const page = await context.newPage();
  const consoleLines = [];
  const pageErrors = [];
  page.on('console', (m) => consoleLines.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  if (init) await page.addInitScript(init);
  await page.goto(url);
  return { page, context, consoleLines, pageErrors };
}

// The page of a browser test file: `page` served at /test.html and its
// module `boot` at /test-boot.js (with the other paths of `extra`), a server
// and a browser started before the file's tests and closed after them.
// Returns the opener: a fresh context on the page (with `query` after its
// address) once its boot has set window.ready.
export function servedTestPage(page, boot, extra = {}) {
  let server;
  let browser;
  before(async () => {
    server = await startServer({
      extra: {
        '/test.html': ['text/html; charset=utf-8', page],
        '/test-boot.js': ['text/javascript; charset=utf-8', boot],
        ...extra,
      },
    });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return async (query = '') => {
    const opened = await openPage(browser.browser, `${server.url}/test.html${query}`);
    await opened.page.waitForFunction(() => window.ready === true);
    return opened;
  };
}

// Waits for the boot of the application module to finish.
export async function booted(page) {
  await page.evaluate(async () => {
    const app = await import('/js/app.js');
    await app.booted;
  });
}

// A stand-in for the generated binding module: each export forwards to the
// shell's call function by name, so a test can answer calls by name.
export function fakeBindings(names) {
  return names
    .map((n) => `export function ${n}(...a) { return window.__morviCall(${JSON.stringify(n)}, a); }`)
    .join('\n');
}

export const screenshotDir = process.env.MORVI_SCREENSHOT_DIR || '';

// Saves a screenshot of the page under the screenshot folder, when one is set.
export async function shot(page, name) {
  if (!screenshotDir) return;
  await mkdir(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

// An init script that makes the page believe it runs in the launcher window:
// bound calls go to window.__morviCall, answered by name from
// window.__answers (a value; {reject: message}; {sequence: [answers...]},
// the last one repeated; or {deferred: true}, settled later by
// window.__settle(name, {value} or {reject})), and recorded in
// window.__calls. The runtime keeps its listeners in window.__listeners and
// window.__emit(name, payload) sends a shell event.
export function nativeStandIn(answers) {
  return `(() => {
    window.__calls = [];
    window.__answers = ${JSON.stringify(answers)};
    window.__pending = {};
    const answer = (a) => {
      if (a && typeof a === 'object' && 'reject' in a) return Promise.reject(new Error(a.reject));
      return Promise.resolve(a === undefined ? null : a);
    };
    window.__morviCall = (name, args) => {
      window.__calls.push([name, ...args]);
      const a = window.__answers[name];
      if (a && typeof a === 'object' && a.deferred === true) {
        return new Promise((resolve) => {
          (window.__pending[name] ||= []).push(resolve);
        }).then((s) => answer('reject' in s ? s : s.value));
      }
      if (a && typeof a === 'object' && 'sequence' in a) {
        return answer(a.sequence.length > 1 ? a.sequence.shift() : a.sequence[0]);
      }
      return answer(a);
    };
    window.__settle = (name, settlement) => {
      const resolve = (window.__pending[name] || []).shift();
      if (!resolve) throw new Error('no pending call of ' + name);
      resolve(settlement);
    };
    window.__listeners = {};
    window.__emit = (name, payload) => (window.__listeners[name] || []).forEach((cb) => cb(payload));
    window.runtime = {
      EventsOn: (name, cb) => {
        (window.__listeners[name] ||= []).push(cb);
        return () => {
          window.__listeners[name] = window.__listeners[name].filter((c) => c !== cb);
        };
      },
      EventsOff: () => {}, Quit: () => {}, WindowMinimise: () => {}, WindowToggleMaximise: () => {},
    };
  })();`;
}
