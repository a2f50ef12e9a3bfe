// The preparation after sign-in on a fresh launcher folder, against the
// local fake backend over HTTPS (the launcher status, a Java runtime
// archive of about 150 MB unpacked and a signed 50 MB client release),
// side by side with the floor that fetches and unpacks the same files one
// after another:
//
//   curl status runtime.zip && unzip runtime.zip
//     && curl manifest manifest.sig Morvi.jar Morvi.jar.sig
//
// Both sides run in one process, in alternating rounds, each in a new
// folder, with the served files in the page cache. The launcher side also
// does what the floor leaves out: the signature and digest checks of the
// client, flushing the runtime and the client to disk, and the swap.
//
//   prep_bench [rounds]    (default 5; prints min, median and max)
#include <sys/types.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/core/base64.h"
#include "app/core/paths.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "backend/transport.h"
#include "bench/client_archive.h"
#include "bench/side_by_side.h"
#include "game/client_install.h"
#include "game/loader_progress.h"
#include "game/payload_install.h"
#include "game/preparation.h"
#include "game/release_table.h"
#include "game/runtime.h"
#include "testing/fake_backend.h"
#include "testing/recording_shell.h"
#include "tools/release_signing.h"

namespace {

namespace fs = std::filesystem;
namespace rel = morvi::release;
using morvi::bench::Median;
using morvi::bench::ReleasePath;
using morvi::bench::Seconds;
using morvi::bench::Shell;

constexpr size_t kClientBytes = size_t{50} << 20;
// Together with the 400 small files of 100 KiB (about 39 MiB) this makes about 149 MiB unpacked,
// the runtime figure printed at the end.
constexpr size_t kModulesBytes = size_t{110} << 20;
constexpr int kSmallFiles = 400;
constexpr size_t kSmallFileBytes = size_t{100} << 10;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "prep_bench: %s\n", why.c_str());
  std::exit(1);
}

// The quotes keep spaces and shell characters in a path literal; the path itself must hold no
// single quote.
std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// Bytes that deflate to about half their size: random halves and runs.
std::string HalfRandom(size_t size, uint64_t seed) {
  std::string out(size, 'j');
  std::mt19937_64 rng(seed);
  // Each 4 KiB block starts with 2 KiB of random bytes, which deflate cannot shrink, and keeps 2
  // KiB of 'j', which shrink to almost nothing. std::min stops a short last block at the end of
  // the string: at size 5000 the second block fills 4096 to 4999. The fixed seed gives the same
  // bytes in every run.
  for (size_t block = 0; block < size; block += 4096)
    for (size_t i = block; i < std::min(size, block + 2048); ++i) out[i] = static_cast<char>(rng());
  return out;
}

