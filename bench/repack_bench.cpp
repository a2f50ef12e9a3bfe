// The cache repack's two long transfers against the command-line tools that
// do the same work (the floors), side by side in one run, alternating
// rounds so that both see the same machine:
//
//   download  a verified 512 MiB build from     vs  curl -o f && sha256sum f &&
//             the local fake backend                sync f
//   import    2,000 raw sprites (200 MiB) into  vs  cat of the files >/dev/null
//             the fake's raw workspace              and base64 of each
//
//   repack_bench [rounds]    (default 5; prints the median of each side)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/core/call_context.h"
#include "app/core/instance.h"
#include "app/core/settings.h"
#include "backend/api_client.h"
#include "backend/transport.h"
#include "bench/side_by_side.h"
#include "content/media/repack.h"
#include "testing/fake_backend.h"
#include "testing/fake_repack_desk.h"
#include "testing/recording_shell.h"

namespace {

namespace fs = std::filesystem;
using morvi::bench::Median;
using morvi::bench::Seconds;
using morvi::bench::Shell;

constexpr const char* kToken = "repack-bench-token";

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  fs::path dir = fs::temp_directory_path() / ("morvi-repack-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  morvi::http::InitHttpTransport();
  morvi::testing::FakeBackend backend(morvi::testing::FakeBackend::Scheme::kHttps);
  backend.UseAsBackend();
  // The hook reads the settings when it is called, not when it is set, so it can be installed
  // before the token is stored.
  morvi::api::SetRequestHooks({.identity = [] { return morvi::Settings().Identity(); }});
  morvi::Settings().Update([](morvi::StoredSettings& s) { s.token = kToken; });
  // The predicate accepts a request only with this run's bearer token. The padding is 64 KiB short
  // of 512 MiB; the exact size of the build is taken from its status later.
  morvi::testing::FakeRepackDesk desk(
      [](const morvi::testing::RecordedRequest& r) {
        return r.Header("Authorization") == std::string("Bearer ") + kToken;
      },
      {.phase = std::chrono::milliseconds(1),
       .padding_bytes = (int64_t{512} << 20) - (int64_t{1} << 16),
       .dir = (dir / "desk").string()});
  desk.Install(backend);
  auto shell = std::make_shared<morvi::testing::RecordingShell>();
  morvi::CallContext call(shell, {}, morvi::CallSession{.token = kToken});

  {  // The verified download of a complete build.
    auto job = morvi::MorviCacheRepackAction(call, "start", "", "{}");
    // The comma operator prints the error first and then returns 1.
    if (!job) return std::fprintf(stderr, "start: %s\n", job.error().Text().c_str()), 1;
    // One second is far beyond the desk's phase of 1 ms; the status is then expected to be
    // "complete", and a missing status counts as not complete.
    desk.Advance(std::chrono::seconds(1));
    const std::string id = job->value("id", "");
    auto state = morvi::MorviCacheRepackAction(call, "status", id, "{}");
    if (!state || state->value("status", "") != "complete")
      return std::fprintf(stderr, "the build did not complete\n"), 1;
    const std::string sha = state->value("sha256", "");
    const int64_t bytes = state->value("bytes", int64_t{0});
    const std::string url = backend.Url("/api/launcher/cache/repack/" + id + "/build.zip");
    // curl has to send the token itself, since it goes straight to the fake and shares none of the
    // launcher's request setup.
    const std::string headers = std::string(" -H 'Authorization: Bearer ") + kToken +
                                "' -H 'User-Agent: " + morvi::http::ClientIdentification() +
                                "' -H 'X-Morvi-Launcher: 1' -H 'Accept: application/json'";
    fs::path ours_out = dir / "ours.zip", floor_out = dir / "floor.zip";
    std::vector<double> ours, floor;
    // The first round counts here like the others; none is dropped as a warm-up.
    for (int r = 0; r < rounds; ++r) {
      ours.push_back(Seconds([&] {
        auto st = morvi::media::DownloadVerifiedFile(call, id, ours_out.string(), sha, bytes);
        if (!st) std::fprintf(stderr, "download: %s\n", st.error().Text().c_str());
        return st.has_value();
      }));
      floor.push_back(Seconds([&] {
        // sha256sum reads the whole file back but its digest is not compared, so the floor pays
        // for the hashing alone; sync then flushes that one file.
        return Shell("curl -sf --cacert " + Q(morvi::testing::FakeBackend::CaFile()) + headers +
                     " -o " + Q(floor_out) + " " + url + " && sha256sum " + Q(floor_out) +
                     " >/dev/null && sync " + Q(floor_out));
      }));
      // Both files go after each round, so the next one writes new files instead of replacing old
      // ones.
      fs::remove(ours_out);
      fs::remove(floor_out);
      backend.ClearRequests();
    }
    morvi::bench::ReportTransfer("download", ours, floor, static_cast<double>(bytes) / 1048576.0);
    static_cast<void>(morvi::MorviCacheRepackAction(call, "delete", id, "{}"));
  }

  {  // The raw import of a folder of 2,000 sprites.
    fs::path folder = dir / "raw";
    std::mt19937_64 rng(7);
    // 209,715,200 / 2000 is cut to 104,857 bytes a file, so the folder falls 1,200 bytes short of
    // 200 MiB.
    const size_t each = (size_t{200} << 20) / 2000;
    std::string bytes(each, '\0');
    for (int i = 0; i < 2000; ++i) {
      for (char& c : bytes) c = static_cast<char>(rng());
      fs::path p = folder / std::to_string(i / 100) / (std::to_string(i) + ".png");
      fs::create_directories(p.parent_path());
      // The temporary stream closes at the end of the statement, so the file is fully handed over
      // before anything reads it.
      std::ofstream(p, std::ios::binary) << bytes;
    }
    // Reading everything once brings the files into the page cache, so the first timed round does
    // not wait for the disk more than later ones.
    Shell("cat " + Q(folder) + "/*/*.png >/dev/null");
    std::vector<double> ours, floor;
    for (int r = 0; r < rounds; ++r) {
      ours.push_back(Seconds([&] {
        auto result = morvi::media::ImportRawSpriteFolder(kToken, *shell, folder.string());
        if (!result) std::fprintf(stderr, "import: %s\n", result.error().Text().c_str());
        // An import that reports any other number of files, or none, counts as failed.
        return result && result->value("files", 0) == 2000;
      }));
      floor.push_back(Seconds([&] {
        // Only the folder is quoted, so the shell still expands the wildcards. The loop starts one
        // base64 process for each file, and those 2,000 starts are part of the floor's time.
        return Shell("cat " + Q(folder) + "/*/*.png >/dev/null && for f in " + Q(folder) +
                     "/*/*.png; do base64 -w0 \"$f\"; done >/dev/null");
      }));
      backend.ClearRequests();
      shell->ClearForTest();
      // The imported sprites are cleared after each round, outside the timing, so that the next
      // import does not meet those of the last.
      static_cast<void>(morvi::MorviCacheRepackAction(call, "clear-import", "", "{}"));
    }
    morvi::bench::ReportTransfer("import", ours, floor, 200);
  }
  fs::remove_all(dir);
  return 0;
}
