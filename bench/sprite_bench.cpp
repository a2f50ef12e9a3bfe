// A sprite group's detail of about 32 MiB from the fake backend to a parsed
// object in the launcher's own web view (CacheGetSpriteGroup through the
// shell), side by side in one run with its floor: the same bytes fetched
// by the curl command line, plus JSON.parse of the same text held by the
// page as a constant string. Beside it, the launcher process's peak
// resident memory during each transfer, above what it held before, in
// multiples of the payload.
//   sprite_bench [rounds]
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/core/base64.h"
#include "app/core/bound.h"
#include "app/core/instance.h"
#include "app/core/text_util.h"
#include "backend/api_client.h"
#include "bench/side_by_side.h"
#include "bench/watchdog.h"
#include "content/media/sprite_endpoints.h"
#include "content/media/sprites.h"
#include "shell/shell.h"
#include "testing/fake_backend.h"
#include "testing/fake_sprite_desk.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "bench-token";
constexpr const char* kKey = "5_479_0";
constexpr size_t kTargetBytes = (size_t{32} << 20) - (size_t{64} << 10);

std::string g_url;
std::string g_text;  // the reply's bytes, as the fake sends them
json g_report;
morvi::bench::ResidentPeak g_peak;

// Frames of 2048 x 1024 with an alpha channel, until the detail nears
// 32 MiB.
json BigDocument() {
  std::mt19937 random(7);
  json doc = {{"schema", "morvi.sprite-group.v1"},
              {"key", kKey},
              {"maxWidth", 2048},
              {"maxHeight", 1024},
              {"palette", json::array()},
              {"frames", json::array()}};
  for (int i = 0; i < 200; ++i) {
    char hex[8];
    (void)std::snprintf(hex, sizeof hex, "#%06X", static_cast<unsigned>(random() & 0xFFFFFF));
    doc["palette"].push_back(hex);
  }
  size_t size = 0;
  while (true) {
    const size_t pixels = 2048 * 1024;
    std::string indices(pixels, '\0'), alpha(pixels, '\0');
    for (size_t i = 0; i < pixels; ++i) {
      indices[i] = static_cast<char>(random() % 201);
      alpha[i] = static_cast<char>(random() & 0xFF);
    }
    json frame = {{"xOffset", 0},
                  {"yOffset", 0},
                  {"width", 2048},
                  {"height", 1024},
                  {"flags", 2},
                  {"indices", morvi::EncodeBase64(indices)},
                  {"alpha", morvi::EncodeBase64(alpha)}};
    const size_t frame_size = frame.dump().size();
    if (size + frame_size > kTargetBytes) {
      // The last frame takes what room is left, in whole rows.
      const size_t rows = (kTargetBytes - size) * 3 / 8 / 2048;
      if (rows == 0) break;
      indices.resize(rows * 2048);
      alpha.resize(rows * 2048);
      frame["height"] = rows;
      frame["indices"] = morvi::EncodeBase64(indices);
      frame["alpha"] = morvi::EncodeBase64(alpha);
      doc["frames"].push_back(std::move(frame));
      break;
    }
    size += frame_size;
    doc["frames"].push_back(std::move(frame));
  }
  return doc;
}

morvi::Result<morvi::WrittenJson> BenchGetGroup(morvi::CallContext& call) {
  morvi::CallContext signed_in(call.shared_shell(), {}, morvi::CallSession{.token = kToken});
  return morvi::CacheGetSpriteGroup(signed_in, kKey);
}

std::string BenchGroupText(morvi::CallContext&) { return g_text; }

// "start" forgets the peak and notes the resident size; "end" answers the
// peak since then above it, in KiB.
int64_t BenchMemory(morvi::CallContext&, const std::string& phase) {
  if (phase == "start") {
    g_peak.Restart();
    return 0;
  }
  return g_peak.AboveStartKib();
}

// The same request by the curl command line, in milliseconds.
double BenchCurl(morvi::CallContext&) {
  const std::string command =
      "curl -sf -o /dev/null -H 'Accept: application/json' -H 'Authorization: Bearer " +
      std::string(kToken) + "' -H 'X-Morvi-Launcher: 1' -A 'Morvi-Launcher bench' '" + g_url + "'";
  return morvi::bench::Seconds([&] { return morvi::bench::Shell(command); }) * 1000;
}

void BenchReport(morvi::CallContext& call, const json& figures) {
  g_report = figures;
  if (auto shell = call.shared_shell()) shell->Quit();
}

