// The sprite group editor in the launcher's own web view: a pencil stroke
// of 200 points on a 2,048 x 4,096 group, a point an animation frame, and
// the longest frame during the stroke against the longest frame of the same
// view idle for as many frames, in alternating rounds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/core/bound.h"
#include "bench/side_by_side.h"
#include "bench/watchdog.h"
#include "shell/shell.h"

namespace {

using nlohmann::json;

json g_report;

void BenchReport(morvi::CallContext& call, const json& figures) {
  g_report = figures;
  if (auto shell = call.shared_shell()) shell->Quit();
}

}  // namespace

int main() {
  morvi::MethodRegistry methods;
  methods.Add("BenchReport", &BenchReport, {"figures"});
  morvi::bench::ExitIfNoFiguresWithin(240, "stroke_bench: no figures after 240 s\n");
  morvi::App app;
  morvi::ShellOptions options;
  options.methods = &methods;
  options.start_path = "/__bench/stroke.html";
  auto status = morvi::RunShell(app, options);
  if (!status) {
    (void)std::fprintf(stderr, "stroke_bench: %s\n", status.error().Text().c_str());
    return 1;
  }
  if (g_report.is_null() || g_report.contains("error")) {
    (void)std::fprintf(stderr, "stroke_bench: %s\n", g_report.dump().c_str());
    return 1;
  }
  std::vector<double> stroke, idle;
  for (const auto& r : g_report["rounds"]) {
    stroke.push_back(r.value("stroke", 0.0));
    idle.push_back(r.value("idle", 0.0));
  }
  (void)std::printf("pencil stroke of 200 points on 2048x4096, %zu rounds (undo steps kept: %d)\n",
                    stroke.size(), g_report.value("undo", 0));
  (void)std::printf("longest frame: stroke median %.1f ms, idle median %.1f ms\n",
                    morvi::bench::Median(stroke), morvi::bench::Median(idle));
  (void)std::printf("ratio stroke/idle min/median/max %s (target <= 2)\n",
                    morvi::bench::RatioSpread(stroke, idle).c_str());
  return 0;
}
