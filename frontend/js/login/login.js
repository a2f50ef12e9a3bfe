// The sign-in pane: credentials, the human check, the second-factor method
// choice, the sign-in at start-up, the reaction to an expired session and the
// sign-out.
//
// The frame hands in its backend and these hooks (missing ones are skipped):
//   enterDashboard(user)  the step after every successful sign-in
//   setPane(name)         switches the top-level pane
//   applyAuthority(user)  sets the current user and re-gates the page
//   getCurrentUser()      the current user or null
//   setCurrentUser(user)  sets the current user without re-gating
//   loadedViews           the Set of views whose loader has run
//   native                true when the launcher's own backend is present
//
// Every text that comes from the backend is put into the page as text.
import { byId, messageOf, show } from '../dom.js';
import { PollLoop } from './human-check.js';

const WEBSITE = 'https://morvi.gg';
const PASSWORD_RESET_PAGE = `${WEBSITE}/forgot-password`;

const POLL_MS = 1500;
const DEFAULT_CHECK_TTL_S = 180;

const TEXT = {
  formIncomplete: 'The sign-in form is incomplete. Reopen the launcher and try again.',
  badEmail: 'Enter a valid email address.',
  chooseMethod: 'Choose an authenticator app or recovery code, or use your device key.',
  network: 'Network error — try again.',
  failed: 'Sign-in failed.',
  expired:
    'Your eight-hour launcher authorization expired. Sign in again to continue; after your ' +
    'password, choose Device key, Authenticator app, or Recovery code.',
};

const CHECK_TEXT = {
  idle: 'Verify you are human',
  preview: 'Verification only works in the launcher build.',
  opening: 'Opening browser…',
  failed: 'Verification failed — try again.',
  solving: 'Solve the challenge in your browser…',
  verified: 'Verified',
  expired: 'Verification expired — click to retry.',
  timedOut: 'Verification timed out — click to retry.',
};

const DEVICE_KEY_HINT = 'Windows Hello, biometrics, or security key';

let backend = null;
let hooks = {};
let wired = false;

let pendingChallenge = null;
let chosenMethod = '';
let humanCheckId = '';
let expiryGuard = false;
let busy = false;
let rememberOn = false;
// The human check's polling: a newer check, leaving the pane or a session
// change ends the running one.
const humanCheck = new PollLoop({ intervalMs: POLL_MS, defaultTtlS: DEFAULT_CHECK_TTL_S });
// Starts a browser pairing; given by the pairing card's module when present.
let browserPairing = null;

// RevalidateStoredToken's answer when no session was stored.
const NO_SAVED_SESSION = 'No saved session.';

const $ = byId;
const onLoginPane = () => document.body.dataset.pane === 'login';

function showError(text) {
  const el = $('loginError');
  if (!el) return;
  el.textContent = text;
  show(el, text !== '');
}

function hideError() {
  showError('');
}

function setButton(label, enabled) {
  const btn = $('signinBtn');
  if (!btn) return;
  btn.textContent = label;
  btn.disabled = !enabled;
}

// The sign-in button as the current form wants it.
function restoreButton() {
  if (!pendingChallenge) setButton('Sign in', true);
  else if (chosenMethod === 'authenticator') setButton('Verify code', true);
  else if (chosenMethod === 'recovery') setButton('Verify recovery code', true);
  else setButton('Choose a method', false);
}

export function isValidEmail(text) {
  return /^[^\s@]+@[^\s@.]+(\.[^\s@.]+)+$/.test(text);
}

// ---- human check ----

function setCheckState(state, text) {
  const slot = $('turnstileSlot');
  if (!slot) return;
  slot.dataset.state = state;
  const label = $('turnstileText');
  if (label) label.textContent = text;
}

// Back to an unverified widget; any running check stops.
function resetHumanCheck() {
  humanCheck.cancel();
  humanCheckId = '';
  setCheckState('idle', CHECK_TEXT.idle);
}

async function runHumanCheck() {
  if (!hooks.native) {
    setCheckState('error', CHECK_TEXT.preview);
    return;
  }
  humanCheckId = '';
  setCheckState('busy', CHECK_TEXT.opening);
  const sessionOf = (ticket) => (ticket && typeof ticket.session === 'string' ? ticket.session : '');
  const { outcome, ticket } = await humanCheck.run({
    start: () => backend.VerifyStart(),
    onTicket: () => setCheckState('busy', CHECK_TEXT.solving),
    poll: (t) => backend.VerifyPoll(sessionOf(t)),
    decide: (status) => (status === 'verified' || status === 'expired' ? status : null),
    wanted: onLoginPane,
  });
  if (outcome === 'verified') {
    humanCheckId = sessionOf(ticket);
    setCheckState('verified', CHECK_TEXT.verified);
  } else if (outcome === 'expired') {
    setCheckState('error', CHECK_TEXT.expired);
  } else if (outcome === 'failed') {
    setCheckState('error', CHECK_TEXT.failed);
  } else if (outcome === 'timed-out') {
    setCheckState('error', CHECK_TEXT.timedOut);
  }
}

