// Verified downloads, hashing and extraction against the command-line tools
// that do the same work (the floors), side by side in one run, alternating
// rounds so that both see the same machine:
//
//   hash      FileSha256Hex on a 512 MiB file   vs  openssl dgst -sha256
//             (every round reads and hashes the whole file)
//   download  a pinned 256 MiB download with    vs  curl -o f && sync f &&
//             its verification                      openssl dgst -sha256 f
//   extract   a runtime-sized ZIP (300 files,   vs  unzip -q && sync -f
//             ~150 MB) and a sync of the target
//
//   game_bench [rounds]    (default 5; prints the median of each side)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "backend/transport.h"
#include "bench/side_by_side.h"
#include "game/zip_extract.h"
#include "net/download.h"
#include "testing/fake_backend.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using morvi::bench::Median;
using morvi::bench::Seconds;
using morvi::bench::Shell;

// Bytes that compress about as well as a Java runtime's files do.
std::string Payload(size_t size, std::mt19937_64& rng) {
  static const char* words[] = {
      "java",   "lang",  "Object",       "invoke", "<init>", "Ljava/util/Map;",
      "static", "final", "\x01\x02\x03", "module", "public", "()V"};
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) {
    if (rng() % 3 == 0) {
      uint64_t r = rng();
      out.append(reinterpret_cast<const char*>(&r), 8);
    } else {
      out += words[rng() % 12];
    }
  }
  out.resize(size);
  return out;
}

void WriteRandomFile(const fs::path& path, size_t size) {
  std::mt19937_64 rng(7);
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(1 << 17);
  for (size_t done = 0; done < size; done += block.size() * 8) {
    for (auto& w : block) w = rng();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(size - done, block.size() * 8)));
  }
}

void WriteRuntimeZip(const fs::path& path) {
  std::mt19937_64 rng(11);
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) std::exit(1);
  std::vector<std::string> keep;
  keep.reserve(400);
  // One large file (the modules image) and many small ones.
  std::vector<size_t> sizes = {size_t{90} << 20};
  for (int i = 0; i < 299; ++i) sizes.push_back(4096 + rng() % (400 << 10));
  for (size_t i = 0; i < sizes.size(); ++i) {
    keep.push_back(Payload(sizes[i], rng));
    std::string name = "lib/modules";
    if (i > 0) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "lib/part%zu/f%zu.so", i / 40, i);
      name = buf;
    }
    zip_source_t* src = zip_source_buffer(z, keep.back().data(), keep.back().size(), 0);
    zip_int64_t idx = zip_file_add(z, name.c_str(), src, 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 6);
  }
  if (zip_close(z) != 0) std::exit(1);
}

std::string Q(const fs::path& p) {
  std::string out = "'";
  out.append(p.string());
  out.push_back('\'');
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  fs::path dir = fs::temp_directory_path() / ("morvi-game-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  {  // Hashing a file in the page cache.
    fs::path file = dir / "big.bin";
    WriteRandomFile(file, size_t{512} << 20);
    Shell("cat " + Q(file) + " >/dev/null");
    std::vector<double> ours, floor;
    for (int r = 0; r < rounds; ++r) {
      ours.push_back(
          Seconds([&] { return morvi::game::FileSha256Hex(file.string()).has_value(); }));
      floor.push_back(
          Seconds([&] { return Shell("openssl dgst -sha256 " + Q(file) + " >/dev/null"); }));
    }
    morvi::bench::ReportTransfer("hash", ours, floor, 512);
    fs::remove(file);
  }

  {  // A pinned download from the local fake backend over HTTPS.
    morvi::http::InitHttpTransport();
    fs::path file = dir / "download.bin";
    WriteRandomFile(file, size_t{256} << 20);
    auto digest = morvi::game::FileSha256Hex(file.string());
    morvi::testing::FakeBackend backend(morvi::testing::FakeBackend::Scheme::kHttps);
    backend.On("GET", "/big", morvi::testing::FileReply(file.string()));
    morvi::Scoped<morvi::http::TrustedAuthorities> trust(
        morvi::http::TrustedAuthorities{morvi::testing::FakeBackend::CaFile()});
    std::string url = backend.Url("/big");
    fs::path ours_out = dir / "ours.bin", floor_out = dir / "floor.bin";
    std::vector<double> ours, floor;
    for (int r = 0; r < rounds; ++r) {
      ours.push_back(Seconds([&] {
        return morvi::game::DownloadToFile(url, ours_out.string(), "bench", int64_t{256} << 20,
                                           *digest, nullptr)
            .has_value();
      }));
      floor.push_back(Seconds([&] {
        return Shell("curl -sf --cacert " + Q(morvi::testing::FakeBackend::CaFile()) + " -o " +
                     Q(floor_out) + " " + url + " && sync " + Q(floor_out) +
                     " && openssl dgst -sha256 " + Q(floor_out) + " >/dev/null");
      }));
      fs::remove(ours_out);
      fs::remove(floor_out);
    }
    morvi::bench::ReportTransfer("download", ours, floor, 256);
    fs::remove(file);
  }

  {  // Unpacking a runtime-sized archive, then syncing what was written.
    fs::path archive = dir / "runtime.zip";
    WriteRuntimeZip(archive);
    Shell("cat " + Q(archive) + " >/dev/null");
    fs::path ours_out = dir / "ours", floor_out = dir / "floor";
    std::vector<double> ours, floor;
    for (int r = 0; r < rounds; ++r) {
      ours.push_back(Seconds([&] {
        if (!morvi::game::ExtractZipArchive(archive.string(), ours_out.string(), nullptr))
          return false;
        int fd = ::open(ours_out.c_str(), O_RDONLY | O_DIRECTORY);
        bool ok = fd >= 0 && ::syncfs(fd) == 0;
        if (fd >= 0) ::close(fd);
        return ok;
      }));
      floor.push_back(Seconds([&] {
        return Shell("unzip -q " + Q(archive) + " -d " + Q(floor_out) + " && sync -f " +
                     Q(floor_out));
      }));
      fs::remove_all(ours_out);
      fs::remove_all(floor_out);
      Shell("sync");
    }
    uintmax_t unpacked = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, nullptr);
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
      zip_stat_t st;
      zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
      unpacked += st.size;
    }
    zip_discard(z);
    morvi::bench::ReportTransfer("extract", ours, floor, static_cast<double>(unpacked) / 1048576.0);
  }
  fs::remove_all(dir);
  return 0;
}
