#include "game/client_release.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "app/core/base64.h"
#include "app/core/paths.h"
#include "app/core/text_util.h"
#include "app/core/version.h"
#include "backend/transport.h"
#include "game/canonical_json.h"
#include "game/release_table.h"
#include "game/zip_extract.h"
#include "net/bounded_read.h"
#include "net/download.h"

#ifndef MORVI_RELEASE_PUBLIC_KEY
#define MORVI_RELEASE_PUBLIC_KEY ""
#endif
#ifndef MORVI_RELEASE_KEY_ID
#define MORVI_RELEASE_KEY_ID ""
#endif

namespace morvi::game {
namespace {

namespace rel = morvi::release;
using Kind = JsonValue::Kind;

constexpr auto kFetchTimeout = std::chrono::seconds(30);

struct Trust {
  std::string key;
  std::string key_id;
};

Trust BuiltInTrust() {
#ifdef MORVI_AUTOMATION
  if (auto key = Current<ReleaseKey>(); !key->public_key_base64.empty() || !key->key_id.empty())
    return {key->public_key_base64, key->key_id};
#endif
  return {MORVI_RELEASE_PUBLIC_KEY, MORVI_RELEASE_KEY_ID};
}

std::unexpected<Error> Reject(const std::string& why) {
  return Fail(ErrorCode::kDecode, "client manifest rejected: " + why);
}
std::unexpected<Error> RejectArchive(const std::string& why) {
  return Fail(ErrorCode::kDecode, "client archive rejected: " + why);
}

bool AllOf(std::string_view s, bool (*ok)(char)) {
  for (char c : s)
    if (!ok(c)) return false;
  return true;
}
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool LowerHex(char c) { return Digit(c) || (c >= 'a' && c <= 'f'); }
bool AnyHex(char c) { return LowerHex(c) || (c >= 'A' && c <= 'F'); }
bool KeyIdChar(char c) { return Digit(c) || (c >= 'a' && c <= 'z') || c == '-'; }

std::string Sha256Hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), len));
}

// ---- Decoding the manifest ------------------------------------------------

// Reads members into a record; an absent or null member keeps its zero
// value (the rules then refuse it), a member of the wrong type is an error.
class Decoder {
 public:
  explicit Decoder(const JsonValue& object, std::string where)
      : object_(object), where_(std::move(where)) {}

  void Text(std::string_view key, std::string& out) {
    if (const JsonValue* v = Get(key, Kind::kString)) out = v->text;
  }
  void Flag(std::string_view key, bool& out) {
    if (const JsonValue* v = Get(key, Kind::kBool)) out = v->boolean;
  }
  void Integer(std::string_view key, int64_t& out) {
    const JsonValue* v = Get(key, Kind::kNumber);
    if (!v) return;
    const std::string& t = v->text;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    if (ec != std::errc() || end != t.data() + t.size()) Bad(key, "a 64-bit integer");
  }
  const JsonValue* Object(std::string_view key) { return Get(key, Kind::kObject); }

  const std::optional<std::string>& error() const { return error_; }

 private:
  const JsonValue* Get(std::string_view key, Kind kind) {
    const JsonValue* v = object_.Find(key);
    if (!v || v->kind == Kind::kNull) return nullptr;
    if (v->kind != kind) {
      static constexpr const char* kNames[] = {"null",   "a boolean", "a number",
                                               "a text", "an array",  "an object"};
      Bad(key, kNames[static_cast<int>(kind)]);
      return nullptr;
    }
    return v;
  }
  void Bad(std::string_view key, const char* want) {
    if (!error_) error_ = where_ + std::string(key) + " is not " + want;
  }

  const JsonValue& object_;
  std::string where_;
  std::optional<std::string> error_;
};