// The fake backend in a process of its own, so that the launcher's memory
// is its own: serves the group until the launcher's end of `pipe` closes.
// Answers the fake's address.
std::string StartFakeBackend() {
  int to_parent[2], from_parent[2];
  if (pipe(to_parent) != 0 || pipe(from_parent) != 0) return "";
  const pid_t pid = fork();
  if (pid < 0) return "";
  if (pid == 0) {
    close(to_parent[0]);
    close(from_parent[1]);
    morvi::testing::FakeBackend backend;
    morvi::testing::FakeSpriteDesk desk([](const morvi::testing::RecordedRequest& r) {
      return r.Header("Authorization") == std::string("Bearer ") + kToken;
    });
    desk.Install(backend);
    desk.SeedDocument(kKey, BigDocument());
    const std::string base = backend.base() + "\n";
    if (write(to_parent[1], base.data(), base.size()) < 0) std::_Exit(1);
    char c;
    while (read(from_parent[0], &c, 1) > 0) {
    }
    std::_Exit(0);
  }
  close(to_parent[1]);
  close(from_parent[0]);  // from_parent[1] stays open for the launcher's life
  std::string base;
  char c;
  while (read(to_parent[0], &c, 1) == 1 && c != '\n') base.push_back(c);
  close(to_parent[0]);
  return base;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  const std::string base = StartFakeBackend();
  if (base.empty()) {
    (void)std::fprintf(stderr, "sprite_bench: the fake backend did not start\n");
    return 1;
  }
  morvi::Scoped<morvi::api::BackendOptions> backend(morvi::api::BackendOptions{.base = base});
  g_url = base + "/api/launcher/cache/sprite-groups/" + std::string(kKey);
  {
    auto bytes =
        morvi::api::GetBytesWithToken(kToken, morvi::endpoints::kSpriteGroup, {{"key", kKey}});
    if (!bytes) {
      (void)std::fprintf(stderr, "sprite_bench: %s\n", bytes.error().Text().c_str());
      return 1;
    }
    g_text = std::move(*bytes);
  }

  morvi::MethodRegistry methods;
  methods.Add("BenchGetGroup", &BenchGetGroup);
  methods.Add("BenchGroupText", &BenchGroupText);
  methods.Add("BenchMemory", &BenchMemory, {"phase"});
  methods.Add("BenchCurl", &BenchCurl);
  methods.Add("BenchReport", &BenchReport, {"figures"});

  morvi::bench::ExitIfNoFiguresWithin(300, "sprite_bench: no figures after 300 s\n");

  morvi::App app;
  morvi::ShellOptions options;
  options.methods = &methods;
  options.start_path = "/__bench/sprites.html?rounds=" + std::to_string(rounds);
  auto status = morvi::RunShell(app, options);
  if (!status) {
    (void)std::fprintf(stderr, "sprite_bench: %s\n", status.error().Text().c_str());
    return 1;
  }
  if (g_report.is_null() || g_report.contains("error")) {
    (void)std::fprintf(stderr, "sprite_bench: %s\n", g_report.dump().c_str());
    return 1;
  }
  const std::vector<double> ours = g_report.value("ours", std::vector<double>{});
  const std::vector<double> floor = g_report.value("floor", std::vector<double>{});
  const std::vector<double> peaks = g_report.value("peaks", std::vector<double>{});
  const double mib = static_cast<double>(g_text.size()) / 1048576.0;
  std::vector<double> multiples;
  for (double p : peaks) multiples.push_back(p / 1024.0 / mib);
  std::sort(multiples.begin(), multiples.end());
  (void)std::printf("sprite group detail of %.1f MiB (%d frames), %zu rounds\n", mib,
                    g_report.value("frames", 0), ours.size());
  (void)std::printf("CacheGetSpriteGroup to a parsed object in the page: median %.0f ms\n",
                    morvi::bench::Median(ours));
  (void)std::printf(
      "curl of the same bytes + JSON.parse of a constant string (floor): median %.0f ms\n",
      morvi::bench::Median(floor));
  (void)std::printf("time ratio min/median/max %s (target <= 1.5)\n",
                    morvi::bench::RatioSpread(ours, floor).c_str());
  if (multiples.empty()) return 1;
  (void)std::printf(
      "launcher peak resident memory during a transfer, above its level before, in multiples "
      "of the payload: min/median/max %.1f/%.1f/%.1f (+%.0f MiB at most); the first "
      "transfer of the run %.1f (target <= 4x)\n",
      multiples.front(), morvi::bench::Median(multiples), multiples.back(), multiples.back() * mib,
      g_report.value("first", 0.0) / 1024.0 / mib);
  return 0;
}
