// The signed-in session: the account records every sign-in method answers
// with, and the one guarded session record (token, remembered username,
// remember-me, human-check session, current user).
//
// The token, username, remember-me flag and human-check session live in the
// process-wide settings store; the current user lives here. Every change
// of the session goes through the functions below, which change both under
// one lock and save the settings, and every reader of CurrentSession() gets
// a copy in which the token and the user belong together.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/core/call_context.h"
#include "app/core/error.h"
#include "app/core/instance.h"
#include "app/core/record_codec.h"
#include "app/core/settings.h"
#include "backend/api_client.h"

namespace morvi {

// The signed-in account as the backend describes it.
struct User {
  int64_t id = 0;
  std::string name;
  std::string email;
  std::string game_username;
  std::vector<std::string> roles;
  std::string effective_role;
  std::vector<std::string> permissions;
  std::string authority_version;
  bool active = false;

  bool HasPermission(const std::string& permission) const;
};
// Records that cross to the interface write their keys in a fixed order;
// the plain-JSON form holds the same values.
constexpr auto RecordFields(const User*) {
  using codec::Field;
  return codec::Fields(
      "user", Field("id", &User::id), Field("name", &User::name), Field("email", &User::email),
      Field("game_username", &User::game_username), Field("roles", &User::roles),
      Field("effective_role", &User::effective_role), Field("permissions", &User::permissions),
      Field("authority_version", &User::authority_version), Field("active", &User::active));
}

// Which second factors an account offers.
struct TwoFactorMethods {
  bool device_key = false;
  bool authenticator = false;
  bool recovery = false;
};
constexpr auto RecordFields(const TwoFactorMethods*) {
  using codec::Field;
  return codec::Fields("two_factor_methods", Field("device_key", &TwoFactorMethods::device_key),
                       Field("authenticator", &TwoFactorMethods::authenticator),
                       Field("recovery", &TwoFactorMethods::recovery));
}

// The answer of every sign-in method. `needs_2fa`, `challenge`, `user` and
// `error` are left out of the JSON when false, empty or absent.
struct LoginResult {
  bool success = false;
  bool needs_2fa = false;
  std::string challenge;
  TwoFactorMethods two_factor_methods;
  std::optional<User> user;
  std::string error;

  static LoginResult Failure(std::string message);
  static LoginResult SignedIn(const User& user);
};
constexpr auto RecordFields(const LoginResult*) {
  using codec::Field;
  using codec::kOmitEmpty;
  return codec::Fields("sign-in result", Field("success", &LoginResult::success),
                       Field("needs_2fa", &LoginResult::needs_2fa, kOmitEmpty),
                       Field("challenge", &LoginResult::challenge, kOmitEmpty),
                       Field("two_factor_methods", &LoginResult::two_factor_methods),
                       Field("user", &LoginResult::user, kOmitEmpty),
                       Field("error", &LoginResult::error, kOmitEmpty));
}

// The backend's reply to a password sign-in, a second-factor code and a
// registration.
struct LoginReply {
  std::string token;
  User user;
  bool needs_2fa = false;
  std::string challenge;
  TwoFactorMethods two_factor_methods;
  std::string error;
  std::string message;
};
constexpr auto RecordFields(const LoginReply*) {
  using codec::Field;
  return codec::Fields("reply", Field("token", &LoginReply::token),
                       Field("user", &LoginReply::user), Field("needs_2fa", &LoginReply::needs_2fa),
                       Field("challenge", &LoginReply::challenge),
                       Field("two_factor_methods", &LoginReply::two_factor_methods),
                       Field("error", &LoginReply::error), Field("message", &LoginReply::message));
}

// Decodes a backend reply into a record; a reply of the wrong shape is an
// error instead of an exception.
template <class T>
Result<T> DecodeReply(const nlohmann::json& j, const std::string& what) {
  try {
    return j.get<T>();
  } catch (const nlohmann::json::exception& e) {
    return Fail(api::UnreadableReply(what, e.what()));
  }
}

// One consistent copy of the session.
struct SessionState {
  std::string token;
  std::string username;
  bool remember_me = false;
  std::string verify_session;
  std::optional<User> user;

  bool signed_in() const { return !token.empty(); }
};

SessionState CurrentSession();
// The session as a call takes it (the source of a bound call's context).
CallSession SessionNow();
// The signed-in user, or nothing when nobody is signed in.
std::optional<User> CurrentUser();

// Opens a session: `token` and `user` replace the old ones together,
// `change` (may be null) adjusts the other session values, and the settings
// are saved (a failed save is not reported; the session stays open in
// memory).
void OpenSession(const std::string& token, const User& user,
                 const std::function<void(StoredSettings&)>& change = nullptr);
// Ends the session: clears the token, the human-check session and the
// current user, and saves the settings. Username and remember-me stay.
void CloseSession();
// Confirms that `token` belongs to `user`. Changes nothing and returns false
// when the session's token is no longer `token`.
bool ConfirmSession(const std::string& token, const User& user);
// Drops a refused token together with the current user and saves the
// settings (which also clears the keyring entry). Does nothing and returns
// false when the session's token is no longer `token`.
bool DropSession(const std::string& token);

// What the session keeps beside the settings record: the signed-in user.
// Its lock orders every change of the session, so that the token (in the
// settings store) and the user change together. A test starts from a fresh
// one (Scoped<SessionMemory>).
struct SessionMemory {
  std::mutex mu;
  std::optional<User> user;
};

// The text shown for a failed sign-in request: the backend's error codes map
// to fixed messages, anything else passes through unchanged.
std::string AuthErrorMessage(const Error& failure);

// The account that `token` belongs to (a 10-second request).
Result<User> ApiFetchCurrentUser(const std::string& token);

}  // namespace morvi