Result<ClientManifest> DecodeManifest(std::string_view bytes) {
  auto doc = ParseJsonValue(bytes);
  if (!doc) return std::unexpected(doc.error());
  if (doc->kind != Kind::kObject) return Fail(ErrorCode::kDecode, "the manifest is not an object");
  ClientManifest m;
  Decoder d(*doc, "");
  d.Integer("schema", m.schema);
  d.Text("product", m.product);
  d.Text("release_id", m.release_id);
  d.Text("version", m.version);
  d.Text("source_revision", m.source_revision);
  d.Text("released_at", m.released_at);
  d.Text("key_id", m.key_id);
  d.Text("minimum_launcher_version", m.minimum_launcher_version);
  std::optional<std::string> error = d.error();
  if (const JsonValue* a = d.Object("artifact")) {
    Decoder ad(*a, "artifact.");
    ad.Text("filename", m.artifact.filename);
    ad.Text("url", m.artifact.url);
    ad.Integer("size", m.artifact.size);
    ad.Text("sha256", m.artifact.sha256);
    ad.Text("signature", m.artifact.signature);
    ad.Text("signature_url", m.artifact.signature_url);
    ad.Text("signature_sha256", m.artifact.signature_sha256);
    if (!error) error = ad.error();
  }
  if (const JsonValue* p = d.Object("protection")) {
    Decoder pd(*p, "protection.");
    ClientProtection& r = m.protection;
    pd.Text("provider", r.provider);
    pd.Text("tool_version", r.tool_version);
    pd.Text("configuration_sha256", r.configuration_sha256);
    pd.Text("report_sha256", r.report_sha256);
    pd.Text("mapping_sha256", r.mapping_sha256);
    pd.Text("raw_sha256", r.raw_sha256);
    pd.Text("protected_sha256", r.protected_sha256);
    pd.Flag("class_names_obfuscated", r.class_names_obfuscated);
    pd.Flag("member_names_obfuscated", r.member_names_obfuscated);
    pd.Flag("shrinking_enabled", r.shrinking_enabled);
    pd.Flag("optimization_enabled", r.optimization_enabled);
    pd.Flag("debug_metadata_removed", r.debug_metadata_removed);
    pd.Flag("method_parameters_removed", r.method_parameters_removed);
    if (!error) error = pd.error();
  }
  if (!error) error = d.error();
  if (error) return Fail(ErrorCode::kDecode, *error);
  return m;
}

Result<std::string> ReadSetFile(const std::string& path, size_t limit, const char* what) {
  auto bytes = ReadBoundedFile(path, limit);
  if (!bytes) return Fail(std::string("could not read the installed ") + what, bytes.error());
  return bytes;
}

}  // namespace

// ---- Patterns -------------------------------------------------------------

bool IsReleaseVersion(std::string_view s) {
  int groups = 0;
  while (true) {
    size_t dot = s.find('.');
    std::string_view group = s.substr(0, dot);
    if (group.empty() || group.size() > 6 || !AllOf(group, Digit)) return false;
    ++groups;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return groups >= 2 && groups <= 4;
}

bool IsSourceRevision(std::string_view s) { return s.size() == 40 && AllOf(s, LowerHex); }
bool IsSha256Text(std::string_view s) { return s.size() == 64 && AllOf(s, AnyHex); }
bool IsKeyId(std::string_view s) {
  return s.size() >= 3 && s.size() <= 64 && AllOf(s, KeyIdChar) && s.front() != '-';
}

bool IsReleaseTime(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != 'Z')
    return false;
  auto num = [&](size_t at, size_t len, int& out) {
    std::string_view part = s.substr(at, len);
    if (!AllOf(part, Digit)) return false;
    out = 0;
    for (char c : part) out = out * 10 + (c - '0');
    return true;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) ||
      !num(17, 2, se))
    return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || h > 23 || mi > 59 || se > 59) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int days = kDays[mo - 1] + (mo == 2 && leap ? 1 : 0);
  return d >= 1 && d <= days;
}

// ---- Versions and URLs ----------------------------------------------------

LauncherVersion ParseLauncherVersion(std::string_view text) {
  size_t dot = text.find('.');
  if (dot == std::string_view::npos || text.find('.', dot + 1) != std::string_view::npos) return {};
  std::string_view major = text.substr(0, dot);
  std::string_view minor = text.substr(dot + 1);
  if (minor.size() != 2) return {};
  auto read = [](std::string_view part, int64_t& out) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty() || part.front() == '+') return false;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    return ec == std::errc() && end == part.data() + part.size() && out >= 0;
  };
  LauncherVersion v;
  if (!read(major, v.major) || !read(minor, v.minor)) return {};
  v.usable = true;
  return v;
}

bool LauncherMeetsMinimum(std::string_view minimum) {
  LauncherVersion have = ParseLauncherVersion(kLauncherVersion);
  LauncherVersion want = ParseLauncherVersion(minimum);
  if (!have.usable || !want.usable) return false;
  return have.major > want.major || (have.major == want.major && have.minor >= want.minor);
}

