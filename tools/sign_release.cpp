// Writes a signed game client release: the archive, its signature, the
// canonical manifest and the manifest's signature, under their published
// names. For tests and for trying releases by hand; never shipped.
//
//   sign_release --generate-key KEY.pem
//       makes a new ed25519 key and prints its public half in base64
//   sign_release --key KEY.pem --key-id ID --archive Morvi.jar --version V
//                --out DIR [--revision HEX40] [--released-at T]
//                [--minimum-launcher V]
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/core/base64.h"
#include "app/core/file_util.h"
#include "tools/release_signing.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: sign_release --generate-key KEY.pem\n"
               "       sign_release --key KEY.pem --key-id ID --archive JAR --version V --out DIR\n"
               "                    [--revision HEX40] [--released-at T] [--minimum-launcher V]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace morvi::signing;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string key_file, generate, out_dir;
  ReleaseInput in;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return Usage();
    const std::string& flag = args[i];
    const std::string& value = args[++i];
    if (flag == "--generate-key")
      generate = value;
    else if (flag == "--key")
      key_file = value;
    else if (flag == "--key-id")
      in.key_id = value;
    else if (flag == "--archive")
      in.archive_path = value;
    else if (flag == "--version")
      in.version = value;
    else if (flag == "--out")
      out_dir = value;
    else if (flag == "--revision")
      in.source_revision = value;
    else if (flag == "--released-at")
      in.released_at = value;
    else if (flag == "--minimum-launcher")
      in.minimum_launcher_version = value;
    else
      return Usage();
  }
  if (!generate.empty()) {
    auto key = GenerateKeyPair();
    auto pem = key ? PrivateKeyPem(*key) : std::unexpected(key.error());
    if (!pem) {
      std::fprintf(stderr, "sign_release: %s\n", pem.error().Text().c_str());
      return 1;
    }
    ::umask(077);
    if (auto st = morvi::WriteWholeFile(generate, *pem, 0600); !st) {
      std::fprintf(stderr, "sign_release: %s\n", st.error().Text().c_str());
      return 1;
    }
    std::printf("%s\n", morvi::EncodeBase64(key->public_raw).c_str());
    return 0;
  }
  if (key_file.empty() || in.key_id.empty() || in.archive_path.empty() || in.version.empty() ||
      out_dir.empty())
    return Usage();
  auto key = ReadPrivateKeyPem(key_file);
  if (!key) {
    std::fprintf(stderr, "sign_release: %s\n", key.error().Text().c_str());
    return 1;
  }
  if (auto st = WriteRelease(*key, in, out_dir); !st) {
    std::fprintf(stderr, "sign_release: %s\n", st.error().Text().c_str());
    return 1;
  }
  std::printf("%s\n", morvi::EncodeBase64(key->public_raw).c_str());
  return 0;
}
