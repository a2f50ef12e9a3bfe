// A stand-alone fake of the game's web backend on 127.0.0.1, for running the
// launcher against it by hand or from end-to-end tests. It prints its port
// on the first line of standard output and serves until SIGINT or SIGTERM.
//
//   fake_backend [--email ADDRESS] [--password TEXT] [--https]
//                [--require-human-check] [--verify-after-ms N] [--check-ttl-ms N]
//                [--routes FILE] [--port-file FILE] [--request-log FILE]
//                [--releases DIR]
//
// It answers as the real service would and refuses what it would refuse:
//  - Every request must come from the launcher: a client identification
//    naming the product and the launcher flag header "1" (403 otherwise),
//    and an Accept header that takes JSON (406). A request with a body must
//    say it is JSON (415) and be JSON (400).
//  - A known path asked with another method gets 405; an unknown path 404.
//  - A human check (POST verify/start) is "pending" until --verify-after-ms
//    (default 2000) have passed since it was handed out, then "verified",
//    and "expired" once --check-ttl-ms (default 300000) have passed. A poll
//    for an id it never handed out gets 404.
//  - Password sign-in with one account. With --require-human-check it needs
//    the id of a check that is verified now; a successful sign-in uses the
//    check up.
//  - The current account for a token, sign-out (one token or all), the
//    signed-in hand-off to a site page, device registration, launcher status
//    and news.
//  - The chunked client-log upload (the stored log is served at the link it
//    answers with) and the support desk (diagnostic reports open tickets
//    that keep their replies, screenshots and status), with their own
//    checks (testing/fake_log_uploads.h, testing/fake_support_desk.h).
// --releases serves game client releases as the release host does:
// DIR/<version>/<published name> (as sign_release writes them) at the
// release path, to any client, as a file server would; a launcher reaches it
// by mapping the release host to this port (test builds only).
// --routes names a JSON object whose keys are "METHOD /path" and whose
// values are {"status": N, "body": ...}; those replies take the place of the
// built-in ones (the request checks above still come first).
// --request-log appends one JSON line per request: method, path, the status
// answered, the request's headers of note, its JSON body (the password
// replaced by "***") and the reply's JSON body (tokens replaced by "***").
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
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

