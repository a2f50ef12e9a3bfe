/*
 * Builds the files of one game release and its Java runtimes in a folder, then returns the paths,
 * public key and status offer that describe them. The steps feed each other: the client archive is
 * written, signed into the release folder, and the manifest that signing left there is read back
 * for the offer. The runtime archives come last and use none of that. A failure to write, sign or
 * read returns its error at once, and files already written stay behind.
 */
#include "testing/fake_game_world.h"

#include <unistd.h>

#include <cstdio>
#include <random>

#include "app/core/base64.h"
#include "app/core/file_util.h"
#include "app/core/paths.h"
#include "backend/endpoints.h"
#include "game/release_table.h"
#include "testing/stand_in_runtime.h"
#include "tools/release_signing.h"

namespace morvi::testing {
namespace {

namespace rel = morvi::release;

// The seed fixes the bytes, so equal options give equal filler on each run. One draw yields eight
// bytes, lowest first: a size of 10 takes two draws and uses two bytes of the second.
std::string RandomBytes(size_t size, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    uint64_t v = gen();
    for (size_t j = 0; j < 8 && i + j < size; ++j) out[i + j] = static_cast<char>(v >> (8 * j));
  }
  return out;
}

Status WriteArchive(const std::string& path, const std::vector<ZipEntry>& entries) {
  if (!WriteZip(path, entries)) return Fail(ErrorCode::kIo, "cannot write " + path);
  return {};
}

}  // namespace

Result<GameWorld> MakeGameWorld(const GameWorldOptions& o) {
  GameWorld world;
  world.key_id = o.key_id;
  world.releases_dir = JoinPath(o.dir, "releases");
  world.runtime_dir = JoinPath(o.dir, "runtime");
  const std::string release_dir = JoinPath(world.releases_dir, o.client_version);
  for (const auto& dir : {release_dir, world.runtime_dir})
    if (auto made = MakeDirs(dir); !made) return std::unexpected(made.error());

  // The client archive declares its version as a real one does.
  const std::string jar = JoinPath(o.dir, std::string(rel::kArchiveName));
  std::vector<ZipEntry> client = {
      {std::string(rel::kJarManifestEntry),
       "Manifest-Version: 1.0\r\n" + std::string(rel::kVersionAttribute) + " " + o.client_version +
           "\r\nMain-Class: morvi.Client\r\n"},
      {"morvi/Client.class", RandomBytes(o.client_bytes, 1), 0, true}};
  if (auto st = WriteArchive(jar, client); !st) return std::unexpected(st.error());

  // A new pair for each call, so a public key kept from an earlier world does not match this
  // release. The private half is not put in the world.
  auto key = signing::GenerateKeyPair();
  if (!key) return std::unexpected(key.error());
  world.public_key = EncodeBase64(key->public_raw);
  signing::ReleaseInput input;
  input.archive_path = jar;
  input.version = o.client_version;
  input.key_id = o.key_id;
  if (auto st = signing::WriteRelease(*key, input, release_dir); !st)
    return std::unexpected(st.error());
  std::remove(jar.c_str());

  // Taking address, digest and size from the written manifest keeps the offer in step with what
  // was signed.
  auto manifest_text = ReadWholeFile(JoinPath(release_dir, std::string(rel::kManifestName)));
  if (!manifest_text) return std::unexpected(manifest_text.error());
  auto manifest = nlohmann::json::parse(*manifest_text, nullptr, false);
  if (!manifest.is_object()) return Fail(ErrorCode::kDecode, "the written manifest is not JSON");
  const auto& artifact = manifest["artifact"];
  const std::string release_base = "https://" + std::string(rel::kHost) +
                                   std::string(rel::kPathPrefix) + o.client_version +
                                   std::string(rel::kPathSeparator);
  world.client_offer = {
      {"version", o.client_version},
      {"url", artifact["url"]},
      {"sha256", artifact["sha256"]},
      {"size", artifact["size"]},
      {"manifest_url", release_base + std::string(rel::kManifestName)},
      {"manifest_signature_url", release_base + std::string(rel::kManifestSignatureName)}};

  // One runtime archive per processor, each a runtime release folder whose
  // bin/java is the stand-in client.
  auto java = ReadWholeFile(o.stand_in_java);
  if (!java) return std::unexpected(java.error());
  const std::string top = "jdk-21.0.5+11-jre/";
  // The modes are octal and include the regular-file bit: 0100755 gives bin/java the execute bits
  // it needs to be started.
  std::vector<ZipEntry> runtime = {
      {top + "bin/java", *java, 0100755},
      {top + "lib/jvm.cfg", "-server KNOWN\n", 0100644},
      {top + "release", "JAVA_VERSION=\"21.0.5\"\n", 0100644},
      {top + "stand-in.json", o.client_control.dump(), 0100644},
      {top + "lib/modules", RandomBytes(o.runtime_bytes, 2), 0100644, true}};
  auto archive = [&](const char* cpu) {
    return JoinPath(world.runtime_dir,
                    std::string(endpoints::kRuntimeArchivePrefix) + cpu + ".zip");
  };
  if (auto st = WriteArchive(archive("x64"), runtime); !st) return std::unexpected(st.error());
  // A hard link gives both processors the same file, so the filler is written once. link() fails
  // on an existing name, so a folder that already holds the arm64 archive ends in an error here.
  if (::link(archive("x64").c_str(), archive("arm64").c_str()) != 0)
    return Fail(ErrorCode::kIo, "cannot write " + archive("arm64"));
  return world;
}

}  // namespace morvi::testing
