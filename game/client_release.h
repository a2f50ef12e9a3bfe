// The signed game client release. The launcher trusts a client only through
// a chain rooted in the release key built into it: the release key signs
// the client manifest (a canonical JSON document), and the manifest binds
// the client archive by size, SHA-256, a second signature over a statement
// built from the manifest, and the version the archive itself declares.
//
// A client set is four files side by side in one folder: the archive, its
// 64-byte signature, the manifest and the manifest's 64-byte signature.
// Nothing here writes files, logs or retries; every failure is an error that
// names the rule that failed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/error.h"
#include "app/core/instance.h"
#include "net/written_file.h"

namespace morvi::game {

struct ClientArtifact {
  std::string filename;
  std::string url;
  int64_t size = 0;
  std::string sha256;
  std::string signature;
  std::string signature_url;
  std::string signature_sha256;
};

// The record of the build step that made the released archive.
struct ClientProtection {
  std::string provider;
  std::string tool_version;
  std::string configuration_sha256;
  std::string report_sha256;
  std::string mapping_sha256;
  std::string raw_sha256;
  std::string protected_sha256;
  bool class_names_obfuscated = false;
  bool member_names_obfuscated = false;
  bool shrinking_enabled = false;
  bool optimization_enabled = false;
  bool debug_metadata_removed = false;
  bool method_parameters_removed = false;
};

struct ClientManifest {
  int64_t schema = 0;
  std::string product;
  std::string release_id;
  std::string version;
  ClientArtifact artifact;
  std::string source_revision;
  std::string released_at;
  std::string key_id;
  std::string minimum_launcher_version;
  ClientProtection protection;
};

// A manifest that passed VerifyClientManifest, with private copies of the
// exact bytes that were verified (written to disk as the set's manifest and
// manifest signature).
struct VerifiedManifest {
  ClientManifest manifest;
  std::string manifest_bytes;
  std::string signature_bytes;
};

// What the launcher status document offers (its "client" object).
struct ClientRelease {
  std::string version;
  std::string url;
  std::string sha256;
  int64_t size = 0;
  std::string manifest_url;
  std::string manifest_signature_url;
};

// The installed release: its verified manifest and the archive signature.
struct InstalledClient {
  VerifiedManifest manifest;
  std::string archive_signature;
};

// The four paths of the client set in a folder.
struct ClientSetPaths {
  std::string archive;
  std::string archive_signature;
  std::string manifest;
  std::string manifest_signature;
};

// Fetches the manifest and its signature that `offered` names (from the
// fixed release host only), verifies them and checks that they describe the
// offered release. Writes nothing.
Result<VerifiedManifest> DownloadClientUpdate(const std::optional<ClientRelease>& offered);

// Verifies the client set in `folder`: manifest, its signature, the archive
// and the archive's signature. Reads only. A missing file's error has
// ErrorCode::kNotFound beneath it. The archive is hashed unless it is one of
// `written`, the files the calling install wrote and still holds.
Result<InstalledClient> EnsureClientUpToDate(const std::string& folder,
                                             const WrittenFiles* written = nullptr);

ClientSetPaths ClientFilePath(const std::string& folder);

// GET `url` with the launcher's identification, 30 s for the whole exchange,
// no redirects, only 200, and a body of at most `limit` bytes.
Result<std::string> HttpGetWithHeaders(const std::string& url, int64_t limit);

// Checks the manifest's size, signature, canonical form and every rule of
// its members, in that order.
Result<VerifiedManifest> VerifyClientManifest(std::string_view manifest,
                                              std::string_view signature);

// Checks the archive at `archive` (links followed; a regular file) against
// the verified manifest: size, lower-case SHA-256 (read, or carried in
// `written`), the archive signature and the version the archive declares.
Status VerifyInstalledArchive(const std::string& archive, const VerifiedManifest* verified,
                              std::string_view archive_signature,
                              const WrittenFiles* written = nullptr);

// Checks the 64-byte archive signature against the manifest: its digest and
// the release key's signature over ArtifactStatement(manifest).
Status VerifyArtifactSignature(std::string_view signature, const ClientManifest& manifest);

// The canonical statement that the archive signature covers.
Result<std::string> ArtifactStatement(const ClientManifest& manifest);

// Plain RFC 8032 ed25519 with the release key over `label` + `message`.
Status VerifyReleaseSignature(std::string_view label, std::string_view message,
                              std::string_view signature);

// Plain RFC 8032 ed25519 verification with a 32-byte public key.
Status VerifyEd25519(std::string_view public_key, std::string_view message,
                     std::string_view signature);

// The 32-byte release public key of this build, decoded afresh on each call.
Result<std::string> ManifestPublicKey();

// Whether `url` is the release URL of `name` for `version`:
// https://<release host>[:443]<prefix><version><separator><name>, with no
// user information, query or fragment.
bool ValidateReleaseUrl(std::string_view url, std::string_view version, std::string_view name);

struct LauncherVersion {
  int64_t major = 0;
  int64_t minor = 0;
  bool usable = false;
};
// "MAJOR.MM": two parts, the second exactly two characters, both >= 0.
LauncherVersion ParseLauncherVersion(std::string_view text);
// Whether this launcher's version satisfies the minimum `minimum`.
bool LauncherMeetsMinimum(std::string_view minimum);

// The text patterns of a manifest.
bool IsReleaseVersion(std::string_view s);
bool IsSourceRevision(std::string_view s);
bool IsSha256Text(std::string_view s);
bool IsKeyId(std::string_view s);
bool IsReleaseTime(std::string_view s);

#ifdef MORVI_AUTOMATION
// The release key the test build trusts: the built-in key and key id, unless
// either text here is set (a throwaway key of the automation build's
// start-up or of a test, installed with Scoped<ReleaseKey>).
struct ReleaseKey {
  std::string public_key_base64;
  std::string key_id;
};
#endif

}  // namespace morvi::game
