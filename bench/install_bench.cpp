// A full update of a 100 MiB game client from the local fake backend over
// HTTPS (download, verification, backup copy, swap, verification), against
// the floor that does the least an update must do:
//
//   curl -o Morvi.jar URL && sync Morvi.jar && openssl dgst -sha256 Morvi.jar
//     && cp old/Morvi.jar backup/ && sync backup/Morvi.jar
//
// Both sides run in one process, in alternating rounds, with the archives
// in the page cache. The bytes the launcher read from files during one
// update (less the fake backend's one read to send the archive), divided by
// the archive's size, say how many times the archives were read: each
// verification hashes once, and the backup copy reads once.
//
//   install_bench [rounds]    (default 5; prints the median of each side)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/base64.h"
#include "app/core/paths.h"
#include "backend/transport.h"
#include "bench/client_archive.h"
#include "bench/side_by_side.h"
#include "game/client_install.h"
#include "game/client_release.h"
#include "game/release_table.h"
#include "testing/fake_backend.h"
#include "tools/release_signing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace rel = morvi::release;

constexpr size_t kArchiveBytes = size_t{100} << 20;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "install_bench: %s\n", why.c_str());
  std::exit(1);
}

using morvi::bench::Median;
using morvi::bench::ReleasePath;
using morvi::bench::Seconds;
using morvi::bench::Shell;

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// Bytes this process has read through read(2) and its kin so far.
long long BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  fs::path dir = fs::temp_directory_path() / ("morvi-install-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  morvi::http::InitHttpTransport();

  auto key = morvi::signing::GenerateKeyPair();
  if (!key) Die("no key");
  morvi::Scoped<morvi::game::ReleaseKey> release_key(
      morvi::game::ReleaseKey{morvi::EncodeBase64(key->public_raw), "morvi-bench"});
  auto make_set = [&](const std::string& version, uint64_t seed, const fs::path& out) {
    fs::path jar = dir / ("build-" + version + ".jar");
    morvi::bench::WriteClientArchive(jar, version, kArchiveBytes - 4096, seed);
    morvi::signing::ReleaseInput input;
    input.archive_path = jar.string();
    input.version = version;
    input.key_id = "morvi-bench";
    fs::create_directories(out);
    if (!morvi::signing::WriteRelease(*key, input, out.string())) Die("release");
    fs::remove(jar);
  };
  fs::path old_set = dir / "old", published = dir / "published";
  make_set("1.0.0", 1, old_set);
  make_set("1.0.1", 2, published);

  morvi::testing::FakeBackend backend(morvi::testing::FakeBackend::Scheme::kHttps);
  for (auto name : {rel::kArchiveName, rel::kArchiveSignatureName, rel::kManifestName,
                    rel::kManifestSignatureName})
    backend.On("GET", ReleasePath("1.0.1", name),
               morvi::testing::FileReply((published / std::string(name)).string()));
  const std::string ca = morvi::testing::FakeBackend::CaFile();
  const std::string connect =
      std::string(rel::kHost) + ":443:127.0.0.1:" + std::to_string(backend.port());
  morvi::Scoped<morvi::http::TrustedAuthorities> trust(morvi::http::TrustedAuthorities{ca});
  morvi::Scoped<morvi::http::HostMapping> release_host(morvi::http::HostMapping{{connect}});

  auto manifest = nlohmann::json::parse(
      std::ifstream(published / std::string(rel::kManifestName), std::ios::binary));
  morvi::game::ClientRelease offer;
  offer.version = "1.0.1";
  offer.url = "https://" + std::string(rel::kHost) + ReleasePath("1.0.1", rel::kArchiveName);
  offer.sha256 = manifest["artifact"]["sha256"];
  offer.size = manifest["artifact"]["size"];
  offer.manifest_url =
      "https://" + std::string(rel::kHost) + ReleasePath("1.0.1", rel::kManifestName);
  offer.manifest_signature_url =
      "https://" + std::string(rel::kHost) + ReleasePath("1.0.1", rel::kManifestSignatureName);

  fs::path data = dir / "Morvi", floor_dir = dir / "floor";
  auto reset = [&] {
    fs::remove_all(data);
    fs::remove_all(floor_dir);
    fs::create_directories(data);
    fs::create_directories(floor_dir / "backup");
    for (const auto& e : fs::directory_iterator(old_set))
      fs::copy_file(e.path(), data / e.path().filename());
    fs::copy_file(old_set / std::string(rel::kArchiveName), floor_dir / "Morvi.jar.old");
    Shell("sync");
  };

  std::vector<double> ours, floor;
  double reads = 0;
  for (int r = 0; r < rounds; ++r) {
    reset();
    long long before = BytesRead();
    ours.push_back(Seconds([&] {
      auto done = morvi::game::EnsureClientJar(
          data.string(), morvi::JoinPath(data.string(), morvi::kClientJarName), offer, nullptr);
      if (!done) std::fprintf(stderr, "%s\n", done.error().Text().c_str());
      return done.has_value();
    }));
    // The fake backend in this process read the archive once to send it.
    reads = static_cast<double>(BytesRead() - before) / static_cast<double>(offer.size) - 1;
    auto installed = morvi::game::EnsureClientUpToDate(data.string());
    if (!installed || installed->manifest.manifest.version != "1.0.1") Die("not updated");
    floor.push_back(Seconds([&] {
      fs::path jar = floor_dir / "Morvi.jar";
      return Shell("curl -sf --cacert " + Q(ca) + " --connect-to " + connect + " -o " + Q(jar) +
                   " " + offer.url + " && sync " + Q(jar) + " && openssl dgst -sha256 " + Q(jar) +
                   " >/dev/null && cp " + Q(floor_dir / "Morvi.jar.old") + " " +
                   Q(floor_dir / "backup/Morvi.jar") + " && sync " +
                   Q(floor_dir / "backup/Morvi.jar"));
    }));
  }
  std::vector<double> hash;
  for (int r = 0; r < rounds; ++r) {
    hash.push_back(Seconds([&] {
      return morvi::game::FileSha256Hex((data / std::string(rel::kArchiveName)).string())
          .has_value();
    }));
  }
  double a = Median(ours), b = Median(floor);
  std::printf(
      "update    launcher %7.3f s   floor %7.3f s   time ratio min/median/max %s   (%d rounds, "
      "100 MiB)\n",
      a, b, morvi::bench::RatioSpread(ours, floor).c_str(), rounds);
  std::printf("archive bytes read by the launcher per update: %.2f times the archive\n", reads);
  std::printf("one SHA-256 of the archive: %.3f s\n", Median(hash));
  fs::remove_all(dir);
  return 0;
}
