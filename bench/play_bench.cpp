// Play against its floor, side by side in one run, alternating rounds:
//
//   play   PlayGame on a prepared launcher folder (a signed 100 MB client)
//          until the stand-in client's bridge hello is acknowledged: "first"
//          in a fresh launcher process each round (the archive is hashed
//          once: a verified digest is remembered for the unchanged file),
//          "again" in one process that has verified it before (no hash)
//   floor  openssl dgst -sha256 of the archive, then the same stand-in
//          script started directly, until it has ended
//
//   play_bench KEY.pem KEY_ID STAND_IN [rounds]   (default 7; medians)
//
// The launcher must be built with KEY.pem's public key as its release key.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/core/paths.h"
#include "app/core/settings.h"
#include "bench/client_archive.h"
#include "game/release_table.h"
#include "launch/bridge.h"
#include "launch/game_launch.h"
#include "launch/play.h"
#include "tools/release_signing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Counts the bridge's accepted hellos and the client's ends.
class CountingShell : public morvi::ShellContext {
 public:
  void Emit(const std::string& name, const nlohmann::json&) override {
    std::lock_guard lock(mu_);
    if (name == morvi::kBridgeConnectedEvent) ++hellos_;
    if (name == morvi::kGameStoppedEvent) ++ends_;
    cv_.notify_all();
  }
  void WaitFor(int hellos, int ends) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return hellos_ >= hellos && ends_ >= ends; });
  }
  void ShowWindow() override {}
  void HideWindow() override {}
  void MinimiseWindow() override {}
  void UnminimiseWindow() override {}
  void ToggleMaximiseWindow() override {}
  void SetAlwaysOnTop(bool) override {}
  void Quit() override {}
  morvi::Status SetWindowIcon(const std::string&) override { return {}; }
  std::string WindowTitle() override { return ""; }
  morvi::Status InfoDialog(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  morvi::Result<std::string> SaveFileDialog(const morvi::SaveDialogOptions&) override {
    return std::string();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int hellos_ = 0;
  int ends_ = 0;
};

// One Play in this process: seconds from PlayGame to the hello's answer.
double PlayOnce(morvi::CallContext& call, CountingShell& shell, int round) {
  auto t0 = Clock::now();
  if (auto st = morvi::PlayGame(call); !st) {
    std::fprintf(stderr, "Play failed: %s\n", st.error().Text().c_str());
    std::exit(1);
  }
  shell.WaitFor(round + 1, round);
  double p = std::chrono::duration<double>(Clock::now() - t0).count();
  shell.WaitFor(round + 1, round + 1);
  return p;
}

bool Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--play-once") {
    auto shell = std::make_shared<CountingShell>();
    morvi::App app;
    app.AttachShell(shell);
    morvi::CallContext call(shell, {}, morvi::CallSession{});
    std::printf("%.6f\n", PlayOnce(call, *shell, 0));
    return 0;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: play_bench KEY.pem KEY_ID STAND_IN [rounds]\n");
    return 2;
  }
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 7;
  auto key = morvi::signing::ReadPrivateKeyPem(argv[1]);
  if (!key) {
    std::fprintf(stderr, "%s\n", key.error().Text().c_str());
    return 1;
  }
  const fs::path data = morvi::LauncherDataDir();
  const fs::path runtime = data / "jre";
  fs::create_directories(runtime / "bin");
  fs::create_directories(runtime / "lib");
  std::ofstream(runtime / "lib/jvm.cfg") << "-server KNOWN\n";
  fs::copy_file(argv[3], runtime / "bin/java", fs::copy_options::overwrite_existing);
  std::ofstream(runtime / "stand-in.json") << R"({"mode": "exit", "code": 0, "log_lines": []})";

  const fs::path archive = data / morvi::kClientJarName;
  morvi::bench::WriteClientArchive(archive, "1.2.3", size_t{100} << 20, 5);
  morvi::signing::ReleaseInput input;
  input.archive_path = archive.string();
  input.version = "1.2.3";
  input.key_id = argv[2];
  const fs::path published = data / "published";
  fs::create_directories(published);
  if (auto st = morvi::signing::WriteRelease(*key, input, published.string()); !st) {
    std::fprintf(stderr, "%s\n", st.error().Text().c_str());
    return 1;
  }
  for (const auto& name : {morvi::release::kArchiveSignatureName, morvi::release::kManifestName,
                           morvi::release::kManifestSignatureName})
    fs::copy_file(published / std::string(name), data / std::string(name),
                  fs::copy_options::overwrite_existing);

  auto shell = std::make_shared<CountingShell>();
  morvi::App app;
  app.AttachShell(shell);
  morvi::CallContext call(shell, {}, morvi::CallSession{});
  const auto direct_args = morvi::ClientLaunchArguments(morvi::Settings().Get(), {}, archive);
  std::vector<std::string> direct = {(runtime / "bin/java").string()};
  direct.insert(direct.end(), direct_args.begin(), direct_args.end());

  const std::string self = fs::canonical("/proc/self/exe").string();
  std::vector<double> first, again, floor;
  for (int i = 0; i <= rounds; ++i) {  // round 0 warms the caches and is dropped
    double f0 = 0;
    {
      // A fresh launcher process: writes its own figure.
      const fs::path figure = data / "fresh-play.txt";
      posix_spawn_file_actions_t files;
      posix_spawn_file_actions_init(&files);
      posix_spawn_file_actions_addopen(&files, 1, figure.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
      const char* child_argv[] = {self.c_str(), "--play-once", nullptr};
      pid_t pid = 0;
      int status = 1;
      if (posix_spawn(&pid, self.c_str(), &files, nullptr, const_cast<char**>(child_argv),
                      environ) == 0)
        waitpid(pid, &status, 0);
      posix_spawn_file_actions_destroy(&files);
      std::string out;
      std::ifstream(figure) >> out;
      if (status != 0 || out.empty()) {
        std::fprintf(stderr, "the fresh Play failed\n");
        return 1;
      }
      f0 = std::atof(out.c_str());
    }
    double p = PlayOnce(call, *shell, i);

    auto t0 = Clock::now();
    fs::current_path(data);
    if (!Run({"openssl", "dgst", "-sha256", "-out", "/dev/null", archive.string()}) ||
        !Run(direct)) {
      std::fprintf(stderr, "the floor failed\n");
      return 1;
    }
    double f = std::chrono::duration<double>(Clock::now() - t0).count();
    if (i == 0) continue;
    first.push_back(f0);
    again.push_back(p);
    floor.push_back(f);
  }
  double b = Median(floor);
  std::printf("play first  launcher %7.3f s   floor %7.3f s   time ratio %.2f   (%d rounds)\n",
              Median(first), b, Median(first) / b, rounds);
  std::printf("play again  launcher %7.3f s   floor %7.3f s   time ratio %.2f   (%d rounds)\n",
              Median(again), b, Median(again) / b, rounds);
  return 0;
}
