/*
 * Keeps the shared shell context behind a lock and turns a rejected token into an event on that
 * shell. The client's unauthorized hook leads to NotifyAuthRequired, which hands the current shell
 * and the token to the current notice.
 */
#include "backend/request_hooks.h"

#include <openssl/sha.h>

#include "app/core/events.h"
#include "app/core/instance.h"
#include "app/core/settings.h"

namespace morvi {

namespace {

std::mutex g_shell_mu;
std::shared_ptr<ShellContext> g_shell;

// The header spells the digest size as 32 so that it need not include OpenSSL.
static_assert(SHA256_DIGEST_LENGTH == 32);

}  // namespace

std::shared_ptr<ShellContext> CurrentShell() {
  std::lock_guard lock(g_shell_mu);
  return g_shell;
}

void SetCurrentShell(std::shared_ptr<ShellContext> shell) {
  std::lock_guard lock(g_shell_mu);
  g_shell = std::move(shell);
}

api::RequestHooks LauncherRequestHooks() {
  return {.identity = [] { return Settings().Identity(); }, .unauthorized = &NotifyAuthRequired};
}

void AuthRequiredNotice::Notify(const std::shared_ptr<ShellContext>& shell,
                                const std::string& token) {
  if (!shell) return;
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest.data());
  {
    // The lock ends before Emit, so a listener that comes back here cannot deadlock.
    std::lock_guard lock(mu_);
    if (stored_ && digest_ == digest) return;
    digest_ = digest;
    stored_ = true;
  }
  shell->Emit(events::kAuthRequired.name);
}

void NotifyAuthRequired(const std::string& token) {
  Current<AuthRequiredNotice>()->Notify(CurrentShell(), token);
}

}  // namespace morvi
