// The browser-pairing card of the sign-in pane: "Sign in with browser", and
// the device-key choice of the second factor, which carries the pending
// challenge. The launcher registers a pairing and opens its approve page;
// the card shows the code to compare and polls until the browser approves
// or denies it, it expires, the user cancels or leaves the pane. One
// pairing runs at a time: a newer start ends the older loop.
//
// initPairing(backend, { enterDashboard }) wires the card and returns the
// start function for the sign-in module's setBrowserPairing().
import { byId, messageOf, setText, show } from '../dom.js';
import { PollLoop } from './human-check.js';

export const POLL_MS = 2000;
const MIN_DEADLINE_S = 60;
const DEFAULT_DEADLINE_S = 600;

const TEXT = {
  opening: 'Opening browser…',
  browserButton: 'Sign in with browser',
  startFailed: "Couldn't start browser sign-in: ",
  waiting: 'Waiting for approval…',
  timedOut: 'Sign-in timed out. Click Cancel and try again.',
};

// How long the card polls: the larger of a minute and the pairing's own
// time, ten minutes when the backend gave none.
export function pairingDeadlineS(expiresIn) {
  if (typeof expiresIn !== 'number' || !(expiresIn > 0)) return DEFAULT_DEADLINE_S;
  return Math.max(MIN_DEADLINE_S, expiresIn);
}

// null while the pairing waits (or the answer says nothing), else the
// outcome: "approved" with a user, or "ended" with an error.
export function pairingOutcome(result) {
  if (!result || typeof result !== 'object') return null;
  if (result.success && result.user) return 'approved';
  const error = typeof result.error === 'string' ? result.error : '';
  return error === '' || error === 'pending' ? null : 'ended';
}

const loop = new PollLoop({ intervalMs: POLL_MS, defaultTtlS: DEFAULT_DEADLINE_S });
let backend = null;
let hooks = {};
let deviceCode = '';
let approvePage = '';
let cancelled = false;

const onLoginPane = () => document.body.dataset.pane === 'login';

function showCard(on) {
  show(byId('pairCard'), on);
  show(byId('loginCard'), !on);
}

function showLoginError(text) {
  const line = byId('loginError');
  setText(line, text);
  show(line, text !== '');
}

// Starts one pairing; the returned promise settles once the card shows (or
// the start failed), while the polling goes on behind it.
function start(challenge, button) {
  let started;
  const shown = new Promise((resolve) => { started = resolve; });
  run(challenge, button, started);
  return shown;
}

async function run(challenge, button, started) {
  const browserBtn = byId('browserSignInBtn');
  if (button) button.disabled = true;
  setText(browserBtn, TEXT.opening);
  const restoreButtons = () => {
    if (button) button.disabled = false;
    setText(browserBtn, TEXT.browserButton);
  };
  let startError = null;
  let result = null;
  cancelled = false;
  const { outcome } = await loop.run({
    start: async () => {
      try {
        const pair = await backend.StartBrowserPair(typeof challenge === 'string' ? challenge : '');
        return { pair: pair || {}, ttl: pairingDeadlineS(pair && pair.expires_in) };
      } catch (err) {
        startError = err;
        throw err;
      }
    },
    onTicket: ({ pair }) => {
      deviceCode = typeof pair.device_code === 'string' ? pair.device_code : '';
      approvePage = typeof pair.approve_url === 'string' ? pair.approve_url : '';
      setText('pairCode', pair.verification_code || '----');
      setText('pairStatus', TEXT.waiting);
      showCard(true);
      restoreButtons();
      started();
    },
    poll: () => backend.PollBrowserPair(deviceCode),
    decide: (answer) => {
      const o = pairingOutcome(answer);
      if (o) result = answer;
      return o;
    },
    wanted: () => !cancelled && onLoginPane(),
  });
  started();
  if (outcome === 'failed') {
    restoreButtons();
    showLoginError(TEXT.startFailed + messageOf(startError));
  } else if (outcome === 'approved') {
    deviceCode = '';
    showCard(false);
    hooks.enterDashboard?.(result.user);
  } else if (outcome === 'ended') {
    deviceCode = '';
    setText('pairStatus', result.error);
  } else if (outcome === 'timed-out' && !cancelled) {
    setText('pairStatus', TEXT.timedOut);
  }
}

function cancel() {
  cancelled = true;
  loop.cancel();
  deviceCode = '';
  showCard(false);
}

export function initPairing(backendArg, hooksArg = {}) {
  backend = backendArg;
  hooks = hooksArg;
  const cancelBtn = byId('pairCancelBtn');
  if (cancelBtn && cancelBtn.dataset.wired !== 'true') {
    cancelBtn.dataset.wired = 'true';
    cancelBtn.addEventListener('click', cancel);
    byId('pairReopenBtn')?.addEventListener('click', () => {
      if (!approvePage) return;
      Promise.resolve()
        .then(() => backend.OpenExternal(approvePage))
        .catch(() => {});
    });
  }
  return start;
}
