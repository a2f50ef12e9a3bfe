// The signing side of a game client release, for the tests and the
// sign_release tool: an ed25519 key pair, signatures, and the four files of
// a release made from an archive. Never part of the launcher.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/core/error.h"

namespace morvi::signing {

struct KeyPair {
  std::string private_raw;  // 32 bytes
  std::string public_raw;   // 32 bytes
};

// A fresh key pair from the system's random source.
Result<KeyPair> GenerateKeyPair();
// The key pair of a PEM private key file, and the PEM text of one.
Result<KeyPair> ReadPrivateKeyPem(const std::string& path);
Result<std::string> PrivateKeyPem(const KeyPair& key);

// A plain ed25519 signature of `message` (64 bytes).
Result<std::string> Sign(const KeyPair& key, const std::string& message);

struct ReleaseInput {
  std::string archive_path;
  std::string version;
  std::string source_revision = "0123456789abcdef0123456789abcdef01234567";
  std::string released_at = "2026-12-30T12:00:00Z";
  std::string minimum_launcher_version = "3.04";
  std::string key_id;
};

struct Release {
  std::string archive_signature;
  nlohmann::json manifest;  // the document before encoding
};

// Signs the archive and describes it in a manifest of the published form.
Result<Release> MakeRelease(const KeyPair& key, const ReleaseInput& input);

// The archive signature over the artifact statement of `manifest`.
Result<std::string> SignArchiveStatement(const KeyPair& key, const nlohmann::json& manifest);
// The canonical bytes of `manifest` and their signature.
Result<std::string> CanonicalBytes(const nlohmann::json& manifest);
Result<std::string> SignManifest(const KeyPair& key, const std::string& manifest_bytes);

// Writes the four published files of the release into `dir`.
Status WriteRelease(const KeyPair& key, const ReleaseInput& input, const std::string& dir);

}  // namespace morvi::signing