// ---- forms ----

function showBrowserSection(on) {
  show($('browserSignInSection'), on && browserPairing !== null);
}

function markMethod(btn, on) {
  if (!btn) return;
  btn.classList.toggle('active', on);
  btn.setAttribute('aria-pressed', on ? 'true' : 'false');
}

// The sign-in card in place of the pairing card.
function showSignInCard() {
  show($('pairCard'), false);
  show($('loginCard'), true);
}

// The password form, as at start; the e-mail address stays.
function showPasswordForm() {
  pendingChallenge = null;
  chosenMethod = '';
  busy = false;
  const code = $('login2FA');
  if (code) code.value = '';
  show($('login2FAMethods'), false);
  show($('login2FARow'), false);
  show($('loginCredentialFields'), true);
  show($('registerBtn'), true);
  show($('loginBackBtn'), false);
  showBrowserSection(true);
  const title = $('loginTitle');
  if (title) title.textContent = 'Sign in';
  for (const id of ['loginDeviceKeyChoice', 'loginAuthenticatorChoice', 'loginRecoveryChoice']) {
    markMethod($(id), false);
  }
  setButton('Sign in', true);
}

// Which second factors a challenge offers.
export function offeredMethods(methods) {
  const m = methods && typeof methods === 'object' ? methods : {};
  const hasAuthenticator = Object.prototype.hasOwnProperty.call(m, 'authenticator');
  return {
    deviceKey: m.device_key === true,
    authenticator: hasAuthenticator ? m.authenticator !== false : true,
    recovery: hasAuthenticator ? m.recovery === true : true,
  };
}

function showMethodChoice(methods) {
  const offer = offeredMethods(methods);
  offer.deviceKey = offer.deviceKey && browserPairing !== null;
  chosenMethod = '';
  const code = $('login2FA');
  if (code) code.value = '';
  show($('login2FARow'), false);
  show($('loginCredentialFields'), false);
  show($('registerBtn'), false);
  showBrowserSection(false);
  show($('login2FAMethods'), true);
  const buttons = [
    [$('loginDeviceKeyChoice'), offer.deviceKey],
    [$('loginAuthenticatorChoice'), offer.authenticator],
    [$('loginRecoveryChoice'), offer.recovery],
  ];
  for (const [btn, on] of buttons) {
    show(btn, on);
    markMethod(btn, false);
  }
  show($('loginDeviceKeyHint'), offer.deviceKey);
  show($('loginBackBtn'), true);
  const title = $('loginTitle');
  if (title) title.textContent = 'Two-factor authentication';
  setButton('Choose a method', false);
  const first = buttons.find(([btn, on]) => btn && on);
  if (first) first[0].focus();
}

function chooseCodeMethod(method) {
  if (!pendingChallenge) return;
  chosenMethod = method;
  const recovery = method === 'recovery';
  markMethod($('loginAuthenticatorChoice'), !recovery);
  markMethod($('loginRecoveryChoice'), recovery);
  markMethod($('loginDeviceKeyChoice'), false);
  const code = $('login2FA');
  code.value = '';
  code.inputMode = recovery ? 'text' : 'numeric';
  code.placeholder = recovery ? 'Enter an unused recovery code' : 'Enter the six-digit code';
  $('login2FALabel').textContent = recovery ? 'Recovery Code' : 'Authentication Code';
  show($('login2FARow'), true);
  code.focus();
  setButton(recovery ? 'Verify recovery code' : 'Verify code', true);
}

function chooseDeviceKey() {
  if (!pendingChallenge || !browserPairing) return;
  const hint = $('loginDeviceKeyHint');
  if (hint) hint.textContent = 'Opening your browser…';
  Promise.resolve()
    .then(() => browserPairing(pendingChallenge, $('loginDeviceKeyChoice')))
    .catch(() => {})
    .finally(() => {
      if (hint) hint.textContent = DEVICE_KEY_HINT;
    });
}