bool ValidateReleaseUrl(std::string_view url, std::string_view version, std::string_view name) {
  // The text itself: an absolute https address (no opaque form), with
  // neither query nor fragment, not even an empty one.
  if (url.size() < 8 || AsciiLower(url.substr(0, 8)) != "https://") return false;
  if (url.find_first_of("?#") != std::string_view::npos) return false;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return false;
  std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
    return false;
  auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
    char* s = nullptr;
    CURLUcode rc = curl_url_get(u.get(), which, &s, flags);
    if (rc == CURLUE_OK && s) out = s;
    curl_free(s);
    return rc == CURLUE_OK;
  };
  std::string scratch;
  if (part(CURLUPART_USER, 0, scratch) || part(CURLUPART_PASSWORD, 0, scratch) ||
      part(CURLUPART_OPTIONS, 0, scratch))
    return false;
  std::string host;
  if (!part(CURLUPART_HOST, 0, host) || AsciiLower(host) != rel::kHost) return false;
  std::string port;
  if (part(CURLUPART_PORT, 0, port) && port != "443") return false;
  std::string path;
  if (!part(CURLUPART_PATH, CURLU_URLDECODE, path)) return false;
  std::string want = std::string(rel::kPathPrefix) + std::string(version) +
                     std::string(rel::kPathSeparator) + std::string(name);
  return path == want;
}

// ---- Signatures -----------------------------------------------------------

Status VerifyEd25519(std::string_view public_key, std::string_view message,
                     std::string_view signature) {
  if (public_key.size() != 32) return Fail("release key is not 32 bytes");
  if (signature.size() != 64) return Fail("signature is not 64 bytes");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(public_key.data()), 32),
      &EVP_PKEY_free);
  if (!key) return Fail("release key is not a valid ed25519 key");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return Fail("could not start ed25519 verification");
  int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (ok != 1) return Fail(ErrorCode::kDecode, "signature does not verify");
  return {};
}

Result<std::string> ManifestPublicKey() {
  Trust trust = BuiltInTrust();
  if (TrimSpace(trust.key).empty() || trust.key_id.empty())
    return Fail(
        "this launcher was built without a release key (MORVI_RELEASE_PUBLIC_KEY and "
        "MORVI_RELEASE_KEY_ID), so it cannot verify any game client");
  if (!IsKeyId(trust.key_id)) return Fail("the built-in release key id is malformed");
  auto key = DecodeBase64(TrimSpace(trust.key));
  if (!key || key->size() != 32)
    return Fail("the built-in release key is not 32 bytes of standard base64");
  return *key;
}

Status VerifyReleaseSignature(std::string_view label, std::string_view message,
                              std::string_view signature) {
  auto key = ManifestPublicKey();
  if (!key) return std::unexpected(key.error());
  if (signature.size() != rel::kSignatureBytes)
    return Fail(ErrorCode::kDecode, "release signature rejected: it is " +
                                        std::to_string(signature.size()) + " bytes, not 64");
  std::string signed_bytes;
  signed_bytes.reserve(label.size() + message.size());
  signed_bytes.append(label);
  signed_bytes.append(message);
  if (!VerifyEd25519(*key, signed_bytes, signature))
    return Fail(ErrorCode::kDecode,
                "release signature rejected: it was not made with the release key");
  return {};
}

Result<std::string> ArtifactStatement(const ClientManifest& m) {
  auto text = [](std::string s) {
    JsonValue v;
    v.kind = Kind::kString;
    v.text = std::move(s);
    return v;
  };
  JsonValue size;
  size.kind = Kind::kNumber;
  size.text = std::to_string(m.artifact.size);
  JsonValue statement;
  statement.kind = Kind::kObject;
  statement.members = {
      {std::string(rel::kStatementTagKey), text(std::string(rel::kStatementTagValue))},
      {"product", text(m.product)},
      {"sha256", text(m.artifact.sha256)},
      {"size", size},
      {std::string(rel::kStatementRevisionKey), text(m.source_revision)},
      {"version", text(m.version)},
  };
  return EncodeCanonical(statement);
}

Status VerifyArtifactSignature(std::string_view signature, const ClientManifest& m) {
  if (signature.size() != rel::kSignatureBytes)
    return RejectArchive("its signature is " + std::to_string(signature.size()) + " bytes, not 64");
  if (Sha256Hex(signature) != m.artifact.signature_sha256)
    return RejectArchive("its signature is not the one the manifest names");
  auto statement = ArtifactStatement(m);
  if (!statement) return std::unexpected(statement.error());
  return VerifyReleaseSignature(rel::kArtifactLabel, *statement, signature);
}

// ---- The manifest ---------------------------------------------------------

