/*
 * Runs the launcher's life from start-up to shutdown. Startup publishes the shell, begins loading
 * the settings and starts the services, and registers a clean-up step for each one it must stop.
 * Shutdown runs those steps in reverse and then saves the settings. The mutex guards only the
 * shell pointer and the list of steps, and is never held while a step runs.
 */
#include "app/app.h"

#include <openssl/sha.h>

#include <array>
#include <cstring>

#include "app/core/bound.h"
#include "app/core/child_process.h"
#include "app/core/events.h"
#include "app/core/instance.h"
#include "app/core/launcher_log.h"
#include "app/core/settings.h"
#include "app/deep_link.h"
#include "app/log_methods.h"
#include "app/notifications.h"
#include "app/season_icon.h"
#include "launch/bridge.h"
#include "launch/game_launch.h"
#include "launch/instance_listener.h"
#include "launch/listeners.h"
#include "music/spotify.h"
#include "support/diagnostics.h"

namespace morvi {

std::shared_ptr<ShellContext> App::shell() const {
  std::lock_guard lock(mu_);
  return shell_;
}

void App::AddCleanup(std::function<void()> step) {
  std::lock_guard lock(mu_);
  cleanups_.push_back(std::move(step));
}

void App::AttachShell(std::shared_ptr<ShellContext> shell) {
  api::SetRequestHooks(LauncherRequestHooks());
  {
    std::lock_guard lock(mu_);
    shell_ = shell;
  }
  // Called after the lock is released; the member took a copy, so the pointer can be moved here.
  SetCurrentShell(std::move(shell));
}

void App::Startup(std::shared_ptr<ShellContext> shell,
                  const std::function<void()>& calls_may_start) {
  AttachShell(shell);
  AddCleanup(&StopChildReapers);
  std::string plain_token;
  Settings().BeginLoad(ReadSettingsFile(&plain_token));
  EnsureInstallID(Settings());
  auto bridge = std::make_shared<Scoped<ClientBridge>>();
  if (auto st = StartClientBridge(shell); !st)
    AppendLauncherLog("game-client bridge failed to start: " + st.error().Text());
  // Registered whether or not the bridge started, so its Shutdown must cope with a bridge that
  // never ran.
  AddCleanup([bridge] { (*bridge)->Shutdown(); });
  // Steps run newest first: the launch state ends before the bridge that
  // its launches start.
  auto launch =
      std::make_shared<Scoped<GameLaunch>>(GameLaunchOptions{.notify = &PushDesktopNotification});
  AddCleanup([launch] { (*launch)->Shutdown(); });
  SetInstanceLinkSink(&ParseDeepLink);
  SetBridgeSessionSource(&CurrentBridgeSessionId);
  if (auto st = StartInstanceListener(shell); !st)
    AppendLauncherLog("instance listener failed to start: " + st.error().Text());
  AddCleanup(&StopInstanceListener);
  auto music = std::make_shared<Scoped<SpotifyService>>();
  AddCleanup([music] { (*music)->Shutdown(); });
  // Calls may start before the credentials are loaded, so a slow keyring does not hold up the
  // interface.
  if (calls_may_start) calls_may_start();
  Settings().LoadCredentials([&plain_token](const StoredSettings& s) {
    return LoadSettingsCredentials(s.remember_me, plain_token);
  });
  (*music)->MoveFileTokensToKeyring();
}

void App::DomReady() {
  auto shell = this->shell();
  // StartSeasonWatcher returns the step that ends the watcher, and it is kept for Shutdown.
  AddCleanup(StartSeasonWatcher(shell));
}

void App::Shutdown() {
  // First, so that a new start opens a window of its own instead of handing
  // off to this one.
  StopInstanceListener();
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lock(mu_);
    // Taking the list out under the lock lets a step use App without a deadlock, and leaves
    // nothing for a second Shutdown to run again.
    steps.swap(cleanups_);
  }
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
  // Comes after the steps, so that settings changed by a service while it stops are still saved.
  LastSave();
}

void App::LastSave() { (void)Settings().Save(); }

std::string Version(CallContext&) { return kLauncherVersion; }

}  // namespace morvi
