// Tests of the client install: a throwaway release key that the launcher is
// told to trust, client sets of any version made with it, and the fake
// backend answering for the release host.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/core/base64.h"
#include "backend/transport.h"
#include "game/client_release.h"
#include "game/file_ops.h"
#include "game/release_table.h"
#include "testing/fake_backend.h"
#include "tools/release_signing.h"

namespace morvi::game::install_test {

namespace fs = std::filesystem;
namespace rel = morvi::release;

// A client archive that declares `version`, with `filler` bytes of class
// data so that two archives of one version can differ.
inline void WriteJar(const fs::path& path, const std::string& version, size_t filler = 4096,
                     char fill = 'c') {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  std::string manifest = "Manifest-Version: 1.0\r\nImplementation-Version: " + version + "\r\n";
  std::string cls(filler, fill);
  zip_source_t* src = zip_source_buffer(z, manifest.data(), manifest.size(), 0);
  zip_int64_t first = zip_file_add(z, std::string(rel::kJarManifestEntry).c_str(), src, 0);
  ASSERT_GE(first, 0);
  src = zip_source_buffer(z, cls.data(), cls.size(), 0);
  zip_int64_t idx = zip_file_add(z, "morvi/Client.class", src, 0);
  ASSERT_GE(idx, 0);
  zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  // One time for every entry: two archives of the same contents, written a
  // second apart, are the same bytes.
  constexpr time_t kEntryTime = 1767225600;  // 2026-01-01
  for (zip_int64_t i : {first, idx})
    ASSERT_EQ(zip_file_set_mtime(z, static_cast<zip_uint64_t>(i), kEntryTime, 0), 0);
  ASSERT_EQ(zip_close(z), 0);  // the sources are read here, while the strings live
}

inline std::string ReleasePath(const std::string& version, std::string_view name) {
  return std::string(rel::kPathPrefix) + version + std::string(rel::kPathSeparator) +
         std::string(name);
}
inline std::string ReleaseUrl(const std::string& version, std::string_view name) {
  return "https://" + std::string(rel::kHost) + ReleasePath(version, name);
}

class InstallTest : public ::testing::Test {
 protected:
  static constexpr const char* kKeyId = "morvi-test-2026";

  InstallTest() : backend_(testing::FakeBackend::Scheme::kHttps) {}

  void SetUp() override {
    auto key = signing::GenerateKeyPair();
    ASSERT_TRUE(key);
    key_ = *key;
    release_key_.emplace(ReleaseKey{EncodeBase64(key_.public_raw), kKeyId});
    dir_ = fs::temp_directory_path() /
           ("morvi-install-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "published");
    data_ = dir_ / "Morvi";
    BackendUp();
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  std::string ConnectTo(int port) const {
    return std::string(rel::kHost) + ":443:127.0.0.1:" + std::to_string(port);
  }
  void BackendUp() { release_host_.emplace(http::HostMapping{{ConnectTo(backend_.port())}}); }
  void BackendDown() {
    std::string closed = testing::FakeBackend::ClosedPortUrl();
    release_host_.emplace(
        http::HostMapping{{ConnectTo(std::stoi(closed.substr(closed.rfind(':') + 1)))}});
  }

  // Writes a valid client set of `version` into `dir`.
  void MakeSet(const fs::path& dir, const std::string& version, size_t filler = 4096,
               char fill = 'c') {
    fs::create_directories(dir);
    fs::path jar = dir_ / ("build-" + version + ".jar");
    WriteJar(jar, version, filler, fill);
    signing::ReleaseInput input;
    input.archive_path = jar.string();
    input.version = version;
    input.key_id = kKeyId;
    auto written = signing::WriteRelease(key_, input, dir.string());
    ASSERT_TRUE(written) << written.error().Text();
    fs::remove(jar);
  }

  // Publishes a release of `version` on the fake release host and answers
  // the offer that names it.
  ClientRelease Publish(const std::string& version, size_t filler = 4096, char fill = 'c') {
    fs::path dir = dir_ / "published" / version;
    fs::remove_all(dir);
    MakeSet(dir, version, filler, fill);
    for (auto name : {rel::kArchiveName, rel::kArchiveSignatureName, rel::kManifestName,
                      rel::kManifestSignatureName})
      backend_.On("GET", ReleasePath(version, name),
                  testing::FileReply((dir / std::string(name)).string()));
    auto manifest = nlohmann::json::parse(ReadText(dir / std::string(rel::kManifestName)));
    ClientRelease offer;
    offer.version = version;
    offer.url = ReleaseUrl(version, rel::kArchiveName);
    offer.sha256 = manifest["artifact"]["sha256"].get<std::string>();
    offer.size = manifest["artifact"]["size"].get<int64_t>();
    offer.manifest_url = ReleaseUrl(version, rel::kManifestName);
    offer.manifest_signature_url = ReleaseUrl(version, rel::kManifestSignatureName);
    return offer;
  }

  size_t ArchiveFetches(const std::string& version) {
    return backend_.RequestsTo(ReleasePath(version, rel::kArchiveName)).size();
  }

  static std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The version of the valid set in `dir`, or "" when it is not valid.
  static std::string ValidVersion(const fs::path& dir) {
    auto installed = EnsureClientUpToDate(dir.string());
    return installed ? installed->manifest.manifest.version : "";
  }

  testing::FakeBackend backend_;
  Scoped<http::TrustedAuthorities> trust_{
      http::TrustedAuthorities{.ca_file = testing::FakeBackend::CaFile()}};
  std::optional<Scoped<ReleaseKey>> release_key_;
  std::optional<Scoped<http::HostMapping>> release_host_;
  signing::KeyPair key_;
  fs::path dir_;
  fs::path data_;
};

}  // namespace morvi::game::install_test
