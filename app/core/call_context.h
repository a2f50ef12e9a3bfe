// What a bound method is given for one call: the shell (events, window,
// dialogs), a stop token that is requested when the window closes, and the
// session as it was when the call began.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>

#include "app/core/error.h"
#include "app/core/shell_context.h"

namespace morvi {

struct User;  // backend/session.h

// The text of a call refused because nobody is signed in.
inline constexpr const char* kNotSignedInText = "You are not signed in.";

// The session of one call: the token and the user that belong to it.
struct CallSession {
  std::string token;
  std::shared_ptr<const User> user;
};
// Takes a consistent copy of the session (backend's SessionNow).
using SessionSource = std::function<CallSession()>;

class CallContext {
 public:
  // A call without a shell, a stop request or a session.
  CallContext() : CallContext(nullptr, {}, CallSession{}) {}
  // A call with a fixed session.
  CallContext(std::shared_ptr<ShellContext> shell, std::stop_token stop, CallSession session);
  // A call whose session is copied from `source` once, when it is first
  // asked for: before the method runs when it needs a session, else at its
  // first look (a call that never looks never waits for the keyring).
  CallContext(std::shared_ptr<ShellContext> shell, std::stop_token stop, SessionSource source);
  CallContext(CallContext&&) = default;
  CallContext& operator=(CallContext&&) = default;
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  // The shell. Without one (a call outside the window) events go nowhere,
  // window operations do nothing and dialogs fail.
  ShellContext& shell() const { return *shell_; }
  // The shell as given, for code that keeps it beyond the call; null when
  // the call has none.
  const std::shared_ptr<ShellContext>& shared_shell() const { return given_; }
  // Requested when the window closes: a long call ends early on it.
  std::stop_token stop() const { return stop_; }
  bool stop_requested() const { return stop_.stop_requested(); }
  // The session token of the call (the same all through it); empty when
  // signed out.
  const std::string& token() const { return Session().token; }
  bool signed_in() const { return !token().empty(); }
  // The signed-in user of the call; null when unknown.
  const std::shared_ptr<const User>& user() const { return Session().user; }

  // The token, or the not-signed-in error (`signed_out` is its text).
  Result<std::string> RequireToken(const char* signed_out = kNotSignedInText) const;

 private:
  std::shared_ptr<ShellContext> given_;
  std::shared_ptr<ShellContext> shell_;  // given_, or a shell that does nothing
  std::stop_token stop_;
  struct SessionCopy {
    SessionSource source;
    std::once_flag once;
    CallSession session;
  };
  const CallSession& Session() const;
  std::unique_ptr<SessionCopy> session_;
};

}  // namespace morvi
