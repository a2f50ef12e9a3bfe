/*
 * Tests the release checks from the bottom up: the signature primitive, the address and version
 * rules, the manifest rules, a set on disk, and last the download over a fake HTTPS backend. The
 * fixtures make a throwaway key, have the launcher trust it, and sign a small real archive, so a
 * test can change one thing, sign again and reach the rule it is after. Most negative cases run
 * from tables that pair a change with a part of the expected error text, which ties them to the
 * wording of the errors and to the order of the checks. Cases that damage shared files or server
 * replies put them back before the next case runs.
 */
#include "game/client_release.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/base64.h"
#include "app/core/paths.h"
#include "app/core/text_util.h"
#include "backend/transport.h"
#include "game/release_table.h"
#include "testing/fake_backend.h"
#include "testing/files.h"
#include "tools/release_signing.h"

namespace morvi::game {
namespace {

namespace fs = std::filesystem;
namespace rel = morvi::release;
using morvi::testing::FakeBackend;
using morvi::testing::ReadFileText;
using nlohmann::json;

// Takes two digits at a time, so "af82" gives the bytes 0xaf and 0x82 and "" gives an empty
// string. A last unpaired digit is dropped, and std::stoi throws if a pair does not start with a
// hex digit.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Has the length of a SHA-256 in hex whatever the character is: 'b' gives a well-formed digest of
// nothing in particular, while 'g' has the right length but is no hex digit.
std::string Sha(char c) { return std::string(64, c); }

// An empty `part` is found in every text. The download cases with an HTTP status use that: their
// error text is "", and the status decides.
bool Contains(const Error& e, std::string_view part) {
  return e.Text().find(part) != std::string::npos;
}

// A client archive that declares `version`.
void WriteJar(const fs::path& path, const std::string& version) {
  int err = 0;
  // ZIP_TRUNCATE drops the entries of an archive already at `path`, so a test can call this again
  // on the same file to declare another version.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  // libzip keeps the pointer and reads the bytes only in zip_close, so the text must stay alive
  // and unchanged until then. It is assigned in a statement of its own because a static
  // initializer runs once, and a second call would write the first call's version again.
  static std::string manifest;
  manifest = "Manifest-Version: 1.0\r\nImplementation-Version: " + version + "\r\n";
  zip_source_t* src = zip_source_buffer(z, manifest.data(), manifest.size(), 0);
  // zip_file_add returns the index of the new entry, so 0 is a success for the first one and only
  // a negative value is a failure.
  ASSERT_GE(zip_file_add(z, std::string(rel::kJarManifestEntry).c_str(), src, 0), 0);
  static const std::string cls(4096, 'c');
  src = zip_source_buffer(z, cls.data(), cls.size(), 0);
  ASSERT_GE(zip_file_add(z, "morvi/Client.class", src, 0), 0);
  ASSERT_EQ(zip_close(z), 0);
}

// The messages are zero, one and two bytes long. Each vector is also tried with one bit of the
// signature changed and with a longer message, so a verifier that accepts everything fails here
// too.
TEST(Ed25519Test, Rfc8032VectorsVerify) {
  struct Vector {
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
       "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.message);
    std::string key = Unhex(v.public_key), msg = Unhex(v.message), sig = Unhex(v.signature);
    EXPECT_TRUE(VerifyEd25519(key, msg, sig));
    std::string flipped = sig;
    // Byte 10 lies in the first half of the 64 bytes; the length stays right, so only the
    // signature arithmetic can refuse it.
    flipped[10] ^= 1;
    EXPECT_FALSE(VerifyEd25519(key, msg, flipped));
    EXPECT_FALSE(VerifyEd25519(key, msg + "x", sig));
  }
}

TEST(ReleaseUrlTest, OnlyTheReleaseHostAndPath) {
  struct Case {
    std::string url;
    bool valid;
  };
  const std::string path = "/client/1.2.3/Morvi.jar";
  // The accepted rows show what may vary: the case of scheme and host, an explicit port 443, and
  // percent-encoding (%4D is "M"). A bare "?" already counts as a query, and "/1.2.3/../1.2.3/" is
  // refused although it would resolve to the right path.
  const Case cases[] = {
      {"https://releases.morvi.gg" + path, true},
      {"https://releases.morvi.gg:443" + path, true},
      {"https://RELEASES.Morvi.GG" + path, true},
      {"HTTPS://releases.morvi.gg" + path, true},
      {"https://releases.morvi.gg/client/1.2.3/%4Dorvi.jar", true},
      {"https://releases.morvi.gg:8443" + path, false},
      {"https://releases.morvi.gg" + path + "?x=1", false},
      {"https://releases.morvi.gg" + path + "?", false},
      {"https://releases.morvi.gg" + path + "#top", false},
      {"https://user@releases.morvi.gg" + path, false},
      {"https://user:pw@releases.morvi.gg" + path, false},
      {"http://releases.morvi.gg" + path, false},
      {"https://releases.morvi.gg.evil.example" + path, false},
      {"https://evil.example/releases.morvi.gg" + path, false},
      {"https://releases.morvi.gg/client/1.2.4/Morvi.jar", false},
      {"https://releases.morvi.gg/client/1.2.3/Morvi.jar.sig", false},
      {"https://releases.morvi.gg/client/1.2.3/../1.2.3/Morvi.jar", false},
      {"https://releases.morvi.gg/client/1.2.3/Morvi.jar/", false},
      {"https:releases.morvi.gg" + path, false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ValidateReleaseUrl(c.url, "1.2.3", rel::kArchiveName), c.valid) << c.url;
}

TEST(LauncherVersionTest, MinimumsAgainstThisLauncher) {
  struct Case {
    const char* minimum;
    bool met;
  };
  // The launcher under test is 3.04. The major part decides first, so 2.99 is met although 99 is
  // above 4. The minor part must be two characters, which makes "3.4" and "3.040" unusable, and
  // "3.-1" has two characters but is negative. An unusable minimum counts as not met.
  const Case cases[] = {
      {"3.04", true},  {"3.03", true},   {"2.99", true},  {"0.00", true},    {"3.05", false},
      {"4.00", false}, {"3.4", false},   {"3", false},    {"3.040", false},  {"", false},
      {"a.04", false}, {"-1.00", false}, {"3.-1", false}, {"3.04.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LauncherMeetsMinimum(c.minimum), c.met) << c.minimum;
  LauncherVersion v = ParseLauncherVersion("12.07");
  EXPECT_TRUE(v.usable);
  EXPECT_EQ(v.major, 12);
  EXPECT_EQ(v.minor, 7);
}

// A release made with a throwaway key that this launcher is told to trust.
class ReleaseTest : public ::testing::Test {
 protected:
  // Goes both into the trusted key and into each release made here; a manifest with any other id
  // is refused as signed for another release key.
  static constexpr const char* kKeyId = "morvi-test-2026";

  // The order matters: the archive must exist before MakeRelease reads it, and the key must exist
  // before it can be trusted or sign anything. Each test gets a new key and a new folder.
  void SetUp() override {
    auto key = signing::GenerateKeyPair();
    ASSERT_TRUE(key);
    key_ = *key;
    release_key_.emplace(ReleaseKey{EncodeBase64(key_.public_raw), kKeyId});
    // The process id and the test's name keep tests that run at the same time in separate folders.
    // A folder left by an earlier process with the same id is removed first.
    dir_ = fs::temp_directory_path() /
           ("morvi-release-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    jar_ = dir_ / "build.jar";
    WriteJar(jar_, "1.2.3");
    input_.archive_path = jar_.string();
    // Must match the version WriteJar put into the archive for the release to pass. MakeRelease
    // does not compare the two, which the case with 9.9.9 further down relies on.
    input_.version = "1.2.3";
    input_.key_id = kKeyId;
    auto release = signing::MakeRelease(key_, input_);
    ASSERT_TRUE(release) << release.error().Text();
    release_ = *release;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Uses EXPECT because an ASSERT cannot return from a function with a result. On failure the
  // caller goes on with an empty string.
  std::string Canonical(const json& m) {
    auto bytes = signing::CanonicalBytes(m);
    EXPECT_TRUE(bytes);
    return bytes.value_or("");
  }
  // A failed signing yields an empty signature, which is not 64 bytes and is refused like any bad
  // one.
  std::string SignedBy(const std::string& bytes) {
    return signing::SignManifest(key_, bytes).value_or("");
  }

  signing::KeyPair key_;
  // Optional because the key to trust is generated only in SetUp. It stays in place until the
  // fixture is destroyed, and a test may lay another Scoped<ReleaseKey> over it.
  std::optional<Scoped<ReleaseKey>> release_key_;
  fs::path dir_;
  fs::path jar_;
  signing::ReleaseInput input_;
  // The unedited release. Tests copy its manifest before changing it, so it remains the good
  // starting point for each case.
  signing::Release release_;
};

// The changed bytes are signed after the change, so the signature is valid and the failure must
// come from the rule being tested. Without that, nearly every case would stop at the signature.
TEST_F(ReleaseTest, EveryManifestRuleHasItsOwnError) {
  using Edit = std::function<void(json&)>;
  using Bytes = std::function<void(std::string&)>;
  struct Case {
    const char* name;
    // Changes the members before the manifest is made canonical, so the result is still in
    // canonical form; `bytes` is for damage that canonical output could not contain. Either may be
    // empty.
    Edit edit;
    Bytes bytes;  // applied to the canonical bytes before signing
    const char* error;
  };
  // One edit can break several rules, and the expected text belongs to the one checked first: an
  // archive digest of 'g's no longer fits the release id or the protected digest either, yet its
  // own format is reported. The release time has the right shape but names February 29 in 2026,
  // which is not a leap year. "schema":2.0 gets past the canonical form and fails only when read
  // as an integer.
  const Case cases[] = {
      {"empty", nullptr, [](std::string& b) { b.clear(); }, "not 1 to 131072"},
      {"CR LF at the end", nullptr, [](std::string& b) { b.insert(b.size() - 1, "\r"); },
       "not in canonical form"},
      {"space after a colon", nullptr, [](std::string& b) { b.replace(b.find(':'), 1, ": "); },
       "not in canonical form"},
      {"keys out of byte order", nullptr,
       [](std::string& b) {
         // An ordered_json keeps the order of insertion, so "version" is written before
         // "artifact"; a plain json object would sort them. The many members missing here do not
         // matter, since the form is checked before the members.
         nlohmann::ordered_json o = {{"version", "1.2.3"}, {"artifact", json::object()}};
         b = o.dump() + "\n";
       },
       "not in canonical form"},
      {"raw <", [](json& m) { m["note"] = "<"; },
       [](std::string& b) { b.replace(b.find("\\u003c"), 6, "<"); }, "not in canonical form"},
      {"duplicate key", nullptr, [](std::string& b) { b.insert(1, "\"product\":\"Morvi\","); },
       "not in canonical form: JSON: duplicate key at byte"},
      {"nested too deep", nullptr,  // 64 arrays in the manifest's object: 65 levels
       [](std::string& b) {
         // Inserted just after the opening brace. "a" sorts before "artifact", so the keys stay in
         // order and the depth is the only thing wrong.
         b.insert(1, "\"a\":" + std::string(64, '[') + std::string(64, ']') + ",");
       },
       "not in canonical form: JSON: nested deeper than 64 at byte"},
      {"invalid UTF-8", [](json& m) { m["note"] = "x"; },
       [](std::string& b) { b[b.find("\"x\"") + 1] = '\xff'; }, "not in canonical form"},
      {"schema 2.0", nullptr,
       [](std::string& b) { b.replace(b.find("\"schema\":2"), 10, "\"schema\":2.0"); },
       "could not decode"},
      {"schema as text", [](json& m) { m["schema"] = "2"; }, nullptr, "could not decode"},
      {"schema 3", [](json& m) { m["schema"] = 3; }, nullptr, "schema is not 2"},
      {"product", [](json& m) { m["product"] = "morvi"; }, nullptr, "product is not Morvi"},
      {"key id", [](json& m) { m["key_id"] = "morvi-other"; }, nullptr, "another release key"},
      {"version", [](json& m) { m["version"] = "1.2.x"; }, nullptr, "version is malformed"},
      {"source revision", [](json& m) { m["source_revision"] = Sha('A').substr(0, 40); }, nullptr,
       "source revision is malformed"},
      {"file name", [](json& m) { m["artifact"]["filename"] = "Other.jar"; }, nullptr,
       "file name is not Morvi.jar"},
      {"size", [](json& m) { m["artifact"]["size"] = 0; }, nullptr, "size is not positive"},
      {"archive digest", [](json& m) { m["artifact"]["sha256"] = Sha('g'); }, nullptr,
       "archive's SHA-256 is malformed"},
      {"signature kind", [](json& m) { m["artifact"]["signature"] = "rsa"; }, nullptr,
       "not of the ed25519 kind"},
      {"signature digest", [](json& m) { m["artifact"]["signature_sha256"] = "abc"; }, nullptr,
       "signature's SHA-256 is malformed"},
      {"archive address",
       [](json& m) { m["artifact"]["url"] = "https://evil.example/client/1.2.3/Morvi.jar"; },
       nullptr, "archive's address"},
      {"signature address",
       [](json& m) {
         m["artifact"]["signature_url"] = m["artifact"]["signature_url"].get<std::string>() + "?a";
       },
       nullptr, "archive signature's address"},
      {"release id", [](json& m) { m["release_id"] = "morvi-client-1.2.3-0000000000000000"; },
       nullptr, "release id does not match"},
      {"release time", [](json& m) { m["released_at"] = "2026-02-29T00:00:00Z"; }, nullptr,
       "release time is malformed"},
      {"minimum launcher", [](json& m) { m["minimum_launcher_version"] = "3.05"; }, nullptr,
       "this launcher (3.04) is older than the client needs (3.05)"},
      {"provider", [](json& m) { m["protection"]["provider"] = "other"; }, nullptr,
       "expected protection tool"},
      {"tool version", [](json& m) { m["protection"]["tool_version"] = "7.9.2"; }, nullptr,
       "expected protection tool"},
      {"shrinking", [](json& m) { m["protection"]["shrinking_enabled"] = true; }, nullptr,
       "protection settings"},
      {"class names", [](json& m) { m["protection"]["class_names_obfuscated"] = false; }, nullptr,
       "protection settings"},
      {"protected build", [&](json& m) { m["protection"]["protected_sha256"] = Sha('b'); }, nullptr,
       "protected build is not the released archive"},
      {"raw equals protected",
       [](json& m) { m["protection"]["raw_sha256"] = m["protection"]["protected_sha256"]; },
       nullptr, "unprotected build"},
      {"protection digest", [&](json& m) { m["protection"]["mapping_sha256"] = "x"; }, nullptr,
       "protection digest is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied for each case so that no edit carries over into the next one.
    json m = release_.manifest;
    if (c.edit) c.edit(m);
    std::string bytes = Canonical(m);
    if (c.bytes) c.bytes(bytes);
    auto got = VerifyClientManifest(bytes, SignedBy(bytes));
    ASSERT_FALSE(got);
    EXPECT_TRUE(Contains(got.error(), c.error)) << got.error().Text();
  }
}

TEST_F(ReleaseTest, SizeSignatureAndKeyRules) {
  // Unknown members are accepted; 131072 bytes is the largest manifest.
  json m = release_.manifest;
  size_t base = Canonical(m).size();
  // The new member costs 16 bytes besides its value: a comma, the quoted name, a colon and two
  // quotes. The value therefore gets 131072 - base - 16 letters, and "p" needs no escape, so each
  // letter is one byte of output.
  m["zz_padding"] =
      std::string(rel::kManifestMaxBytes - base - std::string(",\"zz_padding\":\"\"").size(), 'p');
  std::string largest = Canonical(m);
  ASSERT_EQ(largest.size(), rel::kManifestMaxBytes);
  auto ok = VerifyClientManifest(largest, SignedBy(largest));
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->manifest_bytes, largest);
  EXPECT_EQ(ok->manifest.version, "1.2.3");
  // One more letter makes 131073 bytes, the smallest size that is too large.
  m["zz_padding"] = m["zz_padding"].get<std::string>() + "p";
  std::string too_large = Canonical(m);
  EXPECT_TRUE(Contains(VerifyClientManifest(too_large, SignedBy(too_large)).error(),
                       "131073 bytes, not 1 to 131072"));

  std::string bytes = Canonical(release_.manifest);
  std::string sig = SignedBy(bytes);
  std::string flipped = sig;
  flipped[0] ^= 1;
  // One byte short, one byte long, and the right length with one bit changed: all three give the
  // same rejection.
  for (const std::string& bad : {sig.substr(0, 63), sig + "x", flipped}) {
    auto got = VerifyClientManifest(bytes, bad);
    ASSERT_FALSE(got);
    EXPECT_TRUE(Contains(got.error(), "release signature rejected")) << got.error().Text();
  }
  // Signed by another key, or over the archive label instead.
  auto other = signing::GenerateKeyPair();
  ASSERT_TRUE(other);
  EXPECT_FALSE(VerifyClientManifest(bytes, signing::SignManifest(*other, bytes).value()));
  // The label is part of the signed bytes, so a signature made for an archive statement cannot
  // pass as one for a manifest, even with the right key and the same text after the label.
  EXPECT_FALSE(VerifyClientManifest(
      bytes, signing::Sign(key_, std::string(rel::kArtifactLabel) + bytes).value()));

  // A build without a release key refuses everything, saying why.
  Scoped<ReleaseKey> built_in;
  // A default ReleaseKey sets neither text, so the built-in key applies from here on. Anything
  // that needs the throwaway key has to come before this scope.
  auto none = VerifyClientManifest(bytes, sig);
  ASSERT_FALSE(none);
  EXPECT_TRUE(Contains(none.error(), "built without a release key")) << none.error().Text();
  // 32 bytes take 44 base64 characters. Without the first there are 43, which is not a multiple of
  // four and so not standard base64.
  Scoped<ReleaseKey> short_key(ReleaseKey{EncodeBase64(key_.public_raw).substr(1), kKeyId});
  EXPECT_TRUE(Contains(ManifestPublicKey().error(), "not 32 bytes of standard base64"));
  Scoped<ReleaseKey> bad_id(ReleaseKey{" " + EncodeBase64(key_.public_raw) + "\n", "Bad Id"});
  EXPECT_TRUE(Contains(ManifestPublicKey().error(), "key id is malformed"));
}

TEST_F(ReleaseTest, SignatureMadeByTheOpensslCommandVerifies) {
  // The openssl command is a test dependency: without it this fails.
  fs::path pem = dir_ / "key.pem", msg = dir_ / "msg", sig = dir_ / "sig", pub = dir_ / "pub.der";
  std::string manifest = Canonical(release_.manifest);
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // openssl reads it. The label and the manifest follow each other with nothing between them, as
  // the verifier joins them.
  std::ofstream(msg, std::ios::binary) << rel::kManifestLabel << manifest;
  // The steps are joined with && so that the first failure gives a nonzero status. -rawin hands
  // over the message itself, which plain ed25519 needs, instead of a digest made beforehand.
  std::string cmd = "openssl genpkey -algorithm ed25519 -out '" + pem.string() +
                    "' && openssl pkey -in '" + pem.string() + "' -pubout -outform DER -out '" +
                    pub.string() + "' && openssl pkeyutl -sign -rawin -inkey '" + pem.string() +
                    "' -in '" + msg.string() + "' -out '" + sig.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string der = ReadFileText(pub);
  ASSERT_GE(der.size(), 32U);
  // The DER form of an ed25519 public key is a short fixed header followed by the raw key, so the
  // last 32 bytes are the key.
  std::string raw = der.substr(der.size() - 32);
  EXPECT_TRUE(VerifyEd25519(raw, ReadFileText(msg), ReadFileText(sig)));
  // Covers the fixture's key for the rest of the test, because this signature was made with the
  // key openssl generated.
  Scoped<ReleaseKey> openssl_key(ReleaseKey{EncodeBase64(raw), kKeyId});
  EXPECT_TRUE(VerifyReleaseSignature(rel::kManifestLabel, manifest, ReadFileText(sig)));
  EXPECT_FALSE(VerifyReleaseSignature(rel::kArtifactLabel, manifest, ReadFileText(sig)));
}

TEST_F(ReleaseTest, InstalledClientSet) {
  fs::path folder = dir_ / "Morvi";
  fs::create_directories(folder);
  ASSERT_TRUE(signing::WriteRelease(key_, input_, folder.string()));
  ClientSetPaths paths = ClientFilePath(folder.string());
  EXPECT_EQ(paths.archive, (folder / kClientJarName).string());
  auto installed = EnsureClientUpToDate(folder.string());
  ASSERT_TRUE(installed) << installed.error().Text();
  EXPECT_EQ(installed->manifest.manifest.version, "1.2.3");
  EXPECT_EQ(installed->archive_signature, ReadFileText(paths.archive_signature));

  // A link to the right archive passes.
  fs::rename(paths.archive, dir_ / "real.jar");
  fs::create_symlink(dir_ / "real.jar", paths.archive);
  ASSERT_TRUE(EnsureClientUpToDate(folder.string()));
  // Removes the link only, not the file it points to; the rename then brings the real archive back
  // to its place in the set.
  fs::remove(paths.archive);
  fs::rename(dir_ / "real.jar", paths.archive);

  const std::string good_archive = ReadFileText(paths.archive);
  const std::string good_sig = ReadFileText(paths.archive_signature);
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* error;
  };
  // Each change damages one file of a good set. The expected texts follow the order of the checks:
  // the size is compared before the digest, so a shorter archive is reported by its size.
  const Case cases[] = {
      {"archive changed, same size",
       [&] {
         std::string a = good_archive;
         // Changing a bit in the middle keeps the size, so the archive passes the size check and
         // is caught by its digest.
         a[a.size() / 2] ^= 1;
         std::ofstream(paths.archive, std::ios::binary) << a;
       },
       "SHA-256 does not match"},
      {"archive a byte short",
       [&] { std::ofstream(paths.archive, std::ios::binary) << good_archive.substr(1); },
       "bytes, not"},
      {"archive is a folder",
       [&] {
         fs::remove(paths.archive);
         fs::create_directory(paths.archive);
       },
       "not a regular file"},
      {"archive signature of 63 bytes",
       [&] { std::ofstream(paths.archive_signature, std::ios::binary) << good_sig.substr(0, 63); },
       "63 bytes, not 64"},
      {"archive signature of 65 bytes",
       [&] { std::ofstream(paths.archive_signature, std::ios::binary) << good_sig << "x"; },
       "65 bytes, not 64"},
      {"another archive signature",
       [&] {
         std::string s = good_sig;
         // Still 64 bytes, so the length is accepted and the digest of the signature file recorded
         // in the manifest refuses it.
         s[5] ^= 1;
         std::ofstream(paths.archive_signature, std::ios::binary) << s;
       },
       "not the one the manifest names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    auto got = EnsureClientUpToDate(folder.string());
    ASSERT_FALSE(got);
    EXPECT_TRUE(Contains(got.error(), c.error)) << got.error().Text();
    // remove_all and not a plain overwrite, because one case leaves a folder at this path and a
    // stream cannot open a folder for writing.
    fs::remove_all(paths.archive);
    std::ofstream(paths.archive, std::ios::binary) << good_archive;
    std::ofstream(paths.archive_signature, std::ios::binary) << good_sig;
  }
  // Shows that the loop restored the set, so the failure below comes from the missing manifest and
  // not from damage left behind.
  ASSERT_TRUE(EnsureClientUpToDate(folder.string()));

  // A missing manifest is still a missing file beneath the wrapping.
  fs::remove(paths.manifest);
  auto missing = EnsureClientUpToDate(folder.string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Has(ErrorCode::kNotFound)) << missing.error().Text();
  fs::remove(paths.archive_signature);
  // A null manifest must give an error and not be dereferenced. The signature is passed in from
  // memory, so the file removed above plays no part in this call.
  EXPECT_FALSE(VerifyInstalledArchive(paths.archive, nullptr, good_sig));
}

TEST_F(ReleaseTest, SigningToolWritesAnInstallableRelease) {
  fs::path key = dir_ / "key.pem", out = dir_ / "set";
  fs::create_directories(out);
  std::string tool = MORVI_SIGN_RELEASE_PROGRAM;
  fs::path pub = dir_ / "pub.txt";
  // The first run creates the private key and prints the public key, which is redirected into
  // pub.txt; the second signs the archive with that key. The && keeps the second from running
  // without a key.
  std::string cmd = "'" + tool + "' --generate-key '" + key.string() + "' > '" + pub.string() +
                    "' && '" + tool + "' --key '" + key.string() + "' --key-id " + kKeyId +
                    " --archive '" + jar_.string() + "' --version 1.2.3 --out '" + out.string() +
                    "' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // The tool must leave the private key readable and writable by its owner alone.
  EXPECT_EQ(morvi::testing::FileMode(key), 0600);
  std::string public_key(TrimSpace(ReadFileText(pub)));
  // 44 base64 characters are 32 bytes with padding; the newline after the printed key has been
  // trimmed before this.
  ASSERT_EQ(public_key.size(), 44U);
  // The set is signed with the key the tool made, not with the fixture's, so that key has to be
  // trusted before the set can verify.
  Scoped<ReleaseKey> tool_key(ReleaseKey{public_key, kKeyId});
  auto installed = EnsureClientUpToDate(out.string());
  EXPECT_TRUE(installed) << installed.error().Text();
}

// In both cases the manifest is properly signed and accepted by itself; only the comparison with
// the actual archive can find the mismatch.
TEST_F(ReleaseTest, ArchiveMustDeclareTheReleasedVersion) {
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    const char* declared;
    const char* error;
  };
  const Case cases[] = {
      {"another version declared", nullptr, "9.9.9", "does not declare version 1.2.3"},
      // The computed digest is lower case and compared exactly.
      {"upper-case digest in the manifest",
       [](json& m) {
         std::string s = m["artifact"]["sha256"];
         // The cast to unsigned char is needed because std::toupper is undefined for negative
         // values, which a plain char can hold.
         for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         // The three members have to change together: the protected digest must equal the
         // archive's, and the release id ends in its first 16 characters. Changing one alone would
         // fail in VerifyClientManifest before the archive is looked at.
         m["artifact"]["sha256"] = s;
         m["protection"]["protected_sha256"] = s;
         m["release_id"] = "morvi-client-1.2.3-" + s.substr(0, 16);
       },
       "1.2.3", "SHA-256 does not match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteJar(jar_, c.declared);
    // `input_` still says 1.2.3, so for the first case the manifest and the archive disagree while
    // size, digest and signature all fit.
    auto release = signing::MakeRelease(key_, input_);
    ASSERT_TRUE(release);
    if (c.edit) c.edit(release->manifest);
    std::string bytes = Canonical(release->manifest);
    auto verified = VerifyClientManifest(bytes, SignedBy(bytes));
    ASSERT_TRUE(verified) << verified.error().Text();
    auto st = VerifyInstalledArchive(jar_.string(), &*verified, release->archive_signature);
    ASSERT_FALSE(st);
    EXPECT_TRUE(Contains(st.error(), c.error)) << st.error().Text();
  }
}

// The fake backend answers for the release host, reached through a mapping
// of its name and port 443 to the fake backend.
class ReleaseFetchTest : public ReleaseTest {
 protected:
  ReleaseFetchTest() : backend_(FakeBackend::Scheme::kHttps) {}
  // The base SetUp must run first, because it makes the folder, the key and the release used here.
  void SetUp() override {
    ReleaseTest::SetUp();
    // Only the connection is redirected. The URL keeps the release host's name, so it passes the
    // address check while the bytes come from the local port.
    release_host_.emplace(http::HostMapping{
        {std::string(rel::kHost) + ":443:127.0.0.1:" + std::to_string(backend_.port())}});
    published_ = dir_ / "published";
    fs::create_directories(published_);
    ASSERT_TRUE(signing::WriteRelease(key_, input_, published_.string()));
    for (auto name : {rel::kArchiveName, rel::kArchiveSignatureName, rel::kManifestName,
                      rel::kManifestSignatureName})
      backend_.On("GET", Path(name), testing::FileReply((published_ / std::string(name)).string()));
    offer_.version = "1.2.3";
    offer_.url = Url(rel::kArchiveName);
    offer_.sha256 = AsciiLower(release_.manifest["artifact"]["sha256"].get<std::string>());
    // The offer carries the digest in upper case while the manifest has it in lower case, and the
    // download still succeeds: these two are compared without regard to case, unlike the digest
    // computed from the archive.
    for (char& ch : offer_.sha256)
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    offer_.size = release_.manifest["artifact"]["size"].get<int64_t>();
    offer_.manifest_url = Url(rel::kManifestName);
    offer_.manifest_signature_url = Url(rel::kManifestSignatureName);
  }

  static std::string Path(std::string_view name) {
    return std::string(rel::kPathPrefix) + "1.2.3" + std::string(rel::kPathSeparator) +
           std::string(name);
  }
  static std::string Url(std::string_view name) {
    return "https://" + std::string(rel::kHost) + Path(name);
  }

  FakeBackend backend_;
  // The fake backend serves HTTPS with a certificate from its own authority, so that authority has
  // to be trusted for the requests to succeed.
  Scoped<http::TrustedAuthorities> trust_{http::TrustedAuthorities{FakeBackend::CaFile()}};
  // Optional because the mapping needs the backend's port. Declared after `backend_`, it is
  // destroyed before it, so the mapping never outlives the server it points to.
  std::optional<Scoped<http::HostMapping>> release_host_;
  fs::path published_;
  ClientRelease offer_;
};

TEST_F(ReleaseFetchTest, OfferedReleaseIsFetchedAndChecked) {
  auto got = DownloadClientUpdate(offer_);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->manifest_bytes, ReadFileText(published_ / std::string(rel::kManifestName)));
  auto req = backend_.RequestsTo(Path(rel::kManifestName));
  ASSERT_EQ(req.size(), 1U);
  EXPECT_EQ(req[0].Header("Accept"), rel::kReleaseAccept);
  EXPECT_NE(req[0].Header("User-Agent").find("3.04"), std::string::npos);

  struct Case {
    const char* name;
    std::function<void(ClientRelease&)> offer;
    std::function<void()> server;
    const char* error;  // what the failure says, or
    int status = 0;     // the server's status it carries
  };
  // The two cases with another size or address fetch a genuine manifest, which is then refused
  // because it does not match the offer. The 65-byte signature is one byte over its limit, and the
  // 206 reply shows that a success status other than 200 is not enough.
  const Case cases[] = {
      {"incomplete", [](ClientRelease& o) { o.manifest_signature_url.clear(); }, nullptr,
       "incomplete"},
      {"not on the release host",
       [&](ClientRelease& o) { o.manifest_url = backend_.Url(Path(rel::kManifestName)); }, nullptr,
       "not on the release server"},
      {"another size", [](ClientRelease& o) { o.size += 1; }, nullptr,
       "does not describe the offered release"},
      {"another archive address", [](ClientRelease& o) { o.url += "x"; }, nullptr,
       "does not describe the offered release"},
      {"redirected manifest", nullptr,
       [&] { backend_.On("GET", Path(rel::kManifestName), testing::Redirect(Url("x"), 302)); }, "",
       302},
      {"manifest gone", nullptr,
       [&] { backend_.On("GET", Path(rel::kManifestName), testing::EmptyReply(404)); }, "", 404},
      {"partial manifest", nullptr,
       [&] { backend_.On("GET", Path(rel::kManifestName), testing::BytesOfSize(10, 206)); }, "",
       206},
      {"65-byte signature", nullptr,
       [&] { backend_.On("GET", Path(rel::kManifestSignatureName), testing::BytesOfSize(65)); },
       "exceeds 64 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRelease offer = offer_;
    if (c.offer) c.offer(offer);
    if (c.server) c.server();
    size_t before = backend_.RequestCount();
    auto bad = DownloadClientUpdate(offer);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(Contains(bad.error(), c.error)) << bad.error().Text();
    if (c.status) {
      EXPECT_TRUE(bad.error().Has(ErrorCode::kHttp)) << bad.error().Text();
      EXPECT_EQ(bad.error().http_status(), c.status) << bad.error().Text();
    }
    // These conditions leave the offers that can be judged by themselves: incomplete, or not on
    // the release host. The other two need the manifest before they can be refused. The names are
    // turned into strings because comparing the pointers would not compare the text.
    if (!c.server && std::string(c.name) != "another size" &&
        std::string(c.name) != "another archive address") {
      EXPECT_EQ(backend_.RequestCount(), before);  // refused before any request
    }
    // Puts back the good replies for the two files a case may have replaced; otherwise the next
    // case could fail for the previous one's reason.
    for (auto name : {rel::kManifestName, rel::kManifestSignatureName})
      backend_.On("GET", Path(name), testing::FileReply((published_ / std::string(name)).string()));
  }
  EXPECT_FALSE(DownloadClientUpdate(std::nullopt));
}

TEST_F(ReleaseFetchTest, ReleaseFetchRefusesEveryRedirectAndNonOk) {
  for (int status : {204, 206, 304, 301, 302, 303, 307, 308, 500}) {
    SCOPED_TRACE(status);
    // 304 lies in the 3xx range but is no redirect, so it gets an empty reply like the rest. The
    // real redirects point to a published file on the release host, showing that even a good
    // target is not followed.
    testing::Reply r = status >= 300 && status < 400 && status != 304
                           ? testing::Redirect(Url(rel::kManifestName), status)
                           : testing::EmptyReply(status);
    backend_.On("GET", "/probe", r);
    auto got = HttpGetWithHeaders(backend_.Url("/probe"), 1024);
    EXPECT_FALSE(got);
  }
  // The signature is exactly 64 bytes, so the limit includes its own value.
  auto body = HttpGetWithHeaders(Url(rel::kManifestSignatureName), 64);
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(body->size(), 64U);
}

}  // namespace
}  // namespace morvi::game
