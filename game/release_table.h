// The fixed texts of the game client's signed release: where releases are
// published, what their files are called, and the labels, patterns and
// names that the signing side and the launcher must agree on. The signing
// tool and the fake backend of the tests use this table too.
#pragma once

#include <string_view>

namespace morvi::release {

// Releases live at https://<kHost><kPathPrefix><version><kPathSeparator><name>.
inline constexpr std::string_view kHost = "releases.morvi.gg";
inline constexpr std::string_view kPathPrefix = "/client/";
inline constexpr std::string_view kPathSeparator = "/";

// The published names of the four files of a release.
inline constexpr std::string_view kArchiveName = "Morvi.jar";
inline constexpr std::string_view kArchiveSignatureName = "Morvi.jar.sig";
inline constexpr std::string_view kManifestName = "client-manifest.json";
inline constexpr std::string_view kManifestSignatureName = "client-manifest.json.sig";

// What a manifest must say about itself.
inline constexpr int kSchema = 2;
inline constexpr std::string_view kProduct = "Morvi";
inline constexpr std::string_view kReleaseIdPrefix = "morvi-client-";
inline constexpr std::string_view kArtifactSignatureKind = "ed25519";
inline constexpr std::string_view kProtectionProvider = "morvi-protect";
inline constexpr std::string_view kProtectionToolVersion = "7.9.1";

// Each signature covers its label followed directly by the signed bytes.
inline constexpr std::string_view kManifestLabel = "morvi client manifest v2\n";
inline constexpr std::string_view kArtifactLabel = "morvi client artifact v2\n";

// The artifact statement's own members besides product, sha256, size and
// version.
inline constexpr std::string_view kStatementTagKey = "statement";
inline constexpr std::string_view kStatementTagValue = "morvi-client-artifact";
inline constexpr std::string_view kStatementRevisionKey = "source_revision";

// Manifest limits, in bytes.
inline constexpr size_t kManifestMaxBytes = 131072;
inline constexpr size_t kSignatureBytes = 64;

// The client archive declares its version in this entry, on the line that
// starts with kVersionAttribute ("Implementation-Version: 1.2.3").
inline constexpr std::string_view kJarManifestEntry = "META-INF/MANIFEST.MF";
inline constexpr std::string_view kVersionAttribute = "Implementation-Version:";

// The Accept value of release fetches.
inline constexpr std::string_view kReleaseAccept = "application/octet-stream";

// Patterns (see client_release.h):
//  version          2 to 4 dot-separated groups of 1 to 6 digits ("1.2.3")
//  source revision  40 lower-case hexadecimal digits (a commit id)
//  SHA-256          64 hexadecimal digits, either case
//  key id           3 to 64 of a-z 0-9 "-", starting with a letter or digit
//  released_at      "YYYY-MM-DDTHH:MM:SSZ", a real UTC date and time

}  // namespace morvi::release