Result<VerifiedManifest> VerifyClientManifest(std::string_view manifest,
                                              std::string_view signature) {
  if (manifest.empty() || manifest.size() > rel::kManifestMaxBytes)
    return Reject("it is " + std::to_string(manifest.size()) + " bytes, not 1 to 131072");
  if (auto st = VerifyReleaseSignature(rel::kManifestLabel, manifest, signature); !st)
    return std::unexpected(st.error());
  auto canonical = CanonicalJson(manifest);
  // What the reader refused (a duplicate key, nesting too deep) is said.
  if (!canonical)
    return Fail(ErrorCode::kDecode, "client manifest rejected: it is not in canonical form",
                canonical.error());
  if (*canonical != manifest) return Reject("it is not in canonical form");
  auto decoded = DecodeManifest(manifest);
  if (!decoded)
    return Fail(ErrorCode::kDecode, "client manifest rejected: could not decode it",
                decoded.error());
  const ClientManifest& m = *decoded;
  const ClientArtifact& a = m.artifact;
  const ClientProtection& p = m.protection;

  if (m.schema != rel::kSchema) return Reject("schema is not 2");
  if (m.product != rel::kProduct) return Reject("product is not Morvi");
  if (m.key_id != BuiltInTrust().key_id || !IsKeyId(m.key_id))
    return Reject("it names another release key");
  if (!IsReleaseVersion(m.version)) return Reject("the version is malformed");
  if (!IsSourceRevision(m.source_revision)) return Reject("the source revision is malformed");
  if (a.filename != kClientJarName) return Reject("the archive's file name is not Morvi.jar");
  if (a.size <= 0) return Reject("the archive's size is not positive");
  if (!IsSha256Text(a.sha256)) return Reject("the archive's SHA-256 is malformed");
  if (a.signature != rel::kArtifactSignatureKind)
    return Reject("the archive signature is not of the ed25519 kind");
  if (!IsSha256Text(a.signature_sha256))
    return Reject("the archive signature's SHA-256 is malformed");
  if (!ValidateReleaseUrl(a.url, m.version, rel::kArchiveName))
    return Reject("the archive's address is not its release address");
  if (!ValidateReleaseUrl(a.signature_url, m.version, rel::kArchiveSignatureName))
    return Reject("the archive signature's address is not its release address");
  if (m.release_id != std::string(rel::kReleaseIdPrefix) + m.version + "-" + a.sha256.substr(0, 16))
    return Reject("the release id does not match the version and the archive");
  if (!IsReleaseTime(m.released_at)) return Reject("the release time is malformed");
  if (!LauncherMeetsMinimum(m.minimum_launcher_version))
    return Fail(ErrorCode::kDecode, std::string("this launcher (") + kLauncherVersion +
                                        ") is older than the client needs (" +
                                        m.minimum_launcher_version + "); update the launcher");
  if (p.provider != rel::kProtectionProvider || p.tool_version != rel::kProtectionToolVersion)
    return Reject("the archive was not built with the expected protection tool");
  if (!p.class_names_obfuscated || !p.member_names_obfuscated || p.shrinking_enabled ||
      p.optimization_enabled || !p.debug_metadata_removed || !p.method_parameters_removed)
    return Reject("the archive's protection settings are not the released ones");
  if (p.protected_sha256 != a.sha256)
    return Reject("the protected build is not the released archive");
  if (p.raw_sha256 == p.protected_sha256)
    return Reject("the released archive is the unprotected build");
  for (const std::string* digest : {&p.configuration_sha256, &p.report_sha256, &p.mapping_sha256,
                                    &p.raw_sha256, &p.protected_sha256})
    if (!IsSha256Text(*digest)) return Reject("a protection digest is malformed");
  return VerifiedManifest{m, std::string(manifest), std::string(signature)};
}

Status VerifyInstalledArchive(const std::string& archive, const VerifiedManifest* verified,
                              std::string_view archive_signature, const WrittenFiles* written) {
  if (!verified) return RejectArchive("there is no verified manifest to check it against");
  const ClientManifest& m = verified->manifest;
  struct stat st {};
  if (::stat(archive.c_str(), &st) != 0) {
    int err = errno;
    return Fail(ErrorCode::kIo, "client archive rejected: could not examine it",
                Error(archive + ": " + ErrorText(err))
                    .WithCode(err == ENOENT ? ErrorCode::kNotFound : ErrorCode::kIo));
  }
  if (!S_ISREG(st.st_mode)) return RejectArchive("it is not a regular file");
  if (st.st_size != m.artifact.size)
    return RejectArchive("it has " + std::to_string(st.st_size) + " bytes, not " +
                         std::to_string(m.artifact.size));
  std::optional<std::string> carried;
  if (written) carried = written->DigestAt(archive);
  auto digest = carried ? Result<std::string>(std::move(*carried)) : FileSha256Hex(archive);
  if (!digest)
    return Fail(ErrorCode::kIo, "client archive rejected: could not hash it", digest.error());
  if (*digest != m.artifact.sha256) return RejectArchive("its SHA-256 does not match the manifest");
  if (auto sig = VerifyArtifactSignature(archive_signature, m); !sig) return sig;
  if (ReadJarManifestAttribute(archive) != m.version)
    return RejectArchive("it does not declare version " + m.version);
  return {};
}

