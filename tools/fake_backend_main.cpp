// A stand-alone fake of the game's web backend on 127.0.0.1, for running the
// launcher against it by hand or from end-to-end tests. It prints its port
// on the first line of standard output and serves until SIGINT or SIGTERM.
//
//   fake_backend [--email ADDRESS] [--password TEXT] [--https]
//                [--require-human-check] [--verify-after-ms N] [--check-ttl-ms N]
//                [--routes FILE] [--port-file FILE] [--request-log FILE]
//                [--releases DIR] [--motd TEXT] [--maintenance TEXT]
//                [--fault ROUTE=KIND]...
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
//  - The current account for a token, sign-out (one token or all), browser
//    pairing (decided through the test-only path kFakePairDecisionPath, open
//    to any client as the website is), the account view with its sessions,
//    password change and authenticator second factor
//    (testing/fake_account_desk.h), the signed-in hand-off to a site page,
//    device registration, and the launcher world: status and three news
//    items with covers (with the launcher checks), the launcher update
//    manifest at /launcher/manifest.json, item icons at /item-icons/ and
//    covers at /covers/ (other services: open to any client). Covers are
//    addressed on the first news image host, which a launcher reaches by
//    mapping that host to this port (with --https, test builds only).
//    --maintenance turns maintenance on with that text; --fault makes ROUTE
//    (status, news, manifest, icon, cover) answer with KIND (down, redirect,
//    exact-limit, over-limit, stall, html, jpeg, not-found).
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
#include "testing/fake_account_desk.h"
#include "testing/fake_backend.h"
#include "testing/fake_crash_reports.h"
#include "testing/fake_launcher_world.h"
#include "testing/fake_log_uploads.h"
#include "testing/fake_support_desk.h"

namespace {

using morvi::testing::FakeAccountDesk;
using morvi::testing::FakeBackend;
using morvi::testing::FakeLauncherWorld;
using morvi::testing::FakeSupportDesk;
using morvi::testing::Fault;
using morvi::testing::JsonReply;
using morvi::testing::LauncherWorldState;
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
  std::string motd;
  std::optional<std::string> maintenance;
  std::vector<std::pair<std::string, Fault>> faults;
};

std::optional<Fault> ParseFault(const std::string& kind) {
  static const std::map<std::string, Fault> kKinds = {{"down", Fault::kDown},
                                                      {"redirect", Fault::kRedirect},
                                                      {"exact-limit", Fault::kExactLimit},
                                                      {"over-limit", Fault::kOverLimit},
                                                      {"stall", Fault::kStall},
                                                      {"html", Fault::kHtml},
                                                      {"jpeg", Fault::kJpeg},
                                                      {"not-found", Fault::kNotFound}};
  auto it = kKinds.find(kind);
  if (it == kKinds.end()) return std::nullopt;
  return it->second;
}

