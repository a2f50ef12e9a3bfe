// The frameless window's own title bar: window buttons, the version pill and
// the launcher update button.
import { callBackend, hasMethod } from '../backend.js';
import { byId as $ } from '../dom.js';

const INTERACTIVE = 'button, a, input, select, textarea, [role="button"]';
const UP_TO_DATE_RESET_MS = 3000;
const NOT_IN_THIS_VERSION = 'Not in this version';

export const titlebarUpdateState = { current: null, server: null, available: false };

let upToDateTimer = 0;

// Window buttons and the double click that toggles maximise. Only wired with
// the launcher's backend and the shell's runtime; in a browser they do nothing.
export function wireWindowButtons(backend, runtime) {
  const bar = $('titlebar') || document.querySelector('.titlebar');
  if (!bar || !backend || !runtime) return;
  bar.addEventListener('dblclick', (e) => {
    if (e.button !== 0) return;
    if (e.target instanceof Element && e.target.closest(INTERACTIVE)) return;
    runtime.WindowToggleMaximise?.();
  });
  bar.querySelectorAll('[data-win]').forEach((btn) => {
    btn.addEventListener('click', () => {
      const action = btn.getAttribute('data-win');
      if (action === 'min') runtime.WindowMinimise?.();
      else if (action === 'max') runtime.WindowToggleMaximise?.();
      else if (action === 'close') requestClose(backend, runtime);
    });
  });
}

// The close button asks the backend; it hides the window itself while a game
// runs or when the user chose the tray, and answers "quit" otherwise.
export async function requestClose(backend, runtime) {
  let answer;
  try {
    answer = await callBackend(backend, 'RequestClose');
  } catch (err) {
    runtime.Quit?.();
    return;
  }
  if (answer === 'quit') runtime.Quit?.();
}

// Shows an UpdateStatus in the version pill and on the update button.
export function applyTitlebarUpdate(status) {
  const btn = $('titlebarUpdateBtn');
  if (!btn || !status) return;
  const ver = $('titlebarVer');
  const st = titlebarUpdateState;
  if (status.current_version) st.current = status.current_version;
  if (status.server_version) st.server = status.server_version;
  st.available = !!status.needs_update;
  clearTimeout(upToDateTimer);
  if (st.available) {
    if (ver) ver.textContent = `v${status.current_version} → v${status.server_version}`;
    btn.textContent = 'Update now';
    btn.classList.add('available');
    btn.style.borderColor = 'var(--green, #4ade80)';
    btn.style.color = 'var(--green, #4ade80)';
    return;
  }
  if (ver && status.current_version) ver.textContent = `v${status.current_version}`;
  btn.textContent = 'Up to date';
  btn.classList.remove('available');
  btn.style.borderColor = '';
  btn.style.color = '';
  upToDateTimer = setTimeout(() => {
    if (!titlebarUpdateState.available && btn.textContent === 'Up to date') btn.textContent = 'Check';
  }, UP_TO_DATE_RESET_MS);
}

// The quiet check that the frame runs after start and every five minutes.
export async function titlebarBackgroundCheck(backend, native) {
  if (!native || !hasMethod(backend, 'CheckForUpdate')) return;
  try {
    applyTitlebarUpdate(await callBackend(backend, 'CheckForUpdate'));
  } catch (err) {
    // Offline or no answer: the pill keeps what it shows.
  }
}

// The manual update button.
export function wireUpdateButton(backend) {
  const btn = $('titlebarUpdateBtn');
  if (!btn || btn.dataset.wired === 'true') return;
  btn.dataset.wired = 'true';
  btn.addEventListener('click', async () => {
    if (btn.disabled) return;
    // A build that cannot check for updates says so, then offers the check again.
    if (!hasMethod(backend, 'CheckForUpdate')) {
      btn.textContent = NOT_IN_THIS_VERSION;
      clearTimeout(upToDateTimer);
      upToDateTimer = setTimeout(() => {
        if (btn.textContent === NOT_IN_THIS_VERSION) btn.textContent = 'Check';
      }, UP_TO_DATE_RESET_MS);
      return;
    }
    btn.disabled = true;
    if (titlebarUpdateState.available) {
      btn.textContent = 'Updating…';
      try {
        await callBackend(backend, 'PerformSelfUpdate');
        btn.textContent = 'Check';
      } catch (err) {
        btn.textContent = 'Update failed — retry';
        console.error('[update] manual self-update failed', err);
      }
      btn.disabled = false;
      return;
    }
    btn.textContent = 'Checking…';
    try {
      applyTitlebarUpdate(await callBackend(backend, 'CheckForUpdate'));
      if (titlebarUpdateState.available) {
        btn.textContent = 'Updating…';
        try {
          await callBackend(backend, 'PerformSelfUpdate');
        } catch (err) {
          // The label stays; the next click retries.
        }
      }
    } catch (err) {
      btn.textContent = 'Offline — retry';
    }
    btn.disabled = false;
  });
}
