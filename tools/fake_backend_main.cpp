// A stand-alone fake of the game's web backend on 127.0.0.1, for running the
// launcher against it by hand or from end-to-end tests. It prints its port
// on the first line of standard output and serves until SIGINT or SIGTERM.
//
//   fake_backend [--email ADDRESS] [--password TEXT] [--https]
//                [--require-human-check] [--routes FILE] [--port-file FILE]
//                [--releases DIR]
//
// Built in: the human check (verified at once), password sign-in with one
// account (with --require-human-check only when the sign-in carries the id
// of a human check it handed out), the current account for a token,
// sign-out, the signed-in hand-off to a site page, device registration,
// launcher status and news, the chunked client-log upload (the stored log
// is served at the link it answers with) and the support desk (diagnostic
// reports open tickets that keep their replies, screenshots and status).
// --routes names a JSON object whose keys are "METHOD /path" and whose
// values are {"status": N, "body": ...}; those replies take the place of the
// built-in ones. --releases serves game client releases as the release host
// does: DIR/<version>/<published name> (as sign_release writes them) at the
// release path; a launcher reaches it by mapping the release host to this
// port (test builds only).
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/endpoints.h"
#include "game/client_release.h"
#include "game/release_table.h"
#include "testing/fake_backend.h"
#include "testing/fake_log_uploads.h"
#include "testing/fake_support_desk.h"
#include "testing/fake_world.h"

namespace {

using morvi::testing::FakeBackend;
using morvi::testing::FakeSupportDesk;
using morvi::testing::JsonReply;
using morvi::testing::RecordedRequest;
using morvi::testing::Reply;
using nlohmann::json;
namespace ep = morvi::endpoints;

struct Options {
  std::string email = "player@morvi.test";
  std::string password = "morvi-test-password";
  bool https = false;
  bool require_human_check = false;
  std::string routes_file;
  std::string port_file;
  std::string releases_dir;
};

bool ParseArgs(int argc, char** argv, Options& o) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    if (a == "--email") {
      if (!value(o.email)) return false;
    } else if (a == "--password") {
      if (!value(o.password)) return false;
    } else if (a == "--routes") {
      if (!value(o.routes_file)) return false;
    } else if (a == "--port-file") {
      if (!value(o.port_file)) return false;
    } else if (a == "--releases") {
      if (!value(o.releases_dir)) return false;
    } else if (a == "--https") {
      o.https = true;
    } else if (a == "--require-human-check") {
      o.require_human_check = true;
    } else {
      return false;
    }
  }
  return true;
}

// The release host: only the four published files of a well-formed version,
// anything else is not there.
void AddReleases(FakeBackend& backend, const std::string& dir) {
  namespace rel = morvi::release;
  backend.On("GET", std::string(rel::kPathPrefix) + "*", [dir](const RecordedRequest& r) {
    std::string rest = r.path.substr(rel::kPathPrefix.size());
    size_t sep = rest.find(rel::kPathSeparator);
    std::string version = rest.substr(0, sep);
    std::string name =
        sep == std::string::npos ? "" : rest.substr(sep + rel::kPathSeparator.size());
    bool published = name == rel::kArchiveName || name == rel::kArchiveSignatureName ||
                     name == rel::kManifestName || name == rel::kManifestSignatureName;
    if (!morvi::game::IsReleaseVersion(version) || !published)
      return JsonReply({{"error", "not found"}}, 404);
    return morvi::testing::FileReply(dir + "/" + version + "/" + name);
  });
}

bool AddRoutes(FakeBackend& backend, const std::string& file) {
  std::ifstream in(file);
  json routes = json::parse(in, nullptr, false);
  if (!routes.is_object()) {
    std::cerr << "fake_backend: " << file << " is not a JSON object\n";
    return false;
  }
  for (const auto& [key, value] : routes.items()) {
    auto space = key.find(' ');
    if (space == std::string::npos || !value.is_object()) {
      std::cerr << "fake_backend: bad route \"" << key << "\"\n";
      return false;
    }
    backend.On(key.substr(0, space), key.substr(space + 1),
               JsonReply(value.value("body", json::object()), value.value("status", 200)));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) try {
  Options options;
  if (!ParseArgs(argc, argv, options)) {
    std::cerr << "usage: fake_backend [--email ADDRESS] [--password TEXT] [--https]"
                 " [--require-human-check] [--routes FILE] [--port-file FILE]"
                 " [--releases DIR]\n";
    return 2;
  }
  // Block the stop signals before any server thread starts, then wait for
  // one of them here.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  // The state that handlers use outlives the server.
  morvi::testing::FakeWorld world({.email = options.email,
                                   .password = options.password,
                                   .require_human_check = options.require_human_check});
  FakeSupportDesk desk([&world](const RecordedRequest& r) -> std::optional<std::string> {
    if (!world.Valid(r)) return std::nullopt;
    return world.Email();
  });
  FakeBackend backend(options.https ? FakeBackend::Scheme::kHttps : FakeBackend::Scheme::kHttp);
  world.Install(backend);
  desk.Install(backend);
  morvi::testing::FakeLogUploads log_uploads(
      backend.base(), [&world](const RecordedRequest& r) { return world.Valid(r); });
  log_uploads.Serve(backend);
  if (!options.releases_dir.empty()) AddReleases(backend, options.releases_dir);
  if (!options.routes_file.empty() && !AddRoutes(backend, options.routes_file)) return 2;

  std::cout << backend.port() << std::endl;
  std::cerr << "fake_backend: serving " << backend.base() << "\n";
  if (options.https)
    std::cerr << "fake_backend: certificate authority " << FakeBackend::CaFile() << "\n";
  if (!options.port_file.empty()) {
    std::ofstream(options.port_file) << backend.port() << "\n";
  }
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
} catch (const std::exception& e) {
  std::cerr << "fake_backend: " << e.what() << "\n";
  return 1;
}
