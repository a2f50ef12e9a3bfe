// What the file benchmarks share: timing a run, running a floor command
// through the shell, and the median of the rounds.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace morvi::bench {

// Seconds that `run` took; a failed run ends the benchmark.
inline double Seconds(const std::function<bool()>& run) {
  auto t0 = std::chrono::steady_clock::now();
  if (!run()) {
    std::fprintf(stderr, "a run failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs `command` with /bin/sh; whether it exited with 0.
inline bool Shell(const std::string& command) {
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// "min/median/max" of the ratios ours[i] / floor[i] of rounds run side by
// side.
inline std::string RatioSpread(const std::vector<double>& ours, const std::vector<double>& floor) {
  std::vector<double> r;
  for (size_t i = 0; i < ours.size() && i < floor.size(); ++i) r.push_back(ours[i] / floor[i]);
  if (r.empty()) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f/%.2f/%.2f", *std::min_element(r.begin(), r.end()), Median(r),
                *std::max_element(r.begin(), r.end()));
  return buf;
}

// One line of a transfer benchmark: the median time and rate of each side
// and the spread of the ratios.
inline void ReportTransfer(const char* what, const std::vector<double>& ours,
                           const std::vector<double>& floor, double mib) {
  double a = Median(ours), b = Median(floor);
  std::printf(
      "%-9s launcher %7.3f s (%6.0f MiB/s)   floor %7.3f s (%6.0f MiB/s)   time ratio "
      "min/median/max %s\n",
      what, a, mib / a, b, mib / b, RatioSpread(ours, floor).c_str());
  std::fflush(stdout);
}

// A field of /proc/self/status, in KiB ("VmRSS:", "VmHWM:").
inline int64_t StatusKib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::atoll(line.c_str() + std::strlen(field));
  return 0;
}

// This process's peak resident memory from its start, above its resident
// size then, in KiB.
class ResidentPeak {
 public:
  ResidentPeak() { Restart(); }
  // Forgets the peak so far and notes the resident size.
  void Restart() {
    std::ofstream("/proc/self/clear_refs") << "5";
    base_kib_ = StatusKib("VmRSS:");
  }
  int64_t AboveStartKib() const { return StatusKib("VmHWM:") - base_kib_; }

 private:
  int64_t base_kib_ = 0;
};

}  // namespace morvi::bench