function setRemember(on) {
  rememberOn = on;
  const box = $('rememberBox');
  if (!box) return;
  box.classList.toggle('on', on);
  box.textContent = on ? '✓' : '';
  box.setAttribute('aria-checked', on ? 'true' : 'false');
}

// Back on the pane after a session, the box shows the stored setting again,
// so that signing in anew keeps a remembered session remembered.
function showRememberSetting(cfg) {
  if (cfg && typeof cfg.remember_me === 'boolean') setRemember(cfg.remember_me);
}

function signedIn(user) {
  resetHumanCheck();
  showPasswordForm();
  const pass = $('loginPass');
  if (pass) pass.value = '';
  hooks.enterDashboard?.(user);
}

async function submit() {
  if (busy) return;
  hideError();
  let email = '';
  if (!pendingChallenge) {
    const input = $('loginEmail');
    if (!input) {
      showError(TEXT.formIncomplete);
      return;
    }
    input.value = input.value.trim();
    email = input.value;
    if (!isValidEmail(email)) {
      showError(TEXT.badEmail);
      input.focus();
      return;
    }
  } else if (!chosenMethod) {
    showError(TEXT.chooseMethod);
    return;
  }
  busy = true;
  const challenge = pendingChallenge;
  setButton(challenge ? 'Verifying…' : 'Signing in…', false);
  let result;
  try {
    result = challenge
      ? await backend.VerifyTwoFA(challenge, ($('login2FA')?.value || '').trim(), rememberOn)
      : await backend.Login(email, $('loginPass')?.value || '', humanCheckId, rememberOn);
  } catch (err) {
    busy = false;
    showError(messageOf(err) || TEXT.network);
    restoreButton();
    return;
  }
  busy = false;
  if (result && result.success) {
    signedIn(result.user);
    return;
  }
  if (result && result.needs_2fa) {
    pendingChallenge = typeof result.challenge === 'string' ? result.challenge : '';
    showMethodChoice(result.two_factor_methods);
    return;
  }
  showError((result && typeof result.error === 'string' && result.error) || TEXT.failed);
  restoreButton();
}

function openExternal(address) {
  Promise.resolve()
    .then(() => backend.OpenExternal(address))
    .catch(() => {});
}

function wire() {
  if (wired) return;
  wired = true;
  $('signinBtn')?.addEventListener('click', submit);
  for (const id of ['loginEmail', 'loginPass', 'login2FA']) {
    $(id)?.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        submit();
      }
    });
  }
  $('loginPassToggle')?.addEventListener('click', () => {
    const pass = $('loginPass');
    const plain = pass.type === 'password';
    pass.type = plain ? 'text' : 'password';
    const toggle = $('loginPassToggle');
    toggle.textContent = plain ? 'hide' : 'show';
    toggle.setAttribute('aria-label', plain ? 'Hide password' : 'Show password');
  });
  // The page's generic check-box wiring may already have flipped the box on
  // a click on the box itself; the state kept here decides, so every click
  // anywhere on the label is exactly one flip.
  $('rememberLabel')?.addEventListener('click', (e) => {
    e.preventDefault();
    setRemember(!rememberOn);
  });
  const slot = $('turnstileSlot');
  slot?.addEventListener('click', runHumanCheck);
  slot?.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      runHumanCheck();
    }
  });
  $('loginAuthenticatorChoice')?.addEventListener('click', () => chooseCodeMethod('authenticator'));
  $('loginRecoveryChoice')?.addEventListener('click', () => chooseCodeMethod('recovery'));
  $('loginDeviceKeyChoice')?.addEventListener('click', chooseDeviceKey);
  $('loginBackBtn')?.addEventListener('click', () => {
    hideError();
    showPasswordForm();
    $('loginPass')?.focus();
  });
  $('browserSignInBtn')?.addEventListener('click', () => {
    if (browserPairing) browserPairing('', $('browserSignInBtn'));
  });
  $('forgotLink')?.addEventListener('click', (e) => {
    e.preventDefault();
    openExternal(PASSWORD_RESET_PAGE);
  });
  $('loginWebsiteLink')?.addEventListener('click', (e) => {
    e.preventDefault();
    openExternal(WEBSITE);
  });
}

// Wires the sign-in pane once its partial is in the page.
export function initLogin(backendArg, hooksArg) {
  backend = backendArg;
  hooks = { native: !!window.runtime, ...(hooksArg || {}) };
  wire();
  setRemember($('rememberBox')?.classList.contains('on') === true);
  resetHumanCheck();
  showPasswordForm();
}