// A runtime archive laid out as a release is: one top folder with bin/java,
// lib/jvm.cfg, the large modules file and a few hundred smaller files.
void WriteRuntimeArchive(const fs::path& path) {
  std::vector<std::string> bodies;
  std::vector<std::pair<std::string, mode_t>> names;
  const std::string top = "jdk-21.0.5+11-jre/";
  bodies.push_back("#!/bin/sh\nexit 0\n");
  names.push_back({top + "bin/java", 0100755});
  bodies.push_back("-server KNOWN\n");
  names.push_back({top + "lib/jvm.cfg", 0100644});
  bodies.push_back(HalfRandom(kModulesBytes, 1));
  names.push_back({top + "lib/modules", 0100644});
  for (int i = 0; i < kSmallFiles; ++i) {
    // Forty files share a folder, part0 to part9: file 85 lands in lib/part2. The seeds from 100
    // up keep the bodies different from each other and from the modules file.
    bodies.push_back(HalfRandom(kSmallFileBytes, 100 + i));
    names.push_back(
        {top + "lib/part" + std::to_string(i / 40) + "/file" + std::to_string(i) + ".so", 0100644});
  }
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) Die("zip_open");
  // The pointers are taken only now that bodies has stopped growing, since a growing vector moves
  // its strings. The last argument of zip_source_buffer is 0, so libzip borrows the bytes and
  // reads them as late as zip_close; bodies has to outlive that call.
  for (size_t i = 0; i < bodies.size(); ++i) {
    zip_int64_t idx = zip_file_add(z, names[i].first.c_str(),
                                   zip_source_buffer(z, bodies[i].data(), bodies[i].size(), 0), 0);
    if (idx < 0) Die("zip_file_add");
    // For Unix entries the file mode sits in the upper 16 bits of the external attributes. 0100755
    // is a regular file with execute rights, so unzip restores bin/java as a program.
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(names[i].second) << 16);
  }
  // libzip compresses and writes the archive here, so a full disk shows up in this call and not in
  // zip_file_add.
  if (zip_close(z) != 0) Die("zip_close");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  // The process id keeps the folders of two runs at the same time apart.
  const fs::path dir = fs::temp_directory_path() / ("morvi-prep-bench-" + std::to_string(getpid()));
  const fs::path published = dir / "published";
  fs::create_directories(published);
  morvi::http::InitHttpTransport();
  morvi::Scoped<morvi::PayloadLocation> payload(
      morvi::PayloadLocation{(dir / "no-payload").string()});

  // The release is signed with a key made for this run: the public half is set as the release key,
  // and the whole pair signs in WriteRelease. Both places use the key id "morvi-bench".
  auto key = morvi::signing::GenerateKeyPair();
  if (!key) Die("no key");
  morvi::Scoped<morvi::game::ReleaseKey> release_key(
      morvi::game::ReleaseKey{morvi::EncodeBase64(key->public_raw), "morvi-bench"});
  const fs::path jar = dir / "build.jar";
  morvi::bench::WriteClientArchive(jar, "1.0.0", kClientBytes, 7);
  morvi::signing::ReleaseInput input;
  input.archive_path = jar.string();
  input.version = "1.0.0";
  input.key_id = "morvi-bench";
  if (!morvi::signing::WriteRelease(*key, input, published.string())) Die("release");
  fs::remove(jar);
  // The archive is stored and served under the name that the launcher's own lookup gives for this
  // CPU, so the route below and the floor's URL both take it from here.
  auto name = morvi::game::ResolveJreDownload("linux", morvi::game::BuildCpuName());
  if (!name) Die(name.error().Text());
  const fs::path runtime_zip = published / name->file_name;
  WriteRuntimeArchive(runtime_zip);

  morvi::testing::FakeBackend backend(morvi::testing::FakeBackend::Scheme::kHttps);
  backend.UseAsBackend();
  const std::string ca = morvi::testing::FakeBackend::CaFile();
  // This is the form of curl's --connect-to: requests for the release host on port 443 go to the
  // fake's local port, while the URL, and with it the host name checked in the certificate, stays
  // as it is. The launcher's host mapping and the floor's curl share this one string.
  const std::string connect =
      std::string(rel::kHost) + ":443:127.0.0.1:" + std::to_string(backend.port());
  morvi::Scoped<morvi::http::HostMapping> release_host(morvi::http::HostMapping{{connect}});
  morvi::Scoped<morvi::game::RuntimeOptions> runtime(
      morvi::game::RuntimeOptions{backend.Url("/runtime/")});
  backend.On("GET", "/runtime/" + name->file_name, morvi::testing::FileReply(runtime_zip.string()));
  std::vector<std::string> release_urls;
  // The order counts: the status reply below picks the manifest, its signature and the archive out
  // of release_urls as 0, 1 and 2.
  for (auto file : {rel::kManifestName, rel::kManifestSignatureName, rel::kArchiveName,
                    rel::kArchiveSignatureName}) {
    backend.On("GET", ReleasePath("1.0.0", file),
               morvi::testing::FileReply((published / std::string(file)).string()));
    release_urls.push_back("https://" + std::string(rel::kHost) + ReleasePath("1.0.0", file));
  }
  // Digest and size are read from the manifest just written, so the status reply agrees with the
  // signed release.
  auto manifest = nlohmann::json::parse(
      std::ifstream(published / std::string(rel::kManifestName), std::ios::binary));
  backend.On(morvi::endpoints::kLauncherStatus,
             morvi::testing::JsonReply({{"client",
                                         {{"version", "1.0.0"},
                                          {"url", release_urls[2]},
                                          {"sha256", manifest["artifact"]["sha256"]},
                                          {"size", manifest["artifact"]["size"]},
                                          {"manifest_url", release_urls[0]},
                                          {"manifest_signature_url", release_urls[1]}}},
                                        {"launcher_next", {{"version", "3.04"}}}}));

  auto shell = std::make_shared<morvi::testing::RecordingShell>();
  morvi::App app;
  app.AttachShell(shell);
  morvi::CallContext call(shell, {}, morvi::CallSession{});
  std::vector<double> ours, floor;
  for (int r = 0; r <= rounds; ++r) {  // round 0 warms the caches and is dropped
    const fs::path home = dir / ("home-" + std::to_string(r));
    fs::create_directories(home);
    // HOME moves to a new empty folder each round, so what an earlier round installed is not there
    // to be reused.
    setenv("HOME", home.c_str(), 1);
    shell->ClearForTest();
    // Success is judged from the outcome: no recorded progress event may carry "err", and the
    // runtime folder must be complete. Events of earlier rounds are cleared first, or an old error
    // would fail this round too.
    double a = Seconds([&] {
      morvi::RunPostLoginFlow(call);
      for (const auto& e : shell->EventsNamed(morvi::kLoaderProgressEvent))
        if (e.payload.contains("err")) {
          std::fprintf(stderr, "%s\n", e.payload.dump().c_str());
          return false;
        }
      return morvi::game::JavaRuntimeComplete(morvi::LauncherDataDir() + "/jre");
    });
    // Deleting happens outside the timed lambdas on both sides, so it counts for neither.
    fs::remove_all(home);

    const fs::path out = dir / ("floor-" + std::to_string(r));
    fs::create_directories(out);
    std::string curl = "curl -sf --cacert " + Q(ca) + " --connect-to " + connect;
    std::string releases;
    for (size_t i = 0; i < release_urls.size(); ++i)
      releases += " -o " + Q(out / ("release-" + std::to_string(i))) + " " + release_urls[i];
    double b = Seconds([&] {
      // The steps are joined with &&, so the first failure ends the chain and gives the command's
      // status. The four release files are fetched only after the unpacking, which keeps the floor
      // strictly sequential.
      return Shell(curl + " -o " + Q(out / "status.json") + " " +
                   morvi::api::BackendUrl(morvi::endpoints::kLauncherStatus.path) + " -o " +
                   Q(out / "runtime.zip") + " " + backend.Url("/runtime/" + name->file_name) +
                   " && unzip -q " + Q(out / "runtime.zip") + " -d " + Q(out / "unpacked") +
                   " && " + curl + releases);
    });
    fs::remove_all(out);
    if (r == 0) continue;
    ours.push_back(a);
    floor.push_back(b);
  }
  auto [amin, amax] = std::minmax_element(ours.begin(), ours.end());
  auto [bmin, bmax] = std::minmax_element(floor.begin(), floor.end());
  double a = Median(ours), b = Median(floor);
  std::printf("preparation  launcher min %.3f median %.3f max %.3f s\n", *amin, a, *amax);
  std::printf("             floor    min %.3f median %.3f max %.3f s\n", *bmin, b, *bmax);
  // A ratio below 1 means the launcher was faster: 3.0 s against 4.0 s prints 0.75. The archive's
  // size is read from disk here, so the folder can be removed only afterwards.
  std::printf(
      "             time ratio %.2f (medians, %d rounds; runtime %.0f MiB unpacked, "
      "%.0f MiB archive; client %.0f MiB)\n",
      a / b, rounds, (kModulesBytes + kSmallFiles * kSmallFileBytes) / 1048576.0,
      static_cast<double>(fs::file_size(runtime_zip)) / 1048576.0, kClientBytes / 1048576.0);
  fs::remove_all(dir);
  return 0;
}
