// Writes a static copy of the sign-in pane for the start-up benchmark's
// floors: the page as the boot leaves it once the pane is shown, without
// its scripts, with every style rule in one sheet beside it and images as
// data addresses, so that a bare web view and the launcher's own shell draw
// the same pane without running the interface.
//   node bench/static_pane.mjs OUT_DIR      (writes pane.html and pane.css)
// MORVI_GENERATED_DIR names the build's generated interface folder.
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startServer, launchBrowser, openPage, booted, fakeBindings } from '../frontend/tests/harness.mjs';

const out = process.argv[2];
if (!out || !process.env.MORVI_GENERATED_DIR) {
  console.error('usage: MORVI_GENERATED_DIR=... node bench/static_pane.mjs OUT_DIR');
  process.exit(2);
}
const methods = JSON.parse(await readFile(
  path.join(process.env.MORVI_GENERATED_DIR, 'js', 'bindings', 'methods.json'), 'utf8'));

// What a first start answers: no stored session, no pending link, defaults.
const INIT = () => {
  const answers = {
    Version: '3.04',
    LastTab: 'home',
    LoadConfig: { username: '', remember_me: true, install_uuid_configured: true, font_size: 13 },
    ConsumeDeepLink: { success: false, error: 'no pending link' },
    RevalidateStoredToken: { success: false, error: 'No saved session.' },
    GetLauncherStatus: { version: '3.04' },
  };
  window.__morviCall = (name) => Promise.resolve(answers[name] ?? null);
  window.runtime = { EventsOn: () => () => {}, EventsOff: () => {} };
};

const server = await startServer({
  extra: { '/js/bindings/app.js': ['text/javascript', fakeBindings(methods.map((m) => m.name))] },
});
const chrome = await launchBrowser();
try {
  const { page } = await openPage(chrome.browser, 'about:blank', { init: INIT });
  await page.goto(server.url);
  await booted(page);
  await page.waitForFunction(() => document.body.dataset.pane === 'login');
  const copy = await page.evaluate(async () => {
    const css = [];
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) css.push(rule.cssText);
    }
    const toData = async (src) => {
      const blob = await (await fetch(src)).blob();
      return new Promise((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result);
        reader.readAsDataURL(blob);
      });
    };
    const doc = document.documentElement.cloneNode(true);
    for (const el of doc.querySelectorAll('script, link, style, template')) el.remove();
    const images = [...doc.querySelectorAll('img[src]')];
    const live = [...document.querySelectorAll('img[src]')];
    for (let i = 0; i < images.length; i += 1) {
      if (!live[i].src.startsWith('data:')) images[i].setAttribute('src', await toData(live[i].src));
    }
    // Form state the boot set as properties, kept as attributes.
    const inputs = [...doc.querySelectorAll('input')];
    [...document.querySelectorAll('input')].forEach((el, i) => {
      if (el.checked) inputs[i].setAttribute('checked', '');
      if (el.value) inputs[i].setAttribute('value', el.value);
    });
    const head = doc.querySelector('head');
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = 'pane.css';
    head.append(link);
    return { html: '<!doctype html>\n' + doc.outerHTML, css: css.join('\n') };
  });
  await mkdir(out, { recursive: true });
  await writeFile(path.join(out, 'pane.html'), copy.html);
  await writeFile(path.join(out, 'pane.css'), copy.css);
} finally {
  await chrome.close();
  await server.close();
}
