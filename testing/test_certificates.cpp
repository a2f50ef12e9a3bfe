/*
 * Builds a small certificate authority and a server certificate signed by it, and writes both,
 * with the server's private key, as PEM files in a new folder. TestPki is the way in: its first
 * call runs MakePki, which has MakeCert create the authority before the server certificate that
 * depends on it. Any failure noticed on the way is thrown by PkiFailure.
 */
#include "testing/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "game/release_table.h"

namespace morvi::testing {

namespace {

[[noreturn]] void PkiFailure(const char* what) {
  throw std::runtime_error(std::string("test certificates: ") + what);
}

void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) PkiFailure("extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// With a null issuer the result is a self-signed authority; otherwise it is a server certificate
// signed with issuer_key. The caller frees it.
X509* MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  if (!issuer) {
    AddExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Hashes the public key set above. The server certificate's authority key identifier is copied
    // from this extension, so the authority must carry it first.
    AddExt(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    AddExt(cert, signer, NID_basic_constraints, "CA:FALSE");
    AddExt(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExt(cert, signer, NID_ext_key_usage, "serverAuth");
    // TLS clients match the host against these names, so one certificate serves loopback
    // connections and those made under the release host's name.
    std::string names = "IP:127.0.0.1,DNS:localhost,DNS:" + std::string(release::kHost);
    AddExt(cert, signer, NID_subject_alt_name, names.c_str());
    AddExt(cert, signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field and extension set before it.
  if (!X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256())) PkiFailure("sign");
  return cert;
}

// Writes cert when it is given, and otherwise key, unencrypted.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) PkiFailure("write");
  bool ok = cert ? PEM_write_X509(f, cert) == 1
                 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // Buffered data may only reach the disk here, so a failed close counts as a failed write.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) PkiFailure("write");
}

TestCertificates MakePki() {
  namespace fs = std::filesystem;
  const char* run = std::getenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe)
  fs::path parent = run && *run ? fs::path(run) : fs::temp_directory_path();
  std::string dir = (parent / "morvi-test-pki-XXXXXX").string();
  if (!mkdtemp(dir.data())) PkiFailure("folder");

  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!ca_key || !key) PkiFailure("key");
  X509* ca = MakeCert(ca_key, "Morvi Test Authority", nullptr, nullptr, 1);
  X509* cert = MakeCert(key, "127.0.0.1", ca, ca_key, 2);
  TestCertificates pki{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
  WritePem(pki.ca_file, ca, nullptr);
  WritePem(pki.cert_file, cert, nullptr);
  WritePem(pki.key_file, nullptr, key);
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
  return pki;
}

}  // namespace

const TestCertificates& TestPki() {
  static const TestCertificates pki = MakePki();
  return pki;
}

}  // namespace morvi::testing