// A sign-in that another card completed (an approved browser pairing): the
// form goes back to its start and the dashboard opens.
export function completeSignIn(user) {
  signedIn(user);
}

// Lets the browser-pairing card plug in: start(challenge, button) runs one
// pairing, with the pending challenge for the device-key choice and an empty
// text for "Sign in with browser".
export function setBrowserPairing(start) {
  browserPairing = typeof start === 'function' ? start : null;
  if (!pendingChallenge) showBrowserSection(true);
}

// The sign-in at start-up: a pending launcher link, else the stored session,
// else the remembered address. Every step runs only while the pane shows.
// The form shows the remembered address and the box, and the first field
// has the focus, before the link and the session are checked, so that the
// pane's first picture is its final one. `settings` is the settings
// answer the boot already asked for (asked for here without it).
export async function startSignIn(settings = null) {
  if (!onLoginPane()) return;
  try {
    const cfg = await (settings ?? backend.LoadConfig());
    const email = $('loginEmail');
    if (email && cfg && typeof cfg.username === 'string' && cfg.username !== '') email.value = cfg.username;
    if (cfg && cfg.remember_me === true) setRemember(true);
  } catch (err) {
    // Leave the form as it is.
  }
  if (!onLoginPane()) return;
  focusFirstField();
  // A session that opens the dashboard takes the focus off the form.
  const enter = (user) => {
    const email = $('loginEmail');
    if (email && document.activeElement === email) email.blur();
    hooks.enterDashboard?.(user);
  };
  try {
    const link = await backend.ConsumeDeepLink();
    if (link && link.success) {
      enter(link.user);
      return;
    }
  } catch (err) {
    // No pending link; go on with the stored session.
  }
  if (!onLoginPane()) return;
  try {
    const stored = await backend.RevalidateStoredToken();
    if (stored && stored.success) {
      enter(stored.user);
      const email = $('loginEmail');
      if (email && stored.user && typeof stored.user.email === 'string') email.value = stored.user.email;
      return;
    }
    // A stored session that could not be checked (offline, a server
    // failure) or was refused says why; no stored session says nothing.
    if (stored && typeof stored.error === 'string' && stored.error !== NO_SAVED_SESSION) showError(stored.error);
  } catch (err) {
    // No stored session; the form stays as it is.
  }
}

// The pane starts at its first field, unless the player is already in it.
export function focusFirstField() {
  const email = $('loginEmail');
  if (!onLoginPane() || !email || email.disabled) return;
  if (document.activeElement && document.activeElement.closest('#loginCard')) return;
  email.focus();
}

// Clears the one-shot guard of the expiry path; enterDashboard calls it.
export function rearmAuthRequired() {
  expiryGuard = false;
}

// "auth:required": back to the sign-in pane once, however many events
// arrive, until the next sign-in re-arms it.
export async function handleAuthRequired() {
  if (expiryGuard) return;
  expiryGuard = true;
  try {
    const user = hooks.getCurrentUser?.() || null;
    const address = user && typeof user.email === 'string' ? user.email : '';
    const active = document.querySelector('section.view.active');
    if (active && hooks.loadedViews) hooks.loadedViews.delete(active.dataset.view);
    resetHumanCheck();
    hooks.applyAuthority?.(null);
    showSignInCard();
    showPasswordForm();
    const email = $('loginEmail');
    if (email) email.value = address;
    const pass = $('loginPass');
    if (pass) pass.value = '';
    showError(TEXT.expired);
    hooks.setPane?.('login');
    try {
      await backend.Logout();
    } catch (err) {
      // The session is gone either way.
    }
    try {
      const cfg = await backend.LoadConfig();
      if (!address && email && cfg && typeof cfg.username === 'string') email.value = cfg.username;
      showRememberSetting(cfg);
    } catch (err) {
      // Leave the form as it is.
    }
  } catch (err) {
    console.error('[auth] could not restore the sign-in prompt', err);
  }
}

// The side bar's "Log out".
export async function signOut() {
  try {
    await backend.Logout();
  } catch (err) {
    // Signed out locally all the same.
  }
  resetHumanCheck();
  try {
    showRememberSetting(await backend.LoadConfig());
  } catch (err) {
    // The box keeps its state.
  }
  hooks.setCurrentUser?.(null);
  hooks.loadedViews?.clear();
  showSignInCard();
  showPasswordForm();
  const pass = $('loginPass');
  if (pass) pass.value = '';
  hideError();
  hooks.setPane?.('login');
}
