/*
 * Checks the installed client, starts it as a detached-from-stdio child process and follows it
 * until it ends. Launch runs the checks under the install lock, builds the Java command line,
 * spawns the process, then sets the running flag and stores the handle before a watcher thread
 * starts. Watch waits on the pidfd, clears handle and flag, starts a crash report for an end other
 * than exit code 0 and tells the shell. Stop just sends the kill signal and leaves the cleanup to
 * Watch. launch_mu_ serialises launches, while process_mu_ guards the stored handle.
 */
#include "launch/game_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "app/core/launcher_log.h"
#include "app/core/paths.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "game/client_release.h"
#include "game/client_swap.h"
#include "game/client_version.h"
#include "game/install_lock.h"
#include "game/payload_install.h"
#include "game/zip_extract.h"
#include "launch/listeners.h"
#include "net/loopback.h"
#include "support/crash_logs.h"
#include "support/endpoints.h"
#include "support/log_reader.h"
#include "support/redact.h"

// Handed to posix_spawn, so the client inherits the launcher's environment.
extern char** environ;

namespace morvi {

using game::GameClientRunning;

namespace {

// Turns each setting into a Java system property, such as -Dmorvi.font_size=12.
constexpr const char* kOptionPrefix = "-Dmorvi.";

// The running flag is GameClientRunning() (the window's close reads it
// too).
std::shared_ptr<GameLaunch> CurrentLaunch() { return Current<GameLaunch>(); }

constexpr const char* kNoLaunchText = "The game cannot be launched while the launcher closes.";

// Through the system calls: glibc's <sys/pidfd.h> has no C++ linkage.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
// A pidfd keeps naming the same process, so the signal cannot reach a stranger that was given the
// same pid after the client was reaped.
int PidfdKill(int pidfd) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
}

// This is the GNU strerror_r, which may return a static string and leave buf untouched; the
// returned pointer is what counts, not buf.
std::string ErrnoText(int err) {
  char buf[128];
  return strerror_r(err, buf, sizeof buf);
}

std::string Option(const char* name, const std::string& value) {
  return std::string(kOptionPrefix) + name + "=" + value;
}
std::string Option(const char* name, int value) { return Option(name, std::to_string(value)); }
std::string Option(const char* name, bool value) {
  // The std::string wrapper is needed: a plain const char* converts to bool in preference to
  // std::string, so the call would pick this same overload and recurse without end.
  return Option(name, std::string(value ? "true" : "false"));
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Waits for the process; the exit code is -1 after a signal or without a
// status.
struct ProcessEnd {
  int code = -1;
  // Stays "ok" when the wait itself worked, even if a signal ended the process; otherwise it holds
  // the system error text.
  std::string error = "ok";
};
// Empty when `stop` was requested first: the process is left as it is.
std::optional<ProcessEnd> WaitForEnd(const GameProcess& p, const std::stop_token& stop) {
  ProcessEnd end;
  // A stop request writes to `wake`; without one (no descriptor left) the
  // wait looks at the request a few times a second.
  UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Declared after `wake`, so it is destroyed first and the callback cannot write to a closed
  // descriptor. If the stop was already requested, the callback runs right here.
  std::stop_callback on_stop(stop, [fd = wake.get()] {
    const uint64_t one = 1;
    if (fd >= 0) std::ignore = write(fd, &one, sizeof one);
  });
  pollfd fds[2] = {{.fd = p.pidfd(), .events = POLLIN, .revents = 0},
                   {.fd = wake.get(), .events = POLLIN, .revents = 0}};
  while (true) {
    // A write to `wake` only ends the poll; the request itself is seen here on the next turn. If
    // the process end shows in the same poll result, the loop breaks first and the end is
    // reported.
    if (stop.stop_requested()) return std::nullopt;
    // Without a valid `wake` the second entry is left out and the poll times out after 200 ms, so
    // a stop request is noticed within about that time.
    int rc = poll(fds, wake.valid() ? 2 : 1, wake.valid() ? -1 : 200);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) {
      end.error = ErrnoText(errno);
      return end;
    }
    if (fds[0].revents != 0) break;
  }
  siginfo_t info{};
  // The pidfd is readable once the process has ended, so this does not block for long. WEXITED
  // also reaps the child, which frees its pid.
  int rc;
  do {
    rc = waitid(P_PIDFD, static_cast<id_t>(p.pidfd()), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    end.error = ErrnoText(errno);
    return end;
  }
  // For a death by signal si_status holds the signal number, not an exit code, so code keeps its
  // -1.
  if (info.si_code == CLD_EXITED) end.code = info.si_status;
  return end;
}

timespec CoarseWallClock() {
  timespec t{};
  // The kernel stamps files with the coarse clock; a finer start time could
  // lie after the stamp of a file written just after it.
  clock_gettime(CLOCK_REALTIME_COARSE, &t);
  return t;
}

// Report texts leave the machine: the session token, the music service's
// tokens and whatever the redaction rules catch (the bridge token is a long
// hexadecimal run) are taken out.
std::string RedactReportText(std::string_view text, const StoredSettings& settings) {
  std::string out = RedactSupportText(text);
  // An empty token is skipped, since there is nothing to search for. Each pass works on the result
  // of the one before.
  for (const std::string* token : {&settings.spotify_access_token, &settings.spotify_refresh_token})
    if (!token->empty()) out = RedactSupportText(out, *token);
  return out;
}

}  // namespace

// Closes the descriptor and neither kills nor reaps the process. Holders share the object through
// shared_ptr, so the pidfd stays open while Stop or Watch still uses it.
GameProcess::~GameProcess() {
  if (pidfd_ >= 0) close(pidfd_);
}

// Settings that are unset or out of range are left out, so the client gets no value for them:
// font_size 12 gives -Dmorvi.font_size=12, while 9 or 21 gives nothing. The plain switches, such
// as model_tweening, are passed every time.
std::vector<std::string> BuildClientCommandLine(const StoredSettings& s) {
  std::vector<std::string> out;
  if (s.music_volume >= 0 && s.music_volume <= 100)
    out.push_back(Option("music_volume", s.music_volume));
  if (s.sfx_volume >= 0 && s.sfx_volume <= 100) out.push_back(Option("sfx_volume", s.sfx_volume));
  if (!s.font.empty()) out.push_back(Option("font", s.font));
  if (s.font_size >= 10 && s.font_size <= 20) out.push_back(Option("font_size", s.font_size));
  if (s.font_shadow >= 0) out.push_back(Option("font_shadow", s.font_shadow));
  if (s.animations_set) out.push_back(Option("animations", s.animations));
  if (!s.performance_hotkey.empty())
    out.push_back(Option("performance_hotkey", s.performance_hotkey));
  out.push_back(Option("dev_overlay_details", s.dev_overlay_details));
  if (s.keyboard_shortcuts_set) out.push_back(Option("keyboard_shortcuts", s.keyboard_shortcuts));
  if (!s.viewport_fps.empty()) out.push_back(Option("viewport_fps", s.viewport_fps));
  out.push_back(Option("model_tweening", s.model_tweening));
  if (!s.theme_color.empty()) out.push_back(Option("theme_color", s.theme_color));
  if (!s.theme_accent_color.empty())
    out.push_back(Option("theme_accent_color", s.theme_accent_color));
  out.push_back(Option("dynamic_accent", s.dynamic_accent));
  return out;
}

// The order matters to Java: heap sizes and -D properties must come before -jar, because whatever
// follows the archive goes to the program as its own arguments. A heap size of 512 gives -Xms512m;
// zero or less falls back to the default.
std::vector<std::string> ClientLaunchArguments(const StoredSettings& settings,
                                               const BridgeLaunch& bridge,
                                               const std::string& archive) {
  std::vector<std::string> args = {
      "-Xms" + std::to_string(settings.heap_min_mb > 0 ? settings.heap_min_mb : kDefaultHeapMinMb) +
          "m",
      "-Xmx" + std::to_string(settings.heap_max_mb > 0 ? settings.heap_max_mb : kDefaultHeapMaxMb) +
          "m",
  };
  for (auto& a : BridgeCommandLineArgs(bridge)) args.push_back(std::move(a));
  for (auto& a : BuildClientCommandLine(settings)) args.push_back(std::move(a));
  args.push_back("-jar");
  args.push_back(archive);
  return args;
}

// Starts the process with null standard streams, no other inherited descriptors and clean signal
// handling, and returns it with an open pidfd. On failure no child is left behind.
Result<std::shared_ptr<GameProcess>> SpawnGameProcess(const std::string& executable,
                                                      const std::vector<std::string>& args,
                                                      const std::string& workdir) {
  // The pointers borrow from `executable` and `args`, which must stay unchanged until the spawn
  // returns. The list ends with a null pointer, as exec requires.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attr);
  // File actions run in the child in the order added. Descriptors 0 to 2 are opened rather than
  // just closed, so that a file the client opens later cannot land on a standard stream.
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  // The directory changes before the exec, so a relative executable path would be looked up from
  // workdir.
  posix_spawn_file_actions_addchdir_np(&files, workdir.c_str());
  // Ignored signals and the blocked mask survive an exec. Resetting both keeps the launcher's own
  // signal setup from leaking into the client.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  // posix_spawn returns the error number itself, so rc and not errno goes into the error text.
  int rc = posix_spawn(&pid, executable.c_str(), &files, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(ErrorCode::kIo, ErrnoText(rc));
  // The child is ours and not reaped yet, so its id cannot have been reused.
  int pidfd = PidfdOpen(pid);
  if (pidfd < 0) {
    int err = errno;
    // Without a pidfd the client could be neither watched nor stopped later, so it is killed and
    // reaped at once. errno was saved above because these calls may overwrite it.
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Fail(ErrorCode::kIo, "pidfd_open: " + ErrnoText(err));
  }
  return std::make_shared<GameProcess>(pid, pidfd);
}

GameLaunch::GameLaunch(GameLaunchOptions options) : options_(std::move(options)) {}

GameLaunch::~GameLaunch() { Shutdown(); }

// closed_ is set first so that later Launch calls fail. Watchers are stopped before reports
// because a watcher is what starts a crash report. A running client is not killed.
void GameLaunch::Shutdown() {
  closed_.store(true);
  watchers_.StopAll();
  reports_.StopAll();
}

// A successful claim lasts until ReleaseClaim; Launch neither checks nor releases it.
Status GameLaunch::ClaimPlay() {
  if (GameClientRunning().load() != 0) return Fail("The game is already running.");
  bool expected = false;
  if (!claimed_.compare_exchange_strong(expected, true))
    return Fail("The game is already being launched.");
  // Closes a gap: after the first check saw 0, another holder may have launched, set the flag and
  // released its claim, which lets the exchange succeed. The second look then finds the flag set
  // and gives the claim back.
  if (GameClientRunning().load() != 0) {
    claimed_.store(false);
    return Fail("The game is already running.");
  }
  return {};
}

void GameLaunch::ReleaseClaim() { claimed_.store(false); }

void GameLaunch::Notify(const std::string& title, const std::string& text) {
  if (options_.notify) options_.notify(title, text);
}

// Returns its own reference, so the caller can use the process outside the lock even if Watch
// clears the handle meanwhile.
std::shared_ptr<GameProcess> GameLaunch::LoadProcess() {
  std::lock_guard lock(process_mu_);
  return process_;
}

// Clears the handle when it is still `p` (never a later launch's).
void GameLaunch::ClearProcess(const std::shared_ptr<GameProcess>& p) {
  std::lock_guard lock(process_mu_);
  if (process_ == p) process_.reset();
}

void GameLaunch::Watch(const std::stop_token& stop, const std::shared_ptr<ShellContext>& shell,
                       const std::shared_ptr<GameProcess>& process,
                       std::chrono::steady_clock::time_point started,
                       const timespec& started_wall) {
  auto waited = WaitForEnd(*process, stop);
  // The client still runs, so the handle and the running flag stay set, and neither a report nor
  // the stopped event follows.
  if (!waited) {
    AppendLauncherLog("game client " + std::to_string(process->pid()) +
                      " left running: the launcher closes");
    return;
  }
  const ProcessEnd& end = *waited;
  // The handle first: once the flag is clear a new launch may store its own.
  ClearProcess(process);
  GameClientRunning().store(0);
  AppendLauncherLog("game client " + std::to_string(process->pid()) + " ended with code " +
                    std::to_string(end.code) + " (" + end.error + ")");
  // Any end but exit code 0 is abnormal, the player's own Stop (-1)
  // included: the report then still tells what the client was doing.
  if (end.code != 0) {
    // Runs on a separate worker, so collecting logs and uploading them does not hold up the
    // stopped event below.
    auto report = reports_.Start(
        "crash report", [this, code = end.code, started, started_wall](const std::stop_token&) {
          ReportAbnormalExit(code, started, started_wall);
        });
    if (!report) AppendLauncherLog("crash report not sent: " + report.error().Text());
  }
  if (shell)
    shell->Emit(kGameStoppedEvent, {{kGameExitCodeMember, end.code}, {"error", end.error}});
}

Status FormatPlayPrecondition() { return CurrentLaunch()->ClaimPlay(); }

void ReleasePlayClaim() { CurrentLaunch()->ReleaseClaim(); }

bool GameRunning() { return GameClientRunning().load() != 0; }

// The version check uses the manifest that the update check returned, so it runs only after that
// one succeeded.
ClientLaunchChecks DefaultClientLaunchChecks() {
  return {
      .verify = [](const std::string& dir) -> Status {
        auto installed = game::EnsureClientUpToDate(dir);
        if (!installed) return Fail(installed.error());
        return game::CheckNotBelowHighestVersion(dir, installed->manifest.manifest.version,
                                                 "the installed client");
      },
      .recover = &game::RecoverInterruptedInstall,
      .prepare = &game::PrepareClientLaunchFiles,
  };
}

// Tries the cheapest way first: verify, then recover and verify, then prepare and verify. A repair
// that fails or returns false is not followed by another verify. If recover returns false and
// prepare returns true, for example, the second verify decides. When nothing helps, the caller
// gets the error of the first verify, not that of a repair.
Status CheckClientForLaunch(const ClientLaunchChecks& checks, const std::string& data_dir,
                            const std::string& archive) {
  auto first = checks.verify(data_dir);
  if (first) return {};
  auto recovered = checks.recover(data_dir);
  if (recovered && *recovered && checks.verify(data_dir)) return {};
  auto prepared = checks.prepare(archive);
  if (prepared && *prepared && checks.verify(data_dir)) return {};
  return Fail(first.error());
}

Status LaunchGameClient(std::shared_ptr<ShellContext> shell) {
  return CurrentLaunch()->Launch(std::move(shell));
}

Status StopGameProcess() { return CurrentLaunch()->Stop(); }

Status GameLaunch::Launch(std::shared_ptr<ShellContext> shell) {
  // Held for the whole launch: a second caller waits here and then fails on the running flag
  // instead of starting another client.
  std::lock_guard lock(launch_mu_);
  if (closed_.load()) return Fail(ErrorCode::kClosed, kNoLaunchText);
  if (GameRunning()) return Fail("The game is already running.");
  const std::string data_dir = LauncherDataDir();
  const std::string java = ClientInstallDir();
  const std::string archive = ClientJarPath();
  if (!Exists(java)) return Fail(ErrorCode::kNotFound, "Java runtime not found at " + java);
  if (!Exists(archive)) return Fail(ErrorCode::kNotFound, "Game client not found at " + archive);

  auto checks = options_.checks ? options_.checks() : DefaultClientLaunchChecks();
  // Held from the check until the running flag is set, after which no
  // update swaps the client set: the client starts from the set checked.
  auto install_lock = game::ClientInstallLock::Acquire(data_dir);
  if (!install_lock)
    return Fail(ErrorCode::kWrapped, "The game client could not be verified", install_lock.error());
  if (auto st = CheckClientForLaunch(checks, data_dir, archive); !st)
    return Fail(ErrorCode::kWrapped, "The game client could not be verified", st.error());

  (void)StartClientBridge(shell);
  // The result of starting the bridge is dropped, so a bridge that does not start does not prevent
  // the launch.
  const BridgeLaunch bridge = BridgeLaunchArgs();
  const auto args = ClientLaunchArguments(Settings().Get(), bridge, archive);

  auto process = SpawnGameProcess(java, args, data_dir);
  if (!process)
    return Fail(ErrorCode::kWrapped, "The game client could not be started", process.error());
  // Two clocks for two uses: the steady one measures the session length and is immune to clock
  // changes, the wall clock is compared with crash file times.
  const auto started = std::chrono::steady_clock::now();
  const timespec started_wall = CoarseWallClock();
  GameClientRunning().store(1);
  {
    std::lock_guard process_lock(process_mu_);
    // Stored before the watcher starts. Otherwise a client that ends at once could be cleared
    // first, and its dead handle would then be stored and stay.
    process_ = *process;
  }
  const pid_t pid = (*process)->pid();
  AppendLauncherLog("game client started, pid " + std::to_string(pid));
  if (shell) shell->Emit(kGameStartedEvent, {{"pid", pid}});

  auto watcher = watchers_.Start(
      "game client watcher",
      [this, shell, p = *process, started, started_wall](const std::stop_token& stop) {
        Watch(stop, shell, p, started, started_wall);
      });
  if (!watcher) {
    // Unwatched, the running flag would never clear: end the client here.
    AppendLauncherLog("game client " + std::to_string(pid) +
                      " stopped: no watcher: " + watcher.error().Text());
    PidfdKill((*process)->pidfd());
    // A default stop_token can never be stopped, so this waits on the calling thread until the
    // killed client is reaped. It then clears the flag and emits the stopped event as the watcher
    // would; the code is -1, so a crash report is started too.
    Watch(std::stop_token(), shell, *process, started, started_wall);
    return Fail(ErrorCode::kWrapped, "The game client could not be watched", watcher.error());
  }
  return {};
}

// Returns once the signal is sent, not once the client is gone, so GameRunning can stay true for a
// moment. With no stored process there is nothing to do and the call succeeds.
Status GameLaunch::Stop() {
  auto process = LoadProcess();
  if (!process) return {};
  AppendLauncherLog("stopping game client " + std::to_string(process->pid()));
  // ESRCH: it ended (and was reaped) meanwhile, which is what was asked.
  if (PidfdKill(process->pidfd()) != 0 && errno != ESRCH) {
    const int error = errno;
    return Fail(ErrorCode::kIo, "Could not stop the game: " + ErrnoText(error));
  }
  return {};
}

// Returns an empty record when no crash file is recent enough or it cannot be read, so the report
// can still go out without one.
HsErrLog NewestHsErrLog(const timespec& since) {
  const std::string cutoff = FormatModifiedAt(since);
  const CrashLogSummary* newest = nullptr;
  auto logs = ScanCrashLogs();
  for (const auto& log : logs) {
    // Times are compared as text, which needs a format where later times sort later. A file
    // stamped exactly at the cutoff is kept.
    if (log.kind != kHsErrKind || log.modified_at < cutoff) continue;
    // Points into `logs`, which must therefore stay alive and unchanged until the file has been
    // read.
    if (!newest || log.modified_at > newest->modified_at) newest = &log;
  }
  if (!newest) return {};
  struct stat info;
  auto fd = OpenRegularFile(newest->path, &info);
  if (!fd) return {};
  auto content = ReadAt(*fd, 0, kReportCrashFileBytes);
  close(*fd);
  if (!content) return {};
  return {newest->path, std::move(*content)};
}

// Every member is present in each report, with empty strings where no log or crash file was found.
nlohmann::ordered_json AbnormalExitReport(const std::string& client_version, int exit_code,
                                          int64_t duration_ms, const std::string& tail,
                                          const HsErrLog& crash) {
  nlohmann::ordered_json j;
  j["client_version"] = client_version;
  j["exit_code"] = exit_code;
  j["session_ms"] = duration_ms;
  j["tail"] = tail;
  j["vm_crash_file"] = crash.path;
  j["vm_crash_log"] = crash.content;
  return j;
}

// Notifies the player first, then gathers the logs and uploads them. Without a session token it
// ends after the notification, as the upload needs one.
void GameLaunch::ReportAbnormalExit(int exit_code, std::chrono::steady_clock::time_point started,
                                    const timespec& started_wall) {
  const std::string title = "Morvi closed unexpectedly";
  const std::string text = "The game client ended with code " + std::to_string(exit_code) +
                           ". A report has been prepared.";
  // On the caller's thread when no worker can be had (or shutdown has
  // begun): the notification is not dropped.
  if (!reports_.Start("notification",
                      [this, title, text](const std::stop_token&) { Notify(title, text); }))
    Notify(title, text);

  const StoredSettings settings = Settings().Get();
  const std::string& token = settings.token;
  if (token.empty()) return;

  std::string tail = ReadClientLogTail(kReportTailBytes).content;
  // The launcher's own log stands in when the client left no log text, for instance because it
  // died before writing any.
  if (tail.empty()) {
    auto window = ReadLogFileWindow(LauncherLogPath(), 0, kCrashReportLauncherLogBytes);
    if (window) tail = ValidUtf8(window->content);
  }
  tail = RedactReportText(tail, settings);
  HsErrLog crash = NewestHsErrLog(started_wall);
  // Made valid after redaction, as the last step: a read limited by bytes can split a character,
  // and the JSON library by default throws when it serialises invalid UTF-8.
  crash.content = ValidUtf8(RedactReportText(crash.content, settings));
  const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  auto body = AbnormalExitReport(game::InstalledClientVersion(LauncherDataDir()), exit_code,
                                 duration.count(), tail, crash);
  auto sent = api::CallWithToken<void>(token, endpoints::kCrashReport, body);
  if (!sent) {
    AppendLauncherLog("crash report failed: " + sent.error().Text());
    return;
  }
  AppendLauncherLog("crash report sent (exit code " + std::to_string(exit_code) + ")");
}

}  // namespace morvi
