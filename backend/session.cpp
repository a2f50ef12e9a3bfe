#include "backend/session.h"

#include <algorithm>
#include <mutex>

#include "backend/api_client.h"
#include "backend/endpoints.h"

namespace morvi {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The backend's reply naming the account a token belongs to.
struct CurrentUserReply {
  User user;
};
constexpr auto RecordFields(const CurrentUserReply*) {
  return codec::Fields("reply", codec::Field("user", &CurrentUserReply::user));
}

}  // namespace

bool User::HasPermission(const std::string& permission) const {
  return std::find(permissions.begin(), permissions.end(), permission) != permissions.end();
}

LoginResult LoginResult::Failure(std::string message) {
  LoginResult r;
  r.error = std::move(message);
  return r;
}

LoginResult LoginResult::SignedIn(const User& user) {
  LoginResult r;
  r.success = true;
  r.user = user;
  return r;
}

SessionState CurrentSession() {
  (void)Settings().Token();  // the start's keyring lookup has ended
  auto memory = Current<SessionMemory>();
  std::lock_guard lock(memory->mu);
  StoredSettings s = Settings().Get();
  SessionState out;
  out.token = std::move(s.token);
  out.username = std::move(s.username);
  out.remember_me = s.remember_me;
  out.verify_session = std::move(s.verify_session);
  out.user = memory->user;
  return out;
}

CallSession SessionNow() {
  SessionState s = CurrentSession();
  CallSession out{.token = std::move(s.token)};
  if (s.user) out.user = std::make_shared<const User>(std::move(*s.user));
  return out;
}

std::optional<User> CurrentUser() {
  auto memory = Current<SessionMemory>();
  std::lock_guard lock(memory->mu);
  return memory->user;
}

// Each change updates the record and the user under the session lock and
// saves afterwards, outside it: the store's save always writes the newest
// record, and readers never wait behind the keyring.
void OpenSession(const std::string& token, const User& user,
                 const std::function<void(StoredSettings&)>& change) {
  {
    auto memory = Current<SessionMemory>();
    std::lock_guard lock(memory->mu);
    Settings().Update([&](StoredSettings& s) {
      s.token = token;
      if (change) change(s);
    });
    memory->user = user;
  }
  (void)Settings().Save();
}

void CloseSession() {
  {
    auto memory = Current<SessionMemory>();
    std::lock_guard lock(memory->mu);
    Settings().Update([](StoredSettings& s) {
      s.token.clear();
      s.verify_session.clear();
    });
    memory->user.reset();
  }
  (void)Settings().Save();
}

bool ConfirmSession(const std::string& token, const User& user) {
  auto memory = Current<SessionMemory>();
  std::lock_guard lock(memory->mu);
  if (Settings().Token() != token) return false;
  memory->user = user;
  return true;
}

bool DropSession(const std::string& token) {
  bool dropped = false;
  {
    auto memory = Current<SessionMemory>();
    std::lock_guard lock(memory->mu);
    Settings().Update([&](StoredSettings& s) {
      if (s.token != token) return;
      s.token.clear();
      dropped = true;
    });
    if (dropped) memory->user.reset();
  }
  if (dropped) (void)Settings().Save();
  return dropped;
}

std::string AuthErrorMessage(const Error& failure) {
  struct Entry {
    const char* code;
    const char* message;
  };
  static constexpr Entry kMessages[] = {
      {"invalid_credentials", "Incorrect email or password."},
      {"verification_required", "Complete the human check before signing in."},
      {"verification_failed", "The human check did not pass. Try it again."},
      {"invalid_code", "That code is not valid. Check it and try again."},
      {"rate_limited", "Too many attempts. Wait a minute and try again."},
      {"account_inactive", "This account is not active yet. Check your email for the link."},
      {"banned", "This account is banned."},
  };
  // The code is the backend's: its "error" member, or the text of its reply
  // otherwise; a failure that is not a reply is never read as a code.
  const bool from_reply = failure.http_status() != 0;
  for (const auto& e : kMessages)
    if (failure.backend_code() == e.code || (from_reply && failure.message() == e.code))
      return e.message;
  return failure.Text();
}

Result<User> ApiFetchCurrentUser(const std::string& token) {
  auto fetched = api::CallWithToken<CurrentUserReply>(token, endpoints::kCurrentUser);
  if (!fetched) return Fail(fetched.error());
  return std::move(fetched->user);
}

}  // namespace morvi
