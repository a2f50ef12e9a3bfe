// The one object bound to the interface, and its lifecycle hooks.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/call_context.h"
#include "app/core/error.h"
#include "app/core/shell_context.h"
#include "app/core/version.h"
#include "backend/api_client.h"
#include "backend/request_hooks.h"

namespace morvi {

class App {
 public:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Start-up hook: keeps the shell context, reads the settings file,
  // ensures the installation id and starts the loopback listeners; then
  // calls `calls_may_start` (bound calls need nothing more) and looks the
  // session token up on the keyring, which only the token's readers wait
  // for.
  void Startup(std::shared_ptr<ShellContext> shell,
               const std::function<void()>& calls_may_start = nullptr);
  // DOM-ready hook: starts the seasonal-icon watcher.
  void DomReady();
  // Shutdown hook: closes the instance listener first, so that a new start
  // opens a window of its own instead of handing off to this one; then stops
  // the watcher and saves the settings (the keyring only when the session
  // changed).
  void Shutdown();
  // The last save of the settings (the keyring only when the session
  // changed): Shutdown's last step, and all that is left to do when the
  // process must end while a call still runs.
  void LastSave();

  // Adds a clean-up step for Shutdown; whatever starts a worker adds the
  // step that stops and joins it.
  void AddCleanup(std::function<void()> step);

  // Keeps the shell context in App and in the process-wide copy (the first
  // step of start-up).
  void AttachShell(std::shared_ptr<ShellContext> shell);

  // The shell context, or null before start-up.
  std::shared_ptr<ShellContext> shell() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<ShellContext> shell_;
  std::vector<std::function<void()>> cleanups_;
};

// Bound.
std::string Version(CallContext&);

}  // namespace morvi