ClientSetPaths ClientFilePath(const std::string& folder) {
  return {JoinPath(folder, kClientJarName), JoinPath(folder, kClientJarSignatureName),
          JoinPath(folder, kClientManifestName), JoinPath(folder, kClientManifestSignatureName)};
}

Result<InstalledClient> EnsureClientUpToDate(const std::string& folder,
                                             const WrittenFiles* written) {
  ClientSetPaths paths = ClientFilePath(folder);
  auto manifest = ReadSetFile(paths.manifest, rel::kManifestMaxBytes + 1, "client manifest");
  if (!manifest) return std::unexpected(manifest.error());
  auto signature =
      ReadSetFile(paths.manifest_signature, rel::kSignatureBytes + 1, "manifest signature");
  if (!signature) return std::unexpected(signature.error());
  auto verified = VerifyClientManifest(*manifest, *signature);
  if (!verified) return std::unexpected(verified.error());
  auto archive_signature =
      ReadSetFile(paths.archive_signature, rel::kSignatureBytes + 1, "archive signature");
  if (!archive_signature) return std::unexpected(archive_signature.error());
  if (auto st = VerifyInstalledArchive(paths.archive, &*verified, *archive_signature, written); !st)
    return std::unexpected(st.error());
  return InstalledClient{std::move(*verified), std::move(*archive_signature)};
}

// ---- Fetching an offered release -------------------------------------------

Result<std::string> HttpGetWithHeaders(const std::string& url, int64_t limit) {
  http::Request request;
  request.url = url;
  request.headers = {{std::string(http::kClientIdHeader), http::ClientIdentification()},
                     {"Accept", std::string(rel::kReleaseAccept)}};
  request.timeout = kFetchTimeout;
  request.follow_redirects = false;
  auto response = http::Send(request, limit);
  if (!response) return std::unexpected(response.error());
  int status = response->head.status;
  if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
    return Fail(Error("release fetch refused: the server answered with a redirect (" +
                      std::to_string(status) + ")")
                    .WithCode(ErrorCode::kHttp)
                    .WithHttpStatus(status));
  if (status != 200)
    return Fail(Error("release fetch failed: the server answered " + std::to_string(status))
                    .WithCode(ErrorCode::kHttp)
                    .WithHttpStatus(status));
  if (response->read_failure) return std::unexpected(*response->read_failure);
  return std::move(response->body);
}

Result<VerifiedManifest> DownloadClientUpdate(const std::optional<ClientRelease>& offered) {
  if (!offered) return Fail("no client release is offered");
  const ClientRelease& r = *offered;
  if (!IsReleaseVersion(r.version) || r.manifest_url.empty() || r.manifest_signature_url.empty())
    return Fail("the offered client release is incomplete");
  if (!ValidateReleaseUrl(r.manifest_url, r.version, rel::kManifestName) ||
      !ValidateReleaseUrl(r.manifest_signature_url, r.version, rel::kManifestSignatureName))
    return Fail("the offered client release is not on the release server");
  auto manifest = HttpGetWithHeaders(r.manifest_url, rel::kManifestMaxBytes);
  if (!manifest) return std::unexpected(manifest.error());
  auto signature = HttpGetWithHeaders(r.manifest_signature_url, rel::kSignatureBytes);
  if (!signature) return std::unexpected(signature.error());
  auto verified = VerifyClientManifest(*manifest, *signature);
  if (!verified) return verified;
  const ClientManifest& m = verified->manifest;
  if (m.version != r.version || m.artifact.url != r.url || m.artifact.size != r.size ||
      AsciiLower(m.artifact.sha256) != AsciiLower(r.sha256))
    return Fail(ErrorCode::kDecode,
                "the signed client manifest does not describe the offered release");
  return verified;
}

}  // namespace morvi::game
