#include "launch/play.h"

#include <optional>
#include <tuple>

#include "app/core/call_context.h"
#include "app/core/file_util.h"
#include "app/core/instance.h"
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

Status EnsureClient(const std::string& data_dir, const std::string& archive,
                    const std::optional<ClientRelease>& offered, const ProgressFunc& progress,
                    const std::stop_token& stop) {
  if (auto options = Current<PlayOptions>(); options->client_step)
    return options->client_step(data_dir, archive);
  // Without an offer it keeps or repairs the installed set.
  return game::EnsureClientJar(data_dir, archive, offered, progress, stop);
}

}  // namespace

Status PlayGame(CallContext& call) {
  if (auto claim = FormatPlayPrecondition(); !claim) return claim;
  PlayClaim claim;  // released on every way out from here

  const std::string data_dir = LauncherDataDir();
  std::ignore = MakeDirs(data_dir, 0755);  // the steps fail on their own
  const std::string java = ClientInstallDir();
  const std::string archive = ClientJarPath();
  auto shell = [&call] { return call.shared_shell(); };
  auto emit = [&call](const char* loader, const std::string& title, const std::string& detail,
                      int64_t pct, bool done, const std::string& err = "") {
    EmitLoaderProgress(call.shared_shell(), loader, title, detail, pct, done, err);
  };

  // A runtime that is there but not complete is prepared again.
  if (!game::JavaRuntimeComplete(ParentPath(ParentPath(java)))) {
    emit(kLoaderJre, kJreStepTitle, "Preparing the Java runtime", 0, false);
    if (auto st =
            game::EnsureJavaRuntime(data_dir, java, LoaderReporter(shell, kLoaderJre), call.stop());
        !st) {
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
    client =
        EnsureClient(data_dir, archive, offered, LoaderReporter(shell, kLoaderClient), call.stop());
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

  return LaunchGameClient(call.shared_shell());
}

Status StopGame(CallContext&) { return StopGameProcess(); }

bool IsGameRunning(CallContext&) { return GameRunning(); }

}  // namespace morvi
