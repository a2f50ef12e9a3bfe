// The two-factor dialog of the account view: enrolment (QR code, secret,
// confirmation), the recovery codes and switching the second factor off.
//
// initTwoFactorDialog(backend, { onDone }) wires it once; openTwoFactor(step)
// opens one step ("enroll", "codes", "disable"). onDone() runs after "Done"
// and after switching off, to reload the account view.
// The QR code arrives as SVG markup from the backend and is shown as an
// image from a data address, so nothing inside it runs.
import { byId, el, messageOf, setText, show } from '../../dom.js';

const STEPS = { enroll: 'twofaStepEnroll', codes: 'twofaStepCodes', disable: 'twofaStepDisable' };
const TITLES = {
  enroll: 'Enable two-factor authentication',
  codes: '2FA enabled — save these recovery codes',
  disable: 'Disable two-factor authentication',
};
const COPIED_MS = 1500;

let backend = null;
let onDone = () => {};
let wired = false;
let shownCodes = [];

function showError(id, text) {
  const line = byId(id);
  setText(line, text);
  show(line, text !== '');
}

function open(step) {
  for (const [name, id] of Object.entries(STEPS)) show(byId(id), name === step);
  showError('twofaEnrollError', '');
  showError('twofaDisableError', '');
  setText('twofaTitle', TITLES[step]);
  byId('twofaOverlay')?.classList.add('open');
}

export function closeTwoFactor() {
  byId('twofaOverlay')?.classList.remove('open');
  const code = byId('twofaCodeInput');
  if (code) code.value = '';
  const pass = byId('twofaDisablePassword');
  if (pass) pass.value = '';
}

// SVG markup as an image source.
export function svgDataUrl(svg) {
  const bytes = new TextEncoder().encode(svg);
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return `data:image/svg+xml;base64,${btoa(binary)}`;
}

// What "Copy to clipboard" writes.
export function codesText(codes) {
  return codes.join('\n');
}

function showCodes(codes) {
  shownCodes = Array.isArray(codes) ? codes.map(String) : [];
  byId('twofaCodesList')?.replaceChildren(...shownCodes.map((c) => el('code', { text: c })));
  open('codes');
}

async function startEnrolment() {
  open('enroll');
  const wrap = byId('twofaQrWrap');
  wrap?.replaceChildren('Loading QR code…');
  setText('twofaSecretText', '—');
  let qr;
  try {
    await backend.TwoFactorEnable();
    qr = await backend.TwoFactorQRCode();
  } catch (err) {
    showError('twofaEnrollError', messageOf(err) || 'Failed to start enrollment.');
    return;
  }
  const svg = qr && typeof qr.svg === 'string' ? qr.svg : '';
  if (svg) {
    wrap?.replaceChildren(el('img', { attrs: { src: svgDataUrl(svg), alt: 'QR code' } }));
  } else {
    wrap?.replaceChildren('Could not render QR');
  }
  try {
    const secret = await backend.TwoFactorSecret();
    setText('twofaSecretText', (typeof secret === 'string' && secret) || '—');
  } catch (err) {
    // Scanning still works.
  }
  byId('twofaCodeInput')?.focus();
}

async function confirm() {
  const code = byId('twofaCodeInput')?.value || '';
  if (code.length !== 6) {
    showError('twofaEnrollError', 'Enter the 6-digit code from your authenticator.');
    return;
  }
  showError('twofaEnrollError', '');
  try {
    showCodes(await backend.TwoFactorConfirm(code));
  } catch (err) {
    showError('twofaEnrollError', messageOf(err) || 'Code did not match.');
  }
}

async function viewCodes() {
  try {
    showCodes(await backend.TwoFactorRecoveryCodes());
  } catch (err) {
    window.alert(`Could not load recovery codes: ${messageOf(err)}`);
  }
}

async function copyCodes() {
  const btn = byId('twofaCopyBtn');
  try {
    await navigator.clipboard.writeText(codesText(shownCodes));
  } catch (err) {
    return;
  }
  setText(btn, 'Copied ✓');
  setTimeout(() => setText(btn, 'Copy to clipboard'), COPIED_MS);
}

async function disable() {
  const password = byId('twofaDisablePassword')?.value || '';
  if (password === '') {
    showError('twofaDisableError', 'Enter your current password.');
    return;
  }
  try {
    await backend.TwoFactorDisable(password);
  } catch (err) {
    showError('twofaDisableError', messageOf(err) || 'Disable failed.');
    return;
  }
  closeTwoFactor();
  onDone();
}

export function openTwoFactor(step) {
  if (step === 'enroll') startEnrolment();
  else if (step === 'codes') viewCodes();
  else if (step === 'disable') {
    open('disable');
    byId('twofaDisablePassword')?.focus();
  }
}

export function initTwoFactorDialog(backendArg, { onDone: done } = {}) {
  backend = backendArg;
  if (typeof done === 'function') onDone = done;
  if (wired) return;
  const overlay = byId('twofaOverlay');
  if (!overlay) return;
  wired = true;
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) closeTwoFactor();
  });
  overlay.querySelectorAll('[data-twofa-cancel]').forEach((b) => b.addEventListener('click', closeTwoFactor));
  byId('twofaConfirmBtn')?.addEventListener('click', confirm);
  byId('twofaCodeInput')?.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      confirm();
    }
  });
  byId('twofaCopyBtn')?.addEventListener('click', copyCodes);
  byId('twofaDoneBtn')?.addEventListener('click', () => {
    closeTwoFactor();
    onDone();
  });
  byId('twofaDisableBtn')?.addEventListener('click', disable);
}
