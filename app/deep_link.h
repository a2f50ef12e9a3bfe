// Launcher deep links ("morvi:" links carrying a one-time sign-in token).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/error.h"
#include "backend/session.h"
#include "launch/instance_listener.h"

namespace morvi {

class CallContext;

// Looks through `args` for the first launcher link and keeps its token as
// the pending deep link, replacing one that was not consumed yet. The token
// is never written to the log; only its length is. A link or token that
// holds anything but printable ASCII (raw or percent-encoded control
// characters, NUL) is refused.
void ParseDeepLink(const std::vector<std::string>& args);

// Overwrites, in place, every program argument that is a launcher link, so
// that the token does not stay readable in /proc/<pid>/cmdline.
void WipeDeepLinkArguments(int argc, char** argv);

// Takes the pending token (so that it is sent at most once) and exchanges
// it at the backend for a session. Nothing pending gives no user and no
// error.
Result<std::optional<User>> ConsumePendingDeepLink();

// The pending launcher link of the process: one token, which a newer one
// replaces and which is taken at most once. The functions above use the
// current one (Current<PendingDeepLink>); a test installs a fresh one.
class PendingDeepLink {
 public:
  void Keep(std::string token);
  // The token, now no longer pending; "" when none is.
  std::string Take();

 private:
  std::mutex mu_;
  std::string token_;  // under mu_
};

// Bound.
LoginResult ConsumeDeepLink(CallContext&);

}  // namespace morvi