bool ApplyFault(LauncherWorldState& s, const std::string& route, Fault f) {
  if (route == "status") {
    s.status_fault = f;
  } else if (route == "news") {
    s.news_fault = f;
  } else if (route == "manifest") {
    s.manifest_fault = f;
  } else if (route == "icon") {
    s.icon_fault = f;
  } else if (route == "cover") {
    s.cover_fault = f;
  } else {
    return false;
  }
  return true;
}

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
    } else if (a == "--motd") {
      ok = value(o.motd);
    } else if (a == "--maintenance") {
      std::string text;
      ok = value(text);
      o.maintenance = text;
    } else if (a == "--fault") {
      std::string spec;
      ok = value(spec);
      auto eq = spec.find('=');
      auto kind = eq == std::string::npos ? std::nullopt : ParseFault(spec.substr(eq + 1));
      LauncherWorldState probe;
      ok = ok && kind && ApplyFault(probe, spec.substr(0, eq), *kind);
      if (ok) o.faults.emplace_back(spec.substr(0, eq), *kind);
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
    if (body.is_object())
      for (auto& [key, value] : body.items())
        if (key.find("password") != std::string::npos) value = "***";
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

void AddBuiltIns(Router& router, const std::string& base, FakeAccountDesk& accounts,
                 HumanChecks& checks) {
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
  // Sign-in, sessions, pairing, the account view and the second factor; the
  // pairing's decision comes from the website, not from the launcher.
  for (auto& route : accounts.Routes()) {
    if (route.from_launcher)
      router.Add(route.method, route.path, std::move(route.handler));
    else
      router.AddOpen(route.method, route.path, std::move(route.handler));
  }
  router.Add("POST", ep::kHandoff.path, [&accounts, base](const RecordedRequest& r) {
    if (!accounts.Valid(r)) return JsonReply({{"error", "unauthorized"}}, 401);
    json body = r.Json();
    std::string target = body.is_object() ? body.value("target", "") : "";
    return JsonReply({{"url", base + "/handoff?to=" + target}, {"expires_in", 60}});
  });
  router.Add("POST", ep::kDeviceRegister.path, [](const RecordedRequest& r) {
    json body = r.Json();
    std::string install = body.is_object() ? body.value("install_id", "") : "";
    return JsonReply({{"device_hash", "fake-device-" + (install.empty() ? "0" : install)}});
  });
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
                 " [--routes FILE] [--port-file FILE] [--request-log FILE] [--releases DIR]"
                 " [--motd TEXT] [--maintenance TEXT] [--fault ROUTE=KIND]...\n";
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
  FakeAccountDesk::Options account;
  account.email = options.email;
  account.password = options.password;
  if (options.require_human_check)
    account.human_check = [&checks](const std::string& id) { return checks.Consume(id); };
  FakeAccountDesk accounts(account);
  // Another launcher and a browser already signed in, as on a real account.
  accounts.AddLauncherSession("launcher-password-other", "2026-01-01T00:00:00Z");
  accounts.AddBrowserSession("Firefox", "Linux", "2026-01-02T00:00:00Z");
  FakeSupportDesk desk([&accounts](const RecordedRequest& r) -> std::optional<std::string> {
    if (!accounts.Valid(r)) return std::nullopt;
    return accounts.Email();
  });
  FakeBackend backend(options.https ? FakeBackend::Scheme::kHttps : FakeBackend::Scheme::kHttp);
  backend.OnServed([&log](const RecordedRequest& r, const Reply& reply) { log.Write(r, reply); });
  Router router(backend);
  AddBuiltIns(router, backend.base(), accounts, checks);
  FakeLauncherWorld world(backend, false);
  world.Change([&options](LauncherWorldState& s) {
    s.image_origin = std::string("https://") + morvi::endpoints::kNewsImageHosts[0];
    s.motd = options.motd.empty()
                 ? "Double XP this weekend on every world. See the News tab for the patch notes."
                 : options.motd;
    s.client_version = "1.0.4";
    if (options.maintenance) {
      s.maintenance = true;
      s.maintenance_message = *options.maintenance;
    }
    for (const auto& [route, fault] : options.faults) ApplyFault(s, route, fault);
  });
  router.Add("GET", ep::kLauncherStatus.path,
             [&world](const RecordedRequest&) { return world.Status(); });
  router.Add("GET", ep::kLauncherNews.path,
             [&world](const RecordedRequest&) { return world.News(); });
  router.AddOpen("GET", FakeLauncherWorld::kManifestPath,
                 [&world](const RecordedRequest&) { return world.Manifest(); });
  router.AddOpen("GET", std::string(FakeLauncherWorld::kIconPath) + "*",
                 [&world](const RecordedRequest& r) { return world.Icon(r); });
  router.AddOpen("GET", std::string(FakeLauncherWorld::kCoverPath) + "*",
                 [&world](const RecordedRequest& r) { return world.Cover(r); });
  desk.Install(backend);
  morvi::testing::FakeLogUploads log_uploads(
      backend.base(), [&accounts](const RecordedRequest& r) { return accounts.Valid(r); });
  log_uploads.Serve(backend);
  morvi::testing::FakeCrashReports crash_reports(
      [&accounts](const RecordedRequest& r) { return accounts.Valid(r); });
  crash_reports.Serve(backend);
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
