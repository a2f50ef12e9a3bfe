// A launcher process that updates the client and, when told to, dies by
// SIGKILL at its k-th file operation (k = 0: never). Tests start it to see
// what an interruption leaves on disk and to race two processes.
//
//   client_install_child K DATA_DIR CA_FILE CONNECT_TO KEY_BASE64 KEY_ID
//                        VERSION URL SHA256 SIZE MANIFEST_URL MANIFEST_SIG_URL
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/core/paths.h"
#include "backend/transport.h"
#include "game/client_install.h"
#include "game/file_ops.h"

int main(int argc, char** argv) {
  using namespace morvi;
  if (argc != 13) {
    std::fprintf(stderr,
                 "usage: client_install_child K DATA CA CONNECT KEY KEYID VERSION URL SHA SIZE "
                 "MURL MSURL\n");
    return 2;
  }
  long kill_at = std::atol(argv[1]);
  static std::atomic<long> seen{0};
  game::FileOpFaults faults;
  if (kill_at > 0) {
    faults.hook = [kill_at](game::FileOp, const std::string&) -> std::optional<int> {
      if (++seen == kill_at) ::raise(SIGKILL);
      return std::nullopt;
    };
  }
  Scoped<game::FileOpFaults> killed(std::move(faults));
  Scoped<http::TrustedAuthorities> trust(http::TrustedAuthorities{argv[3]});
  Scoped<http::HostMapping> release_host(http::HostMapping{{argv[4]}});
  Scoped<game::ReleaseKey> release_key(game::ReleaseKey{argv[5], argv[6]});
  game::ClientRelease offer;
  offer.version = argv[7];
  offer.url = argv[8];
  offer.sha256 = argv[9];
  offer.size = std::atoll(argv[10]);
  offer.manifest_url = argv[11];
  offer.manifest_signature_url = argv[12];
  std::string data = argv[2];
  auto done = game::EnsureClientJar(data, JoinPath(data, kClientJarName), offer, nullptr);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().Text().c_str());
    return 1;
  }
  return 0;
}
