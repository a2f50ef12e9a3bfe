// Starting, watching and stopping the game client: the launch claim of a
// Play press, the client's command line, the child process (held by a pidfd
// so that a reused process id is never signalled), the watcher that notices
// its end, and the abnormal-exit report sent to the backend.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <vector>

#include "app/core/error.h"
#include "app/core/instance.h"
#include "app/core/settings.h"
#include "app/core/shell_context.h"
#include "app/core/worker.h"
#include "launch/bridge.h"

namespace morvi {

// Interface events and the exit-code member of "game:stopped".
inline constexpr const char* kGameStartedEvent = events::kGameStarted.name;
inline constexpr const char* kGameStoppedEvent = events::kGameStopped.name;
inline constexpr const char* kGameExitCodeMember = "code";

// Heap sizes used when the settings hold none (0 or negative).
inline constexpr int kDefaultHeapMinMb = 1024;
inline constexpr int kDefaultHeapMaxMb = 2048;

// What an abnormal-exit report carries of the files.
inline constexpr int64_t kReportTailBytes = 16384;
inline constexpr int64_t kCrashReportLauncherLogBytes = 4096;
inline constexpr size_t kReportCrashFileBytes = 32768;

// A started client process. The pidfd is closed when the last holder lets
// go, so a stop that raced the watcher signals a pidfd whose process has
// been reaped (and fails with ESRCH) rather than a reused process id.
class GameProcess {
 public:
  GameProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~GameProcess();
  GameProcess(const GameProcess&) = delete;
  GameProcess& operator=(const GameProcess&) = delete;
  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_; }

 private:
  pid_t pid_;
  int pidfd_;
};

// The client options of the settings, one per setting, in the client's
// fixed order, each only when its setting is in range or set.
std::vector<std::string> BuildClientCommandLine(const StoredSettings& settings);
// The client's whole argument list after the executable: heap, bridge
// (only when it is up), client options, "-jar" and the archive.
std::vector<std::string> ClientLaunchArguments(const StoredSettings& settings,
                                               const BridgeLaunch& bridge,
                                               const std::string& archive);

// Starts `executable` with `args` in `workdir`: no shell, standard streams
// on /dev/null, no descriptor but 0-2, default signal dispositions and an
// empty signal mask. The process is held by a pidfd.
Result<std::shared_ptr<GameProcess>> SpawnGameProcess(const std::string& executable,
                                                      const std::vector<std::string>& args,
                                                      const std::string& workdir);

// The claim of one Play press: fails while the client runs or another press
// holds it. A successful claim is released with ReleasePlayClaim.
Status FormatPlayPrecondition();
void ReleasePlayClaim();
// Releases the claim when it goes out of scope.
struct PlayClaim {
  PlayClaim() = default;
  PlayClaim(const PlayClaim&) = delete;
  PlayClaim& operator=(const PlayClaim&) = delete;
  ~PlayClaim() { ReleasePlayClaim(); }
};

// Whether the client runs (the running flag).
bool GameRunning();

// The checks of the installed client set before a launch: a verification,
// and the two repairs, each followed by a new verification when it repaired
// something.
struct ClientLaunchChecks {
  std::function<Status(const std::string& data_dir)> verify;
  // Each returns whether it repaired something.
  std::function<Result<bool>(const std::string& data_dir)> recover;
  std::function<Result<bool>(const std::string& archive)> prepare;
};
// The checks the launcher uses.
ClientLaunchChecks DefaultClientLaunchChecks();
// Verifies the set, repairing it when it does not verify. The error is the
// first verification's when no repair helps.
Status CheckClientForLaunch(const ClientLaunchChecks& checks, const std::string& data_dir,
                            const std::string& archive);

// Starts the game client and its watcher; see the file comment. `shell` may
// be null (no events).
Status LaunchGameClient(std::shared_ptr<ShellContext> shell);
// Kills the running client (SIGKILL through its pidfd); nothing without one.
Status StopGameProcess();

// The newest JVM fatal-error file written at or after `since` (coarse
// wall-clock time), with its first 32 KiB; both empty when there is none.
struct HsErrLog {
  std::string path;
  std::string content;
};
HsErrLog NewestHsErrLog(const timespec& since);

// The report of an abnormal exit, in its member order.
nlohmann::ordered_json AbnormalExitReport(const std::string& client_version, int exit_code,
                                          int64_t duration_ms, const std::string& tail,
                                          const HsErrLog& crash);
struct GameLaunchOptions {
  // Shows the desktop notification of an abnormal exit; null shows none.
  std::function<void(const std::string& title, const std::string& text)> notify;
  // Makes the checks of the installed set before a launch; null uses
  // DefaultClientLaunchChecks.
  std::function<ClientLaunchChecks()> checks;
};

// The launch state of the process: the claim of a Play press, the running
// client, its watcher, and the notification and report of an abnormal end.
// The free functions above use the current one (Current<GameLaunch>):
// start-up installs the launcher's until shutdown, a test a fresh one.
class GameLaunch {
 public:
  // Its workers are stopped with its scope; none is built by default
  // after that.
  static constexpr bool kScopedOnly = true;
  explicit GameLaunch(GameLaunchOptions options = {});
  // Shuts down.
  ~GameLaunch();
  GameLaunch(const GameLaunch&) = delete;
  GameLaunch& operator=(const GameLaunch&) = delete;

  Status ClaimPlay();
  void ReleaseClaim();
  Status Launch(std::shared_ptr<ShellContext> shell);
  Status Stop();
  // Notifies the user, and when signed in sends the report.
  void ReportAbnormalExit(int exit_code, std::chrono::steady_clock::time_point started,
                          const timespec& started_wall);
  // Refuses new launches, ends the watcher's wait at once (a running client
  // is left running: a launcher that quits does not end the game) and
  // joins the watcher, then the notification and the report, which ends
  // within the report's time limit.
  void Shutdown();

 private:
  void Watch(const std::stop_token& stop, const std::shared_ptr<ShellContext>& shell,
             const std::shared_ptr<GameProcess>& process,
             std::chrono::steady_clock::time_point started, const timespec& started_wall);
  void Notify(const std::string& title, const std::string& text);
  std::shared_ptr<GameProcess> LoadProcess();
  void ClearProcess(const std::shared_ptr<GameProcess>& p);

  const GameLaunchOptions options_;
  std::atomic<bool> claimed_{false};
  std::atomic<bool> closed_{false};
  std::mutex launch_mu_;  // held for the whole of one launch
  // The running client. A short lock of its own, not
  // std::atomic<shared_ptr>: libstdc++'s lock bit in that type is invisible
  // to ThreadSanitizer. Only the pointer is copied under it; the running
  // flag stays lock-free.
  std::mutex process_mu_;
  std::shared_ptr<GameProcess> process_;  // under process_mu_
  WorkerGroup watchers_;
  WorkerGroup reports_;  // the notifications and reports
};

}  // namespace morvi
