// The log view's polls against the command-line tools that do the same
// work, as whole processes in the same run on the same 1 GB log (made in a
// temporary folder and removed afterwards):
//   - a delta poll of an unchanged log        vs  stat FILE
//   - a delta poll of a log growing by 1,000 lines a second
//                                             vs  tail -c +OFFSET FILE
//   - a 256 KiB tail                          vs  tail -c 262144 FILE
// Each pair runs in turn, A B A B ..., and the figure is the median of the
// pairwise ratios. Then the same polls inside one process, per call,
// against one stat() of the file.
//
//   log_bench [rounds]
//   log_bench --child delta json|raw PATH OFFSET    (one poll)
//   log_bench --child tail json|raw
//   log_bench --child noop                          (this program's floor)
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/core/bound.h"
#include "app/core/json_text.h"
#include "support/log_reader.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kLogBytes = 1000000000;  // 1 GB
constexpr int64_t kTailBytes = 262144;

// The temporary folder with the 1 GB log, removed however the run ends.
std::string g_root;
void RemoveRoot() {
  if (!g_root.empty()) {
    std::error_code ec;
    fs::remove_all(g_root, ec);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs `argv` with its output to /dev/null; returns the wall time in ms.
double RunMs(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  return ms;
}

int64_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

void WriteLog(const std::string& path, int64_t bytes) {
  std::string block;
  for (int i = 0; block.size() < (1 << 20); ++i)
    block += "2026-01-01T00:00:00 INFO [client] tick " + std::to_string(i) + " world state ok\n";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::exit(1);
  for (int64_t left = bytes; left > 0;) {
    size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
    std::fwrite(block.data(), 1, n, f);
    left -= static_cast<int64_t>(n);
  }
  std::fclose(f);
}

struct Pair {
  std::vector<double> a, b, ratio;
  void Add(double x, double y) {
    a.push_back(x);
    b.push_back(y);
    ratio.push_back(x / y);
  }
  void Print(const char* what, const char* floor) const {
    std::printf("%-44s %8.3f ms   %-26s %8.3f ms   ratio %.2f (%.2f-%.2f)\n", what, Median(a),
                floor, Median(b), Median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()));
  }
};

// One poll, its result written to standard output: "json" as the bridge
// encodes a call's result for the page, "raw" the content bytes alone (as
// tail writes them).
int Child(int argc, char** argv) {
  morvi::CallContext call;
  morvi::Result<morvi::ClientLogSnapshot> r;
  const std::string mode = argv[2];
  if (mode == "noop") return 0;
  const bool raw = argc > 3 && std::string(argv[3]) == "raw";
  if (mode == "delta" && argc == 6) {
    r = morvi::GetClientLogDelta(call, argv[4], std::atoll(argv[5]), kTailBytes);
  } else if (mode == "tail" && argc == 4) {
    r = morvi::GetClientLogTail(call, kTailBytes);
  } else {
    return 2;
  }
  if (!r) return 1;
  // The reply as the shell hands it to the page: the bound method's result
  // encoded as the registry does, then written as JSON text.
  std::string out =
      raw ? std::move(r->content) : morvi::JsonText(morvi::bound_detail::Encode(std::move(*r)));
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--child") return Child(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 31;
  const std::string self = fs::canonical("/proc/self/exe").string();

  std::string root = (fs::temp_directory_path() / "morvi-log-bench-XXXXXX").string();
  if (!mkdtemp(root.data())) return 1;
  g_root = root;
  std::atexit(RemoveRoot);
  const std::string home = root + "/home";
  fs::create_directories(home + "/Morvi/logs");
  setenv("HOME", home.c_str(), 1);
  const std::string log = home + "/Morvi/logs/" + morvi::kSessionLogName;
  std::printf("writing a %lld-byte log in %s\n", static_cast<long long>(kLogBytes), root.c_str());
  WriteLog(log, kLogBytes);
  const std::string size = std::to_string(SizeOf(log));
  const std::string tail_bytes = std::to_string(kTailBytes);

  Pair unchanged, tail, tail_raw, growing, growing_raw, floor;
  for (int i = 0; i < rounds + 1; ++i) {  // the first round warms up
    double a = RunMs({self, "--child", "delta", "json", log, size});
    double b = RunMs({"stat", log});
    double c = RunMs({self, "--child", "tail", "json"});
    double d = RunMs({"tail", "-c", tail_bytes, log});
    double e = RunMs({self, "--child", "tail", "raw"});
    double f = RunMs({"tail", "-c", tail_bytes, log});
    double g = RunMs({self, "--child", "noop"});
    double h = RunMs({"stat", log});
    if (i > 0) {
      floor.Add(g, h);
      unchanged.Add(a, b);
      tail.Add(c, d);
      tail_raw.Add(e, f);
    }
  }

  // 1,000 lines a second, one line each millisecond.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    FILE* f = std::fopen(log.c_str(), "ab");
    auto next = Clock::now();
    for (int i = 0; !stop; ++i) {
      std::fprintf(f, "2026-01-01T00:00:01 INFO [client] growing line %d of the live log\n", i);
      std::fflush(f);
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
    }
    std::fclose(f);
  });
  // Each poll reads what came since the last one, 100 ms (about 100
  // lines) before.
  auto since_last = [&](const std::vector<std::string>& head) {
    int64_t from = SizeOf(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> args = head;
    if (args[0] == "tail") {
      std::string start = "+";
      start += std::to_string(from + 1);
      args.push_back(start);
      args.push_back(log);
    } else {
      args.push_back(log);
      args.push_back(std::to_string(from));
    }
    return RunMs(args);
  };
  for (int i = 0; i < rounds + 1; ++i) {
    double a = since_last({self, "--child", "delta", "json"});
    double b = since_last({"tail", "-c"});
    double c = since_last({self, "--child", "delta", "raw"});
    double d = since_last({"tail", "-c"});
    if (i > 0) {
      growing.Add(a, b);
      growing_raw.Add(c, d);
    }
  }
  stop = true;
  writer.join();

  std::printf("whole processes, medians of %d runs each, ratio = median (min-max) of A/B pairs\n",
              rounds);
  floor.Print("this program doing nothing (its floor)", "stat FILE");
  unchanged.Print("GetClientLogDelta, unchanged 1 GB log", "stat FILE");
  growing.Print("GetClientLogDelta, growing 1,000 lines/s", "tail -c +OFFSET FILE");
  growing_raw.Print("  the same, content out without JSON", "tail -c +OFFSET FILE");
  tail.Print("GetClientLogTail 256 KiB of a 1 GB log", "tail -c 262144 FILE");
  tail_raw.Print("  the same, content out without JSON", "tail -c 262144 FILE");

  // Inside one process: what one poll costs the running launcher.
  morvi::CallContext call;
  const int64_t now = SizeOf(log);
  const int calls = 20000;
  auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) (void)morvi::GetClientLogDelta(call, log, now, kTailBytes);
  double poll_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / calls;
  t0 = Clock::now();
  struct stat st {};
  for (int i = 0; i < calls; ++i) (void)::stat(log.c_str(), &st);
  double stat_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / calls;
  t0 = Clock::now();
  const int tails = 2000;
  for (int i = 0; i < tails; ++i) (void)morvi::GetClientLogTail(call, kTailBytes);
  double tail_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / tails;
  std::printf(
      "in one process, per call: unchanged poll %.2f us, stat() %.2f us (ratio %.2f); "
      "256 KiB tail %.1f us\n",
      poll_us, stat_us, poll_us / stat_us, tail_us);

  return 0;
}
