/*
 * Enters the sign-in and account functions into the method registry under the names they are
 * called by. Each entry pairs a function with its argument names and, for the account view, with
 * the need for a session and the sentence that goes with it. Nothing here runs the functions.
 */
#include "backend/methods.h"

#include "backend/account.h"

namespace morvi {

void RegisterBackendMethods(MethodRegistry& r) {
  r.Add("Login", &Login, {"email", "password", "verify_session", "remember_me"});
  r.Add("VerifyTwoFA", &VerifyTwoFA, {"challenge", "code", "remember_me"});
  r.Add("Register", &Register, {"name", "email", "game_username", "password", "verify_session"});
  r.Add("VerifyStart", &VerifyStart);
  r.Add("VerifyPoll", &VerifyPoll, {"session"});
  r.Add("RevalidateStoredToken", &RevalidateStoredToken);
  r.Add("Logout", &Logout);
  r.Add("LogoutAll", &LogoutAll);

  // Pairing asks for no session, like the sign-in methods above; it starts from a challenge, as
  // VerifyTwoFA does.
  r.Add("StartBrowserPair", &StartBrowserPair, {"challenge"});
  r.Add("PollBrowserPair", &PollBrowserPair, {"device_code"});
  // From here on every entry needs a session. The need comes after the argument names, so a method
  // without arguments passes {} to hold their place.
  r.Add("GetAccount", &GetAccount, {}, Needs::Session("Sign in to see your account."));
  r.Add("GetAccountSessions", &GetAccountSessions, {},
        Needs::Session("Sign in to see your sessions."));
  r.Add("RevokeAccountSession", &RevokeAccountSession, {"kind", "handle"},
        Needs::Session("Sign in to revoke a session."));
  r.Add("ChangePassword", &ChangePassword, {"current", "next", "confirmation"},
        Needs::Session("Sign in to change your password."));
  r.Add("TwoFactorEnable", &TwoFactorEnable, {},
        Needs::Session("Sign in to turn on two-factor authentication."));
  r.Add("TwoFactorQRCode", &TwoFactorQRCode, {}, Needs::Session("Sign in to see the QR code."));
  r.Add("TwoFactorSecret", &TwoFactorSecret, {}, Needs::Session("Sign in to see the secret."));
  r.Add("TwoFactorConfirm", &TwoFactorConfirm, {"code"},
        Needs::Session("Sign in to confirm two-factor authentication."));
  r.Add("TwoFactorRecoveryCodes", &TwoFactorRecoveryCodes, {},
        Needs::Session("Sign in to see your recovery codes."));
  r.Add("TwoFactorDisable", &TwoFactorDisable, {"password"},
        Needs::Session("Sign in to turn off two-factor authentication."));
}

}  // namespace morvi
