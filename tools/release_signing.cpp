#include "tools/release_signing.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/core/file_util.h"
#include "app/core/paths.h"
#include "game/canonical_json.h"
#include "game/client_release.h"
#include "game/release_table.h"
#include "net/download.h"

namespace morvi::signing {
namespace {

namespace rel = morvi::release;
using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Result<KeyPair> FromPkey(EVP_PKEY* pkey) {
  KeyPair out;
  out.private_raw.resize(32);
  out.public_raw.resize(32);
  size_t priv = 32, pub = 32;
  if (EVP_PKEY_get_raw_private_key(pkey, reinterpret_cast<unsigned char*>(out.private_raw.data()),
                                   &priv) != 1 ||
      EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(out.public_raw.data()),
                                  &pub) != 1)
    return Fail("not an ed25519 key");
  return out;
}

Pkey ToPkey(const KeyPair& key) {
  return Pkey(EVP_PKEY_new_raw_private_key(
                  EVP_PKEY_ED25519, nullptr,
                  reinterpret_cast<const unsigned char*>(key.private_raw.data()), 32),
              &EVP_PKEY_free);
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  char hex[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

std::string ReleaseUrl(const std::string& version, std::string_view name) {
  return "https://" + std::string(rel::kHost) + std::string(rel::kPathPrefix) + version +
         std::string(rel::kPathSeparator) + std::string(name);
}

}  // namespace

Result<KeyPair> GenerateKeyPair() {
  Pkey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  if (!pkey) return Fail("could not make an ed25519 key");
  return FromPkey(pkey.get());
}

Result<KeyPair> ReadPrivateKeyPem(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return Fail("could not open " + path);
  Pkey pkey(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), &EVP_PKEY_free);
  std::fclose(f);
  if (!pkey) return Fail(path + " holds no private key");
  return FromPkey(pkey.get());
}

Result<std::string> PrivateKeyPem(const KeyPair& key) {
  Pkey pkey = ToPkey(key);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!pkey || !bio ||
      PEM_write_bio_PrivateKey(bio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return Fail("could not write the private key");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

Result<std::string> Sign(const KeyPair& key, const std::string& message) {
  Pkey pkey = ToPkey(key);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return Fail("could not start signing");
  std::string sig(64, '\0');
  size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return Fail("could not sign");
  sig.resize(len);
  return sig;
}

Result<std::string> SignArchiveStatement(const KeyPair& key, const nlohmann::json& manifest) {
  game::ClientManifest m;
  try {
    m.product = manifest.at("product").get<std::string>();
    m.version = manifest.at("version").get<std::string>();
    m.source_revision = manifest.at("source_revision").get<std::string>();
    m.artifact.sha256 = manifest.at("artifact").at("sha256").get<std::string>();
    m.artifact.size = manifest.at("artifact").at("size").get<int64_t>();
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string("manifest: ") + e.what());
  }
  auto statement = game::ArtifactStatement(m);
  if (!statement) return std::unexpected(statement.error());
  return Sign(key, std::string(rel::kArtifactLabel) + *statement);
}

Result<std::string> CanonicalBytes(const nlohmann::json& manifest) {
  return game::CanonicalJson(manifest.dump());
}

Result<std::string> SignManifest(const KeyPair& key, const std::string& manifest_bytes) {
  return Sign(key, std::string(rel::kManifestLabel) + manifest_bytes);
}

Result<Release> MakeRelease(const KeyPair& key, const ReleaseInput& in) {
  auto sha = game::FileSha256Hex(in.archive_path);
  if (!sha) return std::unexpected(sha.error());
  auto bytes = ReadWholeFile(in.archive_path);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string protected_sha = *sha;
  nlohmann::json m = {
      {"schema", rel::kSchema},
      {"product", std::string(rel::kProduct)},
      {"release_id", std::string(rel::kReleaseIdPrefix) + in.version + "-" + sha->substr(0, 16)},
      {"version", in.version},
      {"artifact",
       {{"filename", kClientJarName},
        {"url", ReleaseUrl(in.version, rel::kArchiveName)},
        {"size", static_cast<int64_t>(bytes->size())},
        {"sha256", *sha},
        {"signature", std::string(rel::kArtifactSignatureKind)},
        {"signature_url", ReleaseUrl(in.version, rel::kArchiveSignatureName)},
        {"signature_sha256", ""}}},
      {"source_revision", in.source_revision},
      {"released_at", in.released_at},
      {"key_id", in.key_id},
      {"minimum_launcher_version", in.minimum_launcher_version},
      {"protection",
       {{"provider", std::string(rel::kProtectionProvider)},
        {"tool_version", std::string(rel::kProtectionToolVersion)},
        {"configuration_sha256", Sha256Hex("configuration " + in.version)},
        {"report_sha256", Sha256Hex("report " + in.version)},
        {"mapping_sha256", Sha256Hex("mapping " + in.version)},
        {"raw_sha256", Sha256Hex("raw " + *bytes)},
        {"protected_sha256", protected_sha},
        {"class_names_obfuscated", true},
        {"member_names_obfuscated", true},
        {"shrinking_enabled", false},
        {"optimization_enabled", false},
        {"debug_metadata_removed", true},
        {"method_parameters_removed", true}}},
  };
  auto archive_sig = SignArchiveStatement(key, m);
  if (!archive_sig) return std::unexpected(archive_sig.error());
  m["artifact"]["signature_sha256"] = Sha256Hex(*archive_sig);
  return Release{*archive_sig, std::move(m)};
}

Status WriteRelease(const KeyPair& key, const ReleaseInput& input, const std::string& dir) {
  auto release = MakeRelease(key, input);
  if (!release) return std::unexpected(release.error());
  auto manifest = CanonicalBytes(release->manifest);
  if (!manifest) return std::unexpected(manifest.error());
  auto manifest_sig = SignManifest(key, *manifest);
  if (!manifest_sig) return std::unexpected(manifest_sig.error());
  auto archive = ReadWholeFile(input.archive_path);
  if (!archive) return std::unexpected(archive.error());
  for (auto [name, bytes] : {std::pair{rel::kArchiveName, &*archive},
                             std::pair{rel::kArchiveSignatureName, &release->archive_signature},
                             std::pair{rel::kManifestName, &*manifest},
                             std::pair{rel::kManifestSignatureName, &*manifest_sig}}) {
    if (auto st = WriteWholeFile(JoinPath(dir, std::string(name)), *bytes); !st) return st;
  }
  return {};
}

}  // namespace morvi::signing