namespace {

using morvi::testing::FakeBackend;
using morvi::testing::FakeSupportDesk;
using morvi::testing::JsonReply;
using morvi::testing::RecordedRequest;
using morvi::testing::Reply;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace ep = morvi::endpoints;

struct Options {
  std::string email = "player@morvi.test";
  std::string password = "morvi-test-password";
  bool https = false;
  bool require_human_check = false;
  long verify_after_ms = 2000;
  long check_ttl_ms = 300000;
  std::string routes_file;
  std::string port_file;
  std::string request_log;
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
    auto number = [&](long& out) {
      std::string text;
      if (!value(text)) return false;
      try {
        size_t used = 0;
        out = std::stol(text, &used);
        return used == text.size() && out >= 0;
      } catch (const std::exception&) {
        return false;
      }
    };
    bool ok = true;
    if (a == "--email") {
      ok = value(o.email);
    } else if (a == "--password") {
      ok = value(o.password);
    } else if (a == "--routes") {
      ok = value(o.routes_file);
    } else if (a == "--port-file") {
      ok = value(o.port_file);
    } else if (a == "--request-log") {
      ok = value(o.request_log);
    } else if (a == "--releases") {
      ok = value(o.releases_dir);
    } else if (a == "--verify-after-ms") {
      ok = number(o.verify_after_ms);
    } else if (a == "--check-ttl-ms") {
      ok = number(o.check_ttl_ms);
    } else if (a == "--https") {
      o.https = true;
    } else if (a == "--require-human-check") {
      o.require_human_check = true;
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The media type of a header value, without parameters, lower-cased.
std::string MediaType(const std::string& value) {
  std::string type = Lower(value.substr(0, value.find(';')));
  type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
  return type;
}

bool AcceptsJson(const std::string& accept) {
  if (accept.empty()) return true;  // no Accept header takes anything
  size_t start = 0;
  while (start <= accept.size()) {
    size_t comma = accept.find(',', start);
    std::string type = MediaType(accept.substr(start, comma - start));
    if (type == "application/json" || type == "application/*" || type == "*/*") return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

// What the real service refuses from anything but the launcher.
std::optional<Reply> RefuseClient(const RecordedRequest& r) {
  if (Lower(r.Header("User-Agent")).find("morvi") == std::string::npos ||
      r.Header("X-Morvi-Launcher") != "1")
    return JsonReply({{"error", "launcher_only"}}, 403);
  if (!AcceptsJson(r.Header("Accept"))) return JsonReply({{"error", "not_acceptable"}}, 406);
  return std::nullopt;
}

// What an endpoint refuses before it reads the body: every body is JSON.
std::optional<Reply> RefuseBody(const RecordedRequest& r) {
  bool has_body = !r.body.empty() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
  if (!has_body) return std::nullopt;
  if (MediaType(r.Header("Content-Type")) != "application/json")
    return JsonReply({{"error", "unsupported_media_type"}}, 415);
  if (r.Json().is_discarded()) return JsonReply({{"error", "invalid_json"}}, 400);
  return std::nullopt;
}

// One JSON line per request, for the tests that drive the launcher.
class RequestLog {
 public:
  explicit RequestLog(const std::string& path) {
    if (!path.empty()) out_.open(path, std::ios::app);
  }
  bool ok() const { return !out_.is_open() || out_.good(); }
  bool enabled() const { return out_.is_open(); }

  void Write(const RecordedRequest& r, const Reply& reply) {
    if (!out_.is_open()) return;
    json line = {{"method", r.method}, {"path", r.path}, {"status", reply.status}};
    json headers = json::object();
    for (const char* name :
         {"Content-Type", "Accept", "User-Agent", "X-Morvi-Launcher", "X-Morvi-Device"})
      if (r.HasHeader(name)) headers[name] = r.Header(name);
    if (r.HasHeader("Authorization")) headers["Authorization"] = "***";
    line["headers"] = headers;
    json body = r.Json();
    if (body.is_object() && body.contains("password")) body["password"] = "***";
    if (!body.is_discarded()) line["body"] = body;
    json answer = json::parse(reply.body, nullptr, false);
    if (answer.is_object() && answer.contains("token")) answer["token"] = "***";
    if (!answer.is_discarded()) line["reply"] = answer;
    std::lock_guard lock(mu_);
    out_ << line.dump() << "\n" << std::flush;
  }

 private:
  std::mutex mu_;
  std::ofstream out_;
};

// The human checks handed out, each on the program's own clock.
class HumanChecks {
 public:
  HumanChecks(long verify_after_ms, long ttl_ms) : verify_after_(verify_after_ms), ttl_(ttl_ms) {}

  std::string Start() {
    std::lock_guard lock(mu_);
    std::string id = "check-" + std::to_string(++issued_);
    started_[id] = Clock::now();
    return id;
  }
  long TtlSeconds() const { return static_cast<long>((ttl_.count() + 999) / 1000); }

  // "pending", "verified" or "expired"; empty for an id never handed out
  // (or already used by a sign-in).
  std::string State(const std::string& id) {
    std::lock_guard lock(mu_);
    return StateLocked(id);
  }

  // Uses up a verified check; false when `id` is not verified now.
  bool Consume(const std::string& id) {
    std::lock_guard lock(mu_);
    if (StateLocked(id) != "verified") return false;
    started_.erase(id);
    return true;
  }

 private:
  std::string StateLocked(const std::string& id) const {
    auto it = started_.find(id);
    if (it == started_.end()) return "";
    auto age = Clock::now() - it->second;
    if (age >= ttl_) return "expired";
    if (age >= verify_after_) return "verified";
    return "pending";
  }

  std::chrono::milliseconds verify_after_;
  std::chrono::milliseconds ttl_;
  std::mutex mu_;
  int issued_ = 0;
  std::map<std::string, Clock::time_point> started_;
};

// The one account and the tokens handed out for it.
class Accounts {
 public:
  Accounts(const Options& o, HumanChecks& checks)
      : email_(o.email),
        password_(o.password),
        require_check_(o.require_human_check),
        checks_(checks) {}

  const std::string& Email() const { return email_; }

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
    if (!body.is_object() || !body["email"].is_string() || !body["password"].is_string())
      return JsonReply({{"error", "invalid_request"}}, 422);
    if (body["email"] != email_ || body["password"] != password_)
      return JsonReply({{"error", "invalid_credentials"}}, 401);
    if (require_check_) {
      std::string check = body.value("verify_session", "");
      if (check.empty()) return JsonReply({{"error", "verification_required"}}, 400);
      if (!checks_.Consume(check)) return JsonReply({{"error", "verification_failed"}}, 400);
    }
    // Long enough for the keyring, which refuses tokens under 32 bytes.
    std::lock_guard lock(mu_);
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
  HumanChecks& checks_;
  std::mutex mu_;
  std::set<std::string> tokens_;
  int issued_ = 0;
};

constexpr const char* kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};

// The launcher's endpoints go through the request checks; a path served
// under one method answers 405 to the others.
class Router {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;
  explicit Router(FakeBackend& backend) : backend_(backend) {
    for (const char* m : kMethods)
      Route(m, "*", false, [](const RecordedRequest&) {
        return JsonReply({{"error", "not_found"}}, 404);
      });
  }

  // A route of another service (the release host): no launcher checks.
  void AddOpen(const std::string& method, const std::string& path, Handler handler) {
    backend_.On(method, path, std::move(handler));
  }

  void Add(const std::string& method, const std::string& path, Handler handler) {
    for (const char* m : kMethods) {
      if (method == m || served_.contains({m, path})) continue;
      Route(m, path, false, [](const RecordedRequest&) {
        return JsonReply({{"error", "method_not_allowed"}}, 405);
      });
    }
    served_.insert({method, path});
    Route(method, path, true, std::move(handler));
  }

 private:
  void Route(const std::string& method, const std::string& path, bool reads_body, Handler handler) {
    backend_.On(method, path, [reads_body, handler = std::move(handler)](const RecordedRequest& r) {
      std::optional<Reply> refused = RefuseClient(r);
      if (!refused && reads_body) refused = RefuseBody(r);
      return refused ? *refused : handler(r);
    });
  }

  FakeBackend& backend_;
  std::set<std::pair<std::string, std::string>> served_;
};

void AddBuiltIns(Router& router, const std::string& base, Accounts& accounts, HumanChecks& checks) {
  router.Add("POST", ep::kHumanCheckStart.path, [&checks, base](const RecordedRequest&) {
    std::string id = checks.Start();
    return JsonReply(
        {{"session", id}, {"verify_url", base + "/verify/" + id}, {"ttl", checks.TtlSeconds()}});
  });
  router.Add("GET", std::string(ep::kHumanCheckPoll.path) + "*",
             [&checks](const RecordedRequest& r) {
               std::string id = r.path.substr(std::string(ep::kHumanCheckPoll.path).size());
               std::string state = id.empty() ? "" : checks.State(id);
               if (state.empty()) return JsonReply({{"error", "unknown_session"}}, 404);
               return JsonReply({{"status", state}});
             });
  router.Add("POST", ep::kLogin.path,
             [&accounts](const RecordedRequest& r) { return accounts.Login(r); });
  router.Add("GET", ep::kCurrentUser.path,
             [&accounts](const RecordedRequest& r) { return accounts.Me(r); });
  router.Add("POST", ep::kLogout.path,
             [&accounts](const RecordedRequest& r) { return accounts.Logout(r, false); });
  router.Add("POST", ep::kLogoutAll.path,
             [&accounts](const RecordedRequest& r) { return accounts.Logout(r, true); });
  router.Add("POST", ep::kHandoff.path,
             [&accounts, base](const RecordedRequest& r) { return accounts.Handoff(r, base); });
  router.Add("POST", ep::kDeviceRegister.path, [](const RecordedRequest& r) {
    json body = r.Json();
    std::string install = body.is_object() ? body.value("install_id", "") : "";
    return JsonReply({{"device_hash", "fake-device-" + (install.empty() ? "0" : install)}});
  });
  Reply status = JsonReply({{"version", "3.04"},
                            {"maintenance", false},
                            {"maintenance_message", ""},
                            {"motd", "Welcome to the test world."},
                            {"client", {{"version", "1.0.0"}, {"size", 0}}}});
  router.Add("GET", ep::kLauncherStatus.path, [status](const RecordedRequest&) { return status; });
  Reply news = JsonReply({{"updates", json::array({{{"id", 1},
                                                    {"title", "Test server open"},
                                                    {"slug", "test-server-open"},
                                                    {"excerpt", "A fake backend for local runs."},
                                                    {"published_at", "2026-01-01T00:00:00Z"},
                                                    {"url", base + "/news/test-server-open"},
                                                    {"tags", json::array({"news"})}}})}});
  router.Add("GET", ep::kLauncherNews.path, [news](const RecordedRequest&) { return news; });
}

// The release host: only the four published files of a well-formed version,
// anything else is not there.
void AddReleases(Router& router, const std::string& dir) {
  namespace rel = morvi::release;
  router.AddOpen("GET", std::string(rel::kPathPrefix) + "*", [dir](const RecordedRequest& r) {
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

bool AddRoutes(Router& router, const std::string& file) {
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
    Reply reply = JsonReply(value.value("body", json::object()), value.value("status", 200));
    router.Add(key.substr(0, space), key.substr(space + 1),
               [reply](const RecordedRequest&) { return reply; });
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) try {
  Options options;
  if (!ParseArgs(argc, argv, options)) {
    std::cerr << "usage: fake_backend [--email ADDRESS] [--password TEXT] [--https]"
                 " [--require-human-check] [--verify-after-ms N] [--check-ttl-ms N]"
                 " [--routes FILE] [--port-file FILE] [--request-log FILE] [--releases DIR]\n";
    return 2;
  }
  // Block the stop signals before any server thread starts, then wait for
  // one of them here.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  RequestLog log(options.request_log);
  if (!log.ok()) {
    std::cerr << "fake_backend: cannot write " << options.request_log << "\n";
    return 2;
  }
  // The state that handlers use outlives the server.
  HumanChecks checks(options.verify_after_ms, options.check_ttl_ms);
  Accounts accounts(options, checks);
  FakeSupportDesk desk([&accounts](const RecordedRequest& r) -> std::optional<std::string> {
    if (!accounts.Valid(r)) return std::nullopt;
    return accounts.Email();
  });
  FakeBackend backend(options.https ? FakeBackend::Scheme::kHttps : FakeBackend::Scheme::kHttp);
  backend.OnServed([&log](const RecordedRequest& r, const Reply& reply) { log.Write(r, reply); });
  Router router(backend);
  AddBuiltIns(router, backend.base(), accounts, checks);
  desk.Install(backend);
  morvi::testing::FakeLogUploads log_uploads(
      backend.base(), [&accounts](const RecordedRequest& r) { return accounts.Valid(r); });
  log_uploads.Serve(backend);
  if (!options.releases_dir.empty()) AddReleases(router, options.releases_dir);
  if (!options.routes_file.empty() && !AddRoutes(router, options.routes_file)) return 2;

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
