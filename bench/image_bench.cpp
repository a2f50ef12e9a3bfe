// Item icons through the local image handler, from the page's side: rounds
// of 64 icons requested at once (as an item list does), against the floor
// of the web view itself: the same rounds answered from memory by the asset
// scheme, in alternating rounds. curl fetching the same icons straight from
// the fake upstream is shown beside them; it is not a floor, as it runs
// above what the web view can take in. Beside them, the same rounds read as bytes by fetch() (no
// decoding, as curl reads them) through the handler and answered from
// memory, which tell the handler's cost from the page's own. While the icons
// load, a 1 ms main-loop timer records the longest gap between its ticks;
// the same is recorded while the window idles for as long afterwards. For
// the longest gap of each phase it also records how the main thread spent
// it: running (its own CPU time) or runnable but waiting for a processor
// (the scheduler's run-queue wait of the thread, /proc/thread-self/schedstat).
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/asset_proxy.h"
#include "app/core/bound.h"
#include "bench/side_by_side.h"
#include "bench/watchdog.h"
#include "shell/shell.h"
#include "testing/fake_backend.h"
#include "testing/fake_images.h"
#include "testing/fake_launcher_world.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

enum Phase { kWarm, kLoad, kIdle, kEnd };
std::atomic<int> g_phase{kWarm};
// Longest gap between main-loop ticks per phase, in microseconds (main
// thread only until the report, which reads them after the phase ended).
std::atomic<int64_t> g_gap[4];
// Of that gap, the main thread's CPU time and its run-queue wait, in
// microseconds.
std::atomic<int64_t> g_gap_cpu[4];
std::atomic<int64_t> g_gap_wait[4];
Clock::time_point g_last_tick;
int64_t g_last_cpu = 0;
int64_t g_last_wait = 0;

int64_t ThreadCpuMicros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The time the calling thread has waited on a run queue, or 0 when the
// kernel does not say.
int64_t RunQueueWaitMicros() {
  std::ifstream in("/proc/thread-self/schedstat");
  unsigned long long on_cpu = 0, waited = 0;
  if (!(in >> on_cpu >> waited)) return 0;
  return static_cast<int64_t>(waited / 1000);
}

gboolean Tick(gpointer) {
  auto now = Clock::now();
  const int64_t cpu = ThreadCpuMicros();
  const int64_t wait = RunQueueWaitMicros();
  int phase = g_phase.load();
  auto gap = std::chrono::duration_cast<std::chrono::microseconds>(now - g_last_tick).count();
  if (gap > g_gap[phase].load()) {
    g_gap[phase].store(gap);
    g_gap_cpu[phase].store(cpu - g_last_cpu);
    g_gap_wait[phase].store(wait - g_last_wait);
  }
  g_last_tick = now;
  g_last_cpu = cpu;
  g_last_wait = wait;
  return G_SOURCE_CONTINUE;
}

morvi::Status BenchPhase(morvi::CallContext&, const std::string& name) {
  // The tick after the change starts the phase's own gaps.
  if (name == "load")
    g_phase = kLoad;
  else if (name == "idle")
    g_phase = kIdle;
  else
    g_phase = kEnd;
  return {};
}

std::string g_icon_base;
json g_report;

double CurlPerSecond(int icons, int parallel) {
  auto dir = std::filesystem::temp_directory_path();
  auto config = dir / ("image_bench_" + std::to_string(getpid()) + ".curl");
  {
    std::ofstream out(config);
    // Ids the handler's run did not touch, so neither side reuses a reply.
    for (int i = 0; i < icons; ++i)
      out << "url = \"" << g_icon_base << 100000 + i << ".png\"\noutput = \"/dev/null\"\n";
  }
  std::string cmd = "curl -s --no-progress-meter --parallel --parallel-max " +
                    std::to_string(parallel) + " -K " + config.string();
  auto start = Clock::now();
  int rc = std::system(cmd.c_str());  // NOLINT(cert-env33-c): the benchmark's own command
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::filesystem::remove(config);
  if (rc != 0) (void)std::fprintf(stderr, "image_bench: curl exited with %d\n", rc);
  return icons / secs;
}

void BenchImageReport(morvi::CallContext& call, const json& f) {
  g_report = f;
  if (auto shell = call.shared_shell()) shell->Quit();
}

}  // namespace

