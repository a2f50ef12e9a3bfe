#include "app/play.h"

#include <mutex>
#include <optional>

#include "app/app.h"
#include "app/core/bound.h"
#include "app/core/file_util.h"
#include "app/core/launcher_log.h"
#include "app/core/paths.h"
#include "game/client_install.h"
#include "game/payload_install.h"
#include "launch/game_launch.h"

namespace morvi {

namespace {

std::mutex g_step_mu;
auto& g_client_step =
    *new std::function<Status(const std::string& data_dir, const std::string& archive)>;

Status EnsureClient(const std::string& data_dir, const std::string& archive) {
  std::function<Status(const std::string&, const std::string&)> step;
  {
    std::lock_guard lock(g_step_mu);
    step = g_client_step;
  }
  if (step) return step(data_dir, archive);
  // Without the launcher status document: keeps or repairs the installed set.
  return game::EnsureClientJar(data_dir, archive, std::nullopt, {});
}

}  // namespace

Status CheckInstalledRuntime(const std::string& java) {
  const std::string root = ParentPath(ParentPath(java));
  if (!game::JavaRuntimeComplete(root))
    return Fail(ErrorCode::kNotFound, "The Java runtime is not installed: no complete runtime at " +
                                          root + " (" + java + ")");
  return {};
}

Status PlayGame(App& app) {
  if (auto claim = FormatPlayPrecondition(); !claim) return claim;
  PlayClaim claim;  // released on every way out from here

  const std::string data_dir = LauncherDataDir();
  (void)MakeDirs(data_dir, 0755);
  const std::string archive = ClientJarPath();
  // The runtime is provisioned by the preparation flow; Play needs it whole.
  if (auto runtime = CheckInstalledRuntime(ClientInstallDir()); !runtime)
    return Fail(ErrorCode::kWrapped, "Java runtime", runtime.error());
  if (auto client = EnsureClient(data_dir, archive); !client) {
    AppendLauncherLog("play: game client not ready: " + client.error().Text());
    return Fail(ErrorCode::kWrapped, "Game client", client.error());
  }
  return LaunchGameClient(app.shell());
}

Status StopGame(App&) { return StopGameProcess(); }

bool IsGameRunning(App&) { return GameRunning(); }

void SetPlayClientStepForTest(
    std::function<Status(const std::string& data_dir, const std::string& archive)> step) {
  std::lock_guard lock(g_step_mu);
  g_client_step = std::move(step);
}

void RegisterPlayMethods(MethodRegistry& r) {
  r.Add("PlayGame", &PlayGame);
  r.Add("StopGame", &StopGame);
  r.Add("IsGameRunning", &IsGameRunning);
}

}  // namespace morvi
