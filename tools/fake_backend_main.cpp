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
// launcher status and news. --routes names a JSON object whose keys are
// "METHOD /path" and whose values are {"status": N, "body": ...}; those
// replies take the place of the built-in ones. --releases serves game client
// releases as the release host does: DIR/<version>/<published name> (as
// sign_release writes them) at the release path; a launcher reaches it by
// mapping the release host to this port (test builds only).
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "backend/endpoints.h"
#include "game/client_release.h"
#include "game/release_table.h"
#include "testing/fake_backend.h"

namespace {

using morvi::testing::FakeBackend;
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

// The one account and the tokens handed out for it.
class Accounts {
 public:
  explicit Accounts(const Options& o)
      : email_(o.email), password_(o.password), require_check_(o.require_human_check) {}

  // A human check handed out by VerifyStart; it counts as solved at once.
  std::string NewCheck() {
    std::lock_guard lock(mu_);
    std::string id = "check-" + std::to_string(++checks_);
    check_ids_.insert(id);
    return id;
  }

  json User() const {
    return {{"id", 1},
            {"name", "Test Player"},
            {"email", email_},
            {"game_username", "tester"},
            {"roles", json::array({"player"})},
            {"effective_role", "player"},
            {"permissions", json::array()},
            {"authority_version", "1"},
            {"active", true}};
  }

  Reply Login(const RecordedRequest& r) {
    json body = r.Json();
    if (!body.is_object() || body.value("email", "") != email_ ||
        body.value("password", "") != password_)
      return JsonReply({{"error", "invalid_credentials"}}, 401);
    std::lock_guard lock(mu_);
    if (require_check_ && !check_ids_.contains(body.value("verify_session", "")))
      return JsonReply({{"error", "verification_required"}}, 400);
    // Long enough for the keyring, which refuses tokens under 32 bytes.
    std::string token =
        "fake-token-" + std::to_string(++issued_) + "-0123456789abcdef0123456789abcdef";
    tokens_.insert(token);
    return JsonReply({{"token", token}, {"user", User()}});
  }

  // The token of the request's bearer header, when it is one we handed out.
  bool Valid(const RecordedRequest& r, std::string* token = nullptr) {
    std::string auth = r.Header("Authorization");
    if (!auth.starts_with("Bearer ")) return false;
    std::string t = auth.substr(7);
    std::lock_guard lock(mu_);
    if (!tokens_.contains(t)) return false;
    if (token) *token = t;
    return true;
  }

  Reply Me(const RecordedRequest& r) {
    if (!Valid(r)) return JsonReply({{"error", "unauthorized"}}, 401);
    return JsonReply({{"user", User()}});
  }

  Reply Handoff(const RecordedRequest& r, const std::string& base) {
    if (!Valid(r)) return JsonReply({{"error", "unauthorized"}}, 401);
    json body = r.Json();
    std::string target = body.is_object() ? body.value("target", "") : "";
    return JsonReply({{"url", base + "/handoff?to=" + target}, {"expires_in", 60}});
  }

  Reply Logout(const RecordedRequest& r, bool all) {
    std::string token;
    if (!Valid(r, &token)) return JsonReply({{"error", "unauthorized"}}, 401);
    std::lock_guard lock(mu_);
    if (all) {
      tokens_.clear();
    } else {
      tokens_.erase(token);
    }
    return morvi::testing::EmptyReply(204);
  }

 private:
  std::string email_;
  std::string password_;
  bool require_check_ = false;
  std::mutex mu_;
  int checks_ = 0;
  std::set<std::string> check_ids_;
  std::set<std::string> tokens_;
  int issued_ = 0;
};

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

void AddBuiltIns(FakeBackend& backend, Accounts& accounts) {
  std::string base = backend.base();
  backend.On(ep::kHumanCheckStart, [&accounts, base](const RecordedRequest&) {
    std::string id = accounts.NewCheck();
    return JsonReply({{"session", id}, {"verify_url", base + "/verify/" + id}, {"ttl", 300}});
  });
  backend.On(ep::kHumanCheckPoll, JsonReply({{"status", "verified"}}), "*");
  backend.On(ep::kLogin, [&accounts](const RecordedRequest& r) { return accounts.Login(r); });
  backend.On(ep::kCurrentUser, [&accounts](const RecordedRequest& r) { return accounts.Me(r); });
  backend.On(ep::kLogout,
             [&accounts](const RecordedRequest& r) { return accounts.Logout(r, false); });
  backend.On(ep::kLogoutAll,
             [&accounts](const RecordedRequest& r) { return accounts.Logout(r, true); });
  backend.On(ep::kHandoff,
             [&accounts, base](const RecordedRequest& r) { return accounts.Handoff(r, base); });
  backend.On(ep::kDeviceRegister, [](const RecordedRequest& r) {
    json body = r.Json();
    std::string install = body.is_object() ? body.value("install_id", "") : "";
    return JsonReply({{"device_hash", "fake-device-" + (install.empty() ? "0" : install)}});
  });
  backend.On(ep::kLauncherStatus, JsonReply({{"version", "3.04"},
                                             {"maintenance", false},
                                             {"maintenance_message", ""},
                                             {"motd", "Welcome to the test world."},
                                             {"client", {{"version", "1.0.0"}, {"size", 0}}}}));
  backend.On(ep::kLauncherNews,
             JsonReply({{"updates", json::array({{{"id", 1},
                                                  {"title", "Test server open"},
                                                  {"slug", "test-server-open"},
                                                  {"excerpt", "A fake backend for local runs."},
                                                  {"published_at", "2026-01-01T00:00:00Z"},
                                                  {"url", base + "/news/test-server-open"},
                                                  {"tags", json::array({"news"})}}})}}));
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

  FakeBackend backend(options.https ? FakeBackend::Scheme::kHttps : FakeBackend::Scheme::kHttp);
  Accounts accounts(options);
  AddBuiltIns(backend, accounts);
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