int main() {
  morvi::testing::FakeBackend upstream;
  morvi::testing::FakeLauncherWorld world(upstream);
  world.Change([](auto& s) { s.image_cookies = false; });
  g_icon_base = upstream.Url(morvi::testing::FakeLauncherWorld::kIconPath);
  morvi::AssetProxyHandler images(g_icon_base);

  morvi::MethodRegistry methods;
  methods.Add("BenchPhase", &BenchPhase, {"name"});
  methods.Add("BenchImageReport", &BenchImageReport, {"figures"});

  morvi::bench::ExitIfNoFiguresWithin(180, "image_bench: no figures after 180 s\n");

  g_last_tick = Clock::now();
  g_last_cpu = ThreadCpuMicros();
  g_last_wait = RunQueueWaitMicros();
  g_timeout_add(1, Tick, nullptr);

  morvi::App app;
  morvi::ShellOptions options;
  options.methods = &methods;
  // "/__memory/..." answers the icon from memory on the worker: what the
  // asset scheme costs without any upstream.
  auto proxied = morvi::LocalImageAssets(images);
  const std::string icon = morvi::testing::IconPng();
  options.asset_handler = [proxied, icon](const morvi::AssetRequest& r, morvi::AssetResponse& w) {
    if (!r.path.starts_with("/__memory/")) return proxied(r, w);
    w.status = 200;
    w.body = icon;
    w.headers.Replace("Content-Type", "image/png");
  };
  options.start_path = "/__bench/images.html?icons=64&rounds=20";
  auto status = morvi::RunShell(app, options);
  if (!status) {
    (void)std::fprintf(stderr, "image_bench: %s\n", status.error().Text().c_str());
    return 1;
  }
  if (g_report.is_null()) return 1;
  const int icons = g_report.value("icons", 0);
  const double load_ms = g_report.value("load_ms", 0.0);
  std::vector<double> rounds = g_report.value("round_ms", std::vector<double>{});
  std::sort(rounds.begin(), rounds.end());
  const double page_rate = icons / (load_ms / 1000.0);
  // The floor is curl's best over several widths: the fake upstream's
  // thread pool serves a few keep-alive connections at a time, so 64 at
  // once is not curl's best.
  double curl_rate = 0;
  for (int parallel : {64, 16, 8, 4, 1}) {
    double rate = CurlPerSecond(icons, parallel);
    (void)std::printf("curl --parallel-max %d: %.0f icons/s\n", parallel, rate);
    curl_rate = std::max(curl_rate, rate);
  }
  const double stall_load = g_gap[kLoad].load() / 1000.0;
  const double stall_idle = g_gap[kIdle].load() / 1000.0;
  (void)std::printf(
      "icons through the local handler, %d at once: %.0f icons/s (%d icons, median "
      "round %.1f ms, %d failed)\n",
      g_report.value("per_round", 0), page_rate, icons,
      rounds.empty() ? 0.0 : rounds[rounds.size() / 2], g_report.value("failed", 0));
  (void)std::printf(
      "same icons straight from the upstream, curl at its best width (floor): "
      "%.0f icons/s\n",
      curl_rate);
  (void)std::printf("the asset scheme alone, answered from memory on the worker: %.0f icons/s\n",
                    icons / (g_report.value("memory_ms", 1.0) / 1000.0));
  (void)std::printf("a file of the bundle, answered on the main thread: %.0f icons/s\n",
                    icons / (g_report.value("bundle_ms", 1.0) / 1000.0));
  const double fetch_rate = icons / (g_report.value("fetch_handler_ms", 1.0) / 1000.0);
  (void)std::printf("read as bytes by fetch() through the local handler: %.0f icons/s\n",
                    fetch_rate);
  (void)std::printf("read as bytes by fetch() from memory on the worker: %.0f icons/s\n",
                    icons / (g_report.value("fetch_memory_ms", 1.0) / 1000.0));
  (void)std::printf("ratio handler/curl: %.2fx as images, %.2fx as bytes\n", page_rate / curl_rate,
                    fetch_rate / curl_rate);
  std::vector<double> pair_handler = g_report.value("pair_handler_ms", std::vector<double>{});
  std::vector<double> pair_memory = g_report.value("pair_memory_ms", std::vector<double>{});
  double handler_ms = 0, memory_ms = 0;
  for (double ms : pair_handler) handler_ms += ms;
  for (double ms : pair_memory) memory_ms += ms;
  (void)std::printf(
      "icons through the handler against the web view answering from memory (floor), "
      "alternating rounds: %.0f against %.0f icons/s; time ratio min/median/max %s\n",
      static_cast<double>(pair_handler.size()) * g_report.value("per_round", 0) /
          (handler_ms / 1000.0),
      static_cast<double>(pair_memory.size()) * g_report.value("per_round", 0) /
          (memory_ms / 1000.0),
      morvi::bench::RatioSpread(pair_handler, pair_memory).c_str());
  (void)std::printf(
      "longest main-loop stall: %.1f ms while icons load, %.1f ms idling as long; "
      "ratio %.2fx (target <= 2x)\n",
      stall_load, stall_idle, stall_idle > 0 ? stall_load / stall_idle : 0.0);
  (void)std::printf(
      "of the longest stall, the main thread ran %.1f ms and waited for a processor %.1f ms "
      "while icons load; ran %.1f ms and waited %.1f ms idling\n",
      g_gap_cpu[kLoad].load() / 1000.0, g_gap_wait[kLoad].load() / 1000.0,
      g_gap_cpu[kIdle].load() / 1000.0, g_gap_wait[kIdle].load() / 1000.0);
  return 0;
}
