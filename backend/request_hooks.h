// What the launcher hangs on the backend client: the process-wide copy of
// the shell context, the notice of a rejected session, and the request
// hooks built from them.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "app/core/shell_context.h"
#include "backend/api_client.h"

namespace morvi {

// The process-wide copy of the shell context that code without an App at
// hand uses; null before start-up.
std::shared_ptr<ShellContext> CurrentShell();
void SetCurrentShell(std::shared_ptr<ShellContext> shell);

// Emits one "auth:required" per distinct rejected token: it remembers the
// SHA-256 digest of the last one. Nothing is emitted or remembered without
// a shell.
class AuthRequiredNotice {
 public:
  void Notify(const std::shared_ptr<ShellContext>& shell, const std::string& token);

 private:
  std::mutex mu_;
  bool stored_ = false;
  std::array<unsigned char, 32> digest_{};  // under mu_
};

// Called by the backend client when a request that carried `token` was
// answered 401: tells the current notice (Current<AuthRequiredNotice>, the
// launcher's for the whole process; a test installs a fresh one), with the
// current shell.
void NotifyAuthRequired(const std::string& token);
// The backend client's hooks as the launcher sets them: the settings'
// identity, and NotifyAuthRequired. Start-up installs them.
api::RequestHooks LauncherRequestHooks();
}  // namespace morvi
