#include "app/play.h"

#include <optional>
#include <tuple>

#include "app/app.h"
#include "app/core/bound.h"
#include "app/core/file_util.h"
#include "app/core/launcher_log.h"
#include "app/core/paths.h"
#include "game/cache_root.h"
#include "game/client_install.h"
#include "game/install_lock.h"
#include "game/launcher_status.h"
#include "game/loader_progress.h"
#include "game/payload_install.h"
#include "game/preparation.h"
#include "game/runtime.h"
#include "launch/game_launch.h"

namespace morvi {

namespace {

// How long Play waits for an update (or a repair) that holds the install
// lock before it says so and gives up.
constexpr std::chrono::seconds kPlayInstallLockWait{3};

Status EnsureClient(const App& app, const std::string& data_dir, const std::string& archive,
                    const std::optional<ClientRelease>& offered, const ProgressFunc& progress) {
  if (const auto& step = app.options().play_client_step) return step(data_dir, archive);
  // Without an offer it keeps or repairs the installed set.
  return game::EnsureClientJar(data_dir, archive, offered, progress);
}

}  // namespace

Status PlayGame(App& app) {
  if (auto claim = FormatPlayPrecondition(); !claim) return claim;
  PlayClaim claim;  // released on every way out from here

  const std::string data_dir = LauncherDataDir();
  std::ignore = MakeDirs(data_dir, 0755);  // the steps fail on their own
  const std::string java = ClientInstallDir();
  const std::string archive = ClientJarPath();
  auto shell = [&app] { return app.shell(); };
  auto emit = [&app](const char* loader, const std::string& title, const std::string& detail,
                     int64_t pct, bool done, const std::string& err = "") {
    EmitLoaderProgress(app.shell(), loader, title, detail, pct, done, err);
  };

  // A runtime that is there but not complete is prepared again.
  if (!game::JavaRuntimeComplete(ParentPath(ParentPath(java)))) {
    emit(kLoaderJre, kJreStepTitle, "Preparing the Java runtime", 0, false);
    if (auto st = game::EnsureJavaRuntime(data_dir, java, LoaderReporter(shell, kLoaderJre)); !st) {
      emit(kLoaderJre, kJreStepTitle, st.error().Text(), 100, true, st.error().Text());
      return Fail(ErrorCode::kWrapped, "Could not prepare the Java runtime at " + java, st.error());
    }
    emit(kLoaderJre, kJreStepTitle, "Java runtime ready", 100, true);
  }

  emit(kLoaderClient, kClientStepTitle, "Checking the game client", 0, false);
  // Held (the client step and the launch take it again) until the launch
  // has checked the client, so Play never waits behind a slow update.
  auto install_lock = game::ClientInstallLock::AcquireWithin(data_dir, kPlayInstallLockWait);
  Status client;
  if (!install_lock) {
    client = std::unexpected(install_lock.error());
  } else {
    auto doc = FetchLauncherStatus();  // without it the installed client is kept
    std::optional<ClientRelease> offered;
    if (doc) offered = doc->client;
    client = EnsureClient(app, data_dir, archive, offered, LoaderReporter(shell, kLoaderClient));
  }
  if (!client) {
    AppendLauncherLog("play: game client not ready: " + client.error().Text());
    emit(kLoaderClient, kClientStepTitle, client.error().Text(), 100, true, client.error().Text());
    return Fail(ErrorCode::kWrapped, kClientStepTitle, client.error());
  }
  emit(kLoaderClient, kClientStepTitle, "Game client ready: " + ShownClientVersion(data_dir), 100,
       true);

  if (auto st = game::EnsureCacheRoot(LoaderReporter(shell, kLoaderCache)); !st) {
    emit(kLoaderCache, game::kCacheStepTitle, st.error().Text(), 100, true, st.error().Text());
    return Fail(ErrorCode::kWrapped, game::kCacheStepTitle, st.error());
  }
  emit(kLoaderCache, game::kCacheStepTitle, game::CacheReadiness(ClientCacheDir()), 100, true);

  return LaunchGameClient(app.shell());
}

Status StopGame(App&) { return StopGameProcess(); }

bool IsGameRunning(App&) { return GameRunning(); }

void RunPostLoginFlow(App& app) {
  PrepareAfterSignIn([&app] { return app.shell(); });
}

void RegisterPlayMethods(MethodRegistry& r) {
  r.Add("RunPostLoginFlow", &RunPostLoginFlow);
  r.Add("PlayGame", &PlayGame);
  r.Add("StopGame", &StopGame);
  r.Add("IsGameRunning", &IsGameRunning);
}

}  // namespace morvi
