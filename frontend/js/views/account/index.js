// Loader of the account view, with its two-factor dialog.
import { loadAccountView } from './account-view.js';
import { signOut } from '../../login/login.js';
import { initTwoFactorDialog, openTwoFactor } from './twofa-dialog.js';

export default function load(backend) {
  const reload = () => load(backend).catch((err) => console.error('[view] account failed to load', err));
  initTwoFactorDialog(backend, { onDone: reload });
  return loadAccountView(backend, { returnToSignIn: signOut, openTwoFactor });
}
