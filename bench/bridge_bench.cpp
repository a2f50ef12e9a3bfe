// Bound-call and event throughput through the real shell, the sequential
// round trip side by side with its floor (a reply straight from WebKit's
// message handler, no worker): a bench page
// (bench/page, served under /__bench/) calls BenchNoop sequentially and
// 10,000 at once, asks BenchEmit for a stream of events, and hands its
// figures to BenchReport, which prints them and closes the window.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/core/bound.h"
#include "bench/watchdog.h"
#include "shell/shell.h"

namespace {

using nlohmann::json;

int BenchNoop(morvi::CallContext&) { return 0; }

// A log text of `bytes` bytes, as the log readers answer one.
std::string BenchText(morvi::CallContext&, int bytes) {
  std::string text;
  text.reserve(static_cast<size_t>(bytes) + 80);
  for (int i = 0; text.size() < static_cast<size_t>(bytes); ++i)
    text += "2026-12-31T05:00:00 [Client] INFO a line of the client's log, number " +
            std::to_string(i) + "\n";
  text.resize(static_cast<size_t>(bytes));
  return text;
}

// Emits `count` events {"i": n} from this worker.
morvi::Status BenchEmit(morvi::CallContext& call, int count) {
  auto shell = call.shared_shell();
  if (!shell) return morvi::Fail("no shell");
  for (int i = 0; i < count; ++i) shell->Emit("bench:event", {{"i", i}});
  return {};
}

// "min/median/max" of a ratio the page measured round by round.
std::string Spread(const json& r) {
  char buf[64];
  (void)std::snprintf(buf, sizeof buf, "%.2f/%.2f/%.2f", r.value("min", 0.0),
                      r.value("median", 0.0), r.value("max", 0.0));
  return buf;
}

void BenchReport(morvi::CallContext& call, const json& f) {
  const double seq = f.value("sequential_us", 0.0);
  const double floor = f.value("floor_us", 0.0);
  const double conc = f.value("concurrent_per_s", 0.0);
  const double conc_floor = f.value("concurrent_floor_per_s", 0.0);
  const double events = f.value("events_per_s", 0.0);
  (void)std::printf(
      "bound call, sequential: %.1f us median of %d rounds of %d calls; handler-only floor "
      "%.1f us in the same run; time ratio min/median/max %s (target <= 1.15)\n",
      seq, f.value("rounds", 0), f.value("sequential_calls", 0), floor,
      Spread(f.value("sequential_ratio", json::object())).c_str());
  (void)std::printf(
      "bound call, %d concurrent: %.0f calls/s; handler-only floor at the same concurrency "
      "%.0f calls/s; time ratio min/median/max %s\n",
      f.value("concurrent_calls", 0), conc, conc_floor,
      Spread(f.value("concurrent_ratio", json::object())).c_str());
  for (const auto& r : f.value("replies", json::array())) {
    (void)std::printf(
        "bound call answering %5.1f MiB of log text: %.2f ms (min %.2f, max %.2f), the "
        "method's own time included\n",
        r.value("bytes", 0.0) / 1048576.0, r.value("median", 0.0), r.value("min", 0.0),
        r.value("max", 0.0));
  }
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
  methods.Add("BenchText", &BenchText, {"bytes"});
  methods.Add("BenchReport", &BenchReport, {"figures"});

  morvi::bench::ExitIfNoFiguresWithin(120, "bridge_bench: no figures after 120 s\n");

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
