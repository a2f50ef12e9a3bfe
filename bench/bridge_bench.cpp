// Bound-call and event throughput through the real shell, the sequential
// round trip side by side with its floor (a reply straight from WebKit's
// message handler, no worker): a bench page
// (bench/page, served under /__bench/) calls BenchNoop sequentially and
// 10,000 at once, asks BenchEmit for a stream of events, and hands its
// figures to BenchReport, which prints them and closes the window.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/app.h"
#include "app/core/bound.h"
#include "shell/shell.h"

namespace {

using nlohmann::json;

int BenchNoop(morvi::CallContext&) { return 0; }

// Emits `count` events {"i": n} from this worker.
morvi::Status BenchEmit(morvi::CallContext& call, int count) {
  auto shell = call.shared_shell();
  if (!shell) return morvi::Fail("no shell");
  for (int i = 0; i < count; ++i) shell->Emit("bench:event", {{"i", i}});
  return {};
}

void BenchReport(morvi::CallContext& call, const json& f) {
  const double seq = f.value("sequential_us", 0.0);
  const double floor = f.value("floor_us", 0.0);
  const double conc = f.value("concurrent_per_s", 0.0);
  const double events = f.value("events_per_s", 0.0);
  (void)std::printf(
      "bound call, sequential: %.1f us median of %d rounds of %d calls; handler-only floor "
      "%.1f us in the same run; ratio %.2f (target <= 1.15)\n",
      seq, f.value("rounds", 0), f.value("sequential_calls", 0), floor, seq / floor);
  (void)std::printf("bound call, %d concurrent: %.0f calls/s\n", f.value("concurrent_calls", 0),
                    conc);
  (void)std::printf("events, batched: %.0f events/s over %d events, in order: %s\n", events,
                    f.value("events", 0), f.value("events_in_order", false) ? "yes" : "NO");
  (void)std::printf(
      "bridge: sequential %.1f us against a floor of %.1f us (target <= 1.15x, ratio %.2f), "
      "concurrent %.0f/s (target >= 40000, ratio %.2f), events %.0f/s (target >= 150000, "
      "ratio %.2f)\n",
      seq, floor, seq / floor, conc, conc / 40000.0, events, events / 150000.0);
  (void)std::fflush(stdout);
  if (auto shell = call.shared_shell()) shell->Quit();
}

}  // namespace

int main() {
  morvi::MethodRegistry methods;
  methods.Add("BenchEmit", &BenchEmit, {"count"});
  methods.Add("BenchNoop", &BenchNoop);
  methods.Add("BenchReport", &BenchReport, {"figures"});

  // A page that never reports must not hang the run.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(120));
    (void)std::fprintf(stderr, "bridge_bench: no figures after 120 s\n");
    std::_Exit(1);
  }).detach();

  morvi::App app;
  morvi::ShellOptions options;
  options.methods = &methods;
  options.start_path = "/__bench/index.html";
  options.floor_handler = true;
  auto status = morvi::RunShell(app, options);
  if (!status) {
    (void)std::fprintf(stderr, "bridge_bench: %s\n", status.error().Text().c_str());
    return 1;
  }
  return 0;
}
