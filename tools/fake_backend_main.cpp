// A stand-alone fake of the game's web backend on 127.0.0.1, for running the
// launcher against it by hand or from end-to-end tests. It prints its port
// on the first line of standard output and serves until SIGINT or SIGTERM.
//
//   fake_backend [--email ADDRESS] [--password TEXT] [--https]
//                [--require-human-check] [--verify-after-ms N] [--check-ttl-ms N]
//                [--routes FILE] [--port-file FILE] [--request-log FILE]
//                [--releases DIR] [--motd TEXT] [--maintenance TEXT]
//                [--fault ROUTE=KIND]... [--two-factor SECRET] [--permission NAME]...
//                [--world DIR] [--env-file FILE] [--stand-in-java PATH]
//                [--client-mib N] [--runtime-mib N] [--tick-ms N] [--rate-mib N]
//                [--repack-phase-ms N] [--repack-fault KIND]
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
//  - The content cache (testing/fake_content_desk.h): item, NPC, loc, seq,
//    sprite and interface records to list, read and save, the deploy gate
//    with its plan tokens, and the version log with its reverts; the
//    authoritative item and NPC definitions (25 of each, with drafts,
//    staging, preview and the publication of a plan); every account signed
//    in may use it.
//  - The sprite editor (testing/fake_sprite_desk.h): named media sprites
//    and 60 indexed sprite groups with drawn frames, saved projects,
//    imports, exports, live targets and reviewed publications.
//  - The NPC placements (testing/fake_placement_desk.h): a few hundred
//    spawns, the map underlay's tiles, validation, the review queue, plans
//    and their publication, gated on the account's permissions.
//  - The texture editor (testing/fake_texture_desk.h): 40 textures of 64
//    and 128 pixels a side with drafts, previews with plan tokens and
//    publication (with the permission "game.cache-deploy"). GET
//    kFakeTexturesPath<id> answers what is live of a texture (its PNG in
//    base64), as the game's cache would serve it.
//  - The shop catalog (testing/fake_store_desk.h): four shops over a small
//    item catalog, saved against their revision, for an account with
//    --permission game.shop.manage-stock.
//  - The game's models (testing/fake_model_desk.h): five models in the four
//    file formats, with their trailers and raw bytes; animation archives
//    that move the statue (seq 1 plays them), the reference set's objects
//    and models, and the import of a reference model by a plan token.
// --releases serves game client releases as the release host does:
// DIR/<version>/<published name> (as sign_release writes them) at the
// release path, to any client, as a file server would; a launcher reaches it
// by mapping the release host to this port (test builds only).
// --world DIR makes the whole world a new player meets, in the empty or new
// folder DIR, and serves it over HTTPS: a stand-in game client (--client-mib
// of filler, default 12) signed at start with a throwaway release key and
// offered by the status document, on the release host; the stand-in Java
// runtime archive (--runtime-mib, default 40) on the runtime host, whose
// bin/java is the stand-in client (--stand-in-java, by default the one in
// testdata/) told to write a log line every --tick-ms (default 1500) until
// it is stopped; and an earlier support ticket of the account. --rate-mib
// sends the client and the runtime at about N MiB/s (1 to 250), so that
// their progress can be watched.
// --permission gives the account a permission (repeatable; a player has
// none, "view client logs" shows the log workspace). The administration
// desk answers the server panel, gated on the same permissions; its
// maintenance switch and message of the day change the launcher status.
// The drop desk (testing/fake_drop_desk.h) holds a small NPC drop catalog
// for the holders of "game.drops.manage"; the interface desk
// (testing/fake_interface_desk.h) a small bank screen of widgets. The
// definitions, shops and drop tables are one world whose ids refer to each
// other (testing/fake_staff_world.h).
// --two-factor SECRET (base32) starts the account with an authenticator;
// A stand-in world map page answers the map view's status requests on a
// loopback origin of its own (testing/fake_world_map.h), with a third
// origin inside it that the view must ignore; the env file names it
// (MORVI_FAKE_MAP_URL) for the launcher's map address setting, and GET
// kFakeMapReportsPath answers what the page could reach of the launcher and
// the region tiles it drew (the placement underlay's ground).
// GET kFakeTwoFactorCodePath answers the authenticator's current code, as
// the player's phone would, also while the authenticator is being set up.
// The music service (testing/fake_music_desk.h): its account service and
// web API under /music-accounts and /music-api/v1, open to any client;
// the client id "morvi-test-music-client" is registered; over HTTPS its
// image host (album covers under /music-images/) comes here too.
// GET kFakeCrashReportsPath lists the abnormal-exit reports taken, as sent;
// GET kFakeClientLogsPath the client-log records that launchers sent from
// the bridge (kept with their session id).
// --env-file FILE writes, once serving, the environment that points a test
// build of the launcher at this fake: backend address, trusted authority,
// host mappings of the release, runtime and image hosts and of the hosts
// that support diagnostics probe, and the release key's public half (one
// NAME=VALUE a line, shell-quoted).
// --routes names a JSON object whose keys are "METHOD /path" and whose
// values are {"status": N, "body": ...}; those replies take the place of the
// built-in ones (the request checks above still come first).
// --request-log appends one JSON line per request: method, path (and
// raw_path, as it came on the request line, when it differs), the status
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

#include "app/core/base64.h"
#include "backend/endpoints.h"
#include "game/client_release.h"
#include "game/release_table.h"
#include "launch/endpoints.h"
#include "support/endpoints.h"
#include "testing/fake_account_desk.h"
#include "testing/fake_admin_desk.h"
#include "testing/fake_backend.h"
#include "testing/fake_content_desk.h"
#include "testing/fake_crash_reports.h"
#include "testing/fake_drop_desk.h"
#include "testing/fake_game_world.h"
#include "testing/fake_launcher_world.h"
#include "testing/fake_log_uploads.h"
#include "testing/fake_model_desk.h"
#include "testing/fake_music_desk.h"
#include "testing/fake_placement_desk.h"
#include "testing/fake_repack_desk.h"
#include "testing/fake_sprite_desk.h"
#include "testing/fake_staff_world.h"
#include "testing/fake_store_desk.h"
#include "testing/fake_support_desk.h"
#include "testing/fake_texture_desk.h"
#include "testing/fake_world_map.h"
#include "tools/standalone_desks.h"

namespace {

using morvi::testing::CheckedHandler;
using morvi::testing::FakeAccountDesk;
using morvi::testing::FakeBackend;
using morvi::testing::FakeDesk;
using morvi::testing::FakeLauncherWorld;
using morvi::testing::FakeRoute;
using morvi::testing::FakeSupportDesk;
using morvi::testing::Fault;
using morvi::testing::JsonReply;
using morvi::testing::LauncherRoute;
using morvi::testing::LauncherWorldState;
using morvi::testing::RecordedRequest;
using morvi::testing::RefuseLauncherRequest;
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
  std::string two_factor_secret;
  std::vector<std::string> permissions;
  std::string world_dir;
  std::string env_file;
  std::string stand_in_java = MORVI_FAKE_STAND_IN_JAVA;
  long client_mib = 12;
  long runtime_mib = 40;
  long tick_ms = 1500;
  long rate_mib = 0;
  long repack_phase_ms = 1500;
  std::string repack_fault;
};

// Test-only paths, open to any client as the website's are.
constexpr const char* kFakeTwoFactorCodePath = "/_fake/two-factor/code";
// What the stand-in world map page reported, and how many requests reached
// the third origin it frames.
constexpr const char* kFakeMapReportsPath = "/_fake/map/reports";
constexpr const char* kFakeCrashReportsPath = "/_fake/crash-reports";
constexpr const char* kFakeClientLogsPath = "/_fake/client-logs";
constexpr const char* kFakeTexturesPath = "/_fake/textures/";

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
    } else if (a == "--permission") {
      std::string name;
      ok = value(name);
      o.permissions.push_back(name);
    } else if (a == "--two-factor") {
      ok = value(o.two_factor_secret);
    } else if (a == "--world") {
      ok = value(o.world_dir);
    } else if (a == "--env-file") {
      ok = value(o.env_file);
    } else if (a == "--stand-in-java") {
      ok = value(o.stand_in_java);
    } else if (a == "--client-mib") {
      ok = number(o.client_mib);
    } else if (a == "--runtime-mib") {
      ok = number(o.runtime_mib);
    } else if (a == "--tick-ms") {
      ok = number(o.tick_ms);
    } else if (a == "--rate-mib") {
      ok = number(o.rate_mib) && o.rate_mib <= 250;
    } else if (a == "--repack-phase-ms") {
      ok = number(o.repack_phase_ms);
    } else if (a == "--repack-fault") {
      ok = value(o.repack_fault);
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
  // The release and runtime hosts are https only.
  if (!o.world_dir.empty()) o.https = true;
  return true;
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
    if (r.raw_path != r.path) line["raw_path"] = r.raw_path;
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

// The launcher's endpoints go through the request checks of every desk
// (testing/fake_desk.h); a path served under one method answers 405 to the
// others.
class Router {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;
  explicit Router(FakeBackend& backend) : backend_(backend) {
    for (const char* m : kMethods)
      Route(m, "*", [](const RecordedRequest&) {
        return JsonReply({{"error", "not_found"}}, 404);
      });
  }

  // A route of another service (the release host): no launcher checks.
  void AddOpen(const std::string& method, const std::string& path, Handler handler) {
    backend_.On(method, path, std::move(handler));
  }

  void Add(FakeRoute route) {
    if (route.caller == FakeRoute::Caller::kAnyone) {
      AddOpen(route.method, route.path, std::move(route.handler));
      return;
    }
    for (const char* m : kMethods) {
      if (route.method == m || served_.contains({m, route.path})) continue;
      Route(m, route.path, [](const RecordedRequest&) {
        return JsonReply({{"error", "method_not_allowed"}}, 405);
      });
    }
    served_.insert({route.method, route.path});
    std::string method = route.method, path = route.path;
    backend_.On(std::move(method), std::move(path), CheckedHandler(std::move(route)));
  }
  void Add(const std::string& method, const std::string& path, Handler handler) {
    Add(FakeRoute{method, path, std::move(handler)});
  }
  // An endpoint of the launcher's table (its path template as it stands).
  void Add(const morvi::api::Endpoint& endpoint, Handler handler) {
    Add(LauncherRoute(endpoint, std::move(handler)));
  }
  // Every route of a desk; the desk must outlive the backend's last request.
  void Install(FakeDesk& desk) {
    for (auto& route : desk.Routes()) Add(std::move(route));
  }

 private:
  // A refusal that the client checks make before the method is judged.
  void Route(const std::string& method, const std::string& path, Handler handler) {
    backend_.On(method, path, [handler = std::move(handler)](const RecordedRequest& r) {
      std::optional<Reply> refused = RefuseLauncherRequest(r, FakeRoute::Body::kJson, false);
      return refused ? *refused : handler(r);
    });
  }

  FakeBackend& backend_;
  std::set<std::pair<std::string, std::string>> served_;
};

void AddBuiltIns(Router& router, const std::string& base, FakeAccountDesk& accounts,
                 HumanChecks& checks) {
  router.Add(ep::kHumanCheckStart, [&checks, base](const RecordedRequest&) {
    std::string id = checks.Start();
    return JsonReply(
        {{"session", id}, {"verify_url", base + "/verify/" + id}, {"ttl", checks.TtlSeconds()}});
  });
  router.Add(ep::kHumanCheckPoll, [&checks](const RecordedRequest& r) {
    std::string state = checks.State(r.Param("session"));
    if (state.empty()) return JsonReply({{"error", "unknown_session"}}, 404);
    return JsonReply({{"status", state}});
  });
  // Sign-in, sessions, pairing, the account view and the second factor; the
  // pairing's decision comes from the website, not from the launcher.
  router.Install(accounts);
  router.Add(ep::kHandoff, [&accounts, base](const RecordedRequest& r) {
    if (!accounts.Valid(r)) return JsonReply({{"error", "unauthorized"}}, 401);
    json body = r.Json();
    std::string target = body.is_object() ? body.value("target", "") : "";
    return JsonReply({{"url", base + "/handoff?to=" + target}, {"expires_in", 60}});
  });
  router.Add(ep::kDeviceRegister, [](const RecordedRequest& r) {
    json body = r.Json();
    std::string install = body.is_object() ? body.value("install_id", "") : "";
    return JsonReply({{"device_hash", "fake-device-" + (install.empty() ? "0" : install)}});
  });
}

// The release host: only the four published files of a well-formed version,
// anything else is not there.
// A file download at about `rate_mib` MiB/s (0: as fast as it goes): the
// server sends 256 KiB pieces.
Reply Download(const std::string& path, long rate_mib) {
  Reply reply = morvi::testing::FileReply(path);
  if (rate_mib > 0) reply.pace = std::chrono::milliseconds(250 / rate_mib);
  return reply;
}

void AddReleases(Router& router, const std::string& dir, long rate_mib = 0) {
  namespace rel = morvi::release;
  router.AddOpen(
      "GET", std::string(rel::kPathPrefix) + "*", [dir, rate_mib](const RecordedRequest& r) {
        std::string rest = r.path.substr(rel::kPathPrefix.size());
        size_t sep = rest.find(rel::kPathSeparator);
        std::string version = rest.substr(0, sep);
        std::string name =
            sep == std::string::npos ? "" : rest.substr(sep + rel::kPathSeparator.size());
        bool published = name == rel::kArchiveName || name == rel::kArchiveSignatureName ||
                         name == rel::kManifestName || name == rel::kManifestSignatureName;
        if (!morvi::game::IsReleaseVersion(version) || !published)
          return JsonReply({{"error", "not found"}}, 404);
        return Download(dir + "/" + version + "/" + name, rate_mib);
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

// The client-log batches that launchers send from the bridge: a signed-in
// POST of {"session_uuid": text, "entries": [{"level", "msg", "ts", ...}]}
// is kept; anything else is refused.
class BridgeLogs {
 public:
  explicit BridgeLogs(FakeAccountDesk& accounts) : accounts_(accounts) {}

  Reply Take(const RecordedRequest& r) {
    if (!accounts_.Valid(r)) return JsonReply({{"error", "unauthorized"}}, 401);
    json body = r.Json();
    bool ok = body.is_object() && body.value("session_uuid", json()).is_string() &&
              !body["session_uuid"].get<std::string>().empty() && body.contains("entries") &&
              body["entries"].is_array();
    if (ok)
      for (const auto& e : body["entries"])
        ok = ok && e.is_object() && e.value("level", json()).is_string() &&
             e.value("msg", json()).is_string() && e.value("ts", json()).is_string();
    if (!ok) return JsonReply({{"error", "malformed batch"}}, 400);
    std::lock_guard lock(mu_);
    for (const auto& e : body["entries"]) {
      json kept = e;
      kept["session_uuid"] = body["session_uuid"];
      entries_.push_back(std::move(kept));
    }
    return JsonReply({{"accepted", body["entries"].size()}}, 202);
  }

  json Entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  FakeAccountDesk& accounts_;
  mutable std::mutex mu_;
  json entries_ = json::array();
};

// The host of an https address ("https://host[:port]/...").
std::string HostOf(const std::string& url) {
  std::string rest = url.substr(url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
  return rest.substr(0, rest.find_first_of(":/"));
}

// The path of an address, from its first "/" after the host.
std::string PathOf(const std::string& url) {
  size_t host = url.find("://");
  size_t slash = url.find('/', host == std::string::npos ? 0 : host + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

// The runtime host: only the archives of the world's runtime folder.
void AddRuntimes(Router& router, const std::string& dir, long rate_mib) {
  const std::string prefix = PathOf(ep::kRuntimeArchiveBase);
  router.AddOpen("GET", prefix + "*", [dir, prefix, rate_mib](const RecordedRequest& r) {
    std::string name = r.path.substr(prefix.size());
    if (!name.starts_with(ep::kRuntimeArchivePrefix) || name.find('/') != std::string::npos ||
        !name.ends_with(".zip"))
      return JsonReply({{"error", "not found"}}, 404);
    return Download(dir + "/" + name, rate_mib);
  });
}

std::string ShellQuote(const std::string& value) {
  std::string out = "'";
  for (char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What a test build of the launcher needs to be pointed here, written whole
// or not at all.
bool WriteEnvFile(const std::string& path, const FakeBackend& backend, const std::string& map_url,
                  const std::optional<morvi::testing::GameWorld>& world) {
  const std::string base = backend.base();
  std::vector<std::pair<std::string, std::string>> env = {
      {"MORVI_TEST_BACKEND_URL", base},
      {"MORVI_TEST_UPDATE_MANIFEST_URL", base + FakeLauncherWorld::kManifestPath},
      {"MORVI_TEST_ITEM_ICON_BASE", base + "/item-icons"},
      {"MORVI_FAKE_MAP_URL", map_url}};
  // The hosts that support diagnostics probe come here too, so that nothing
  // leaves the machine; over HTTPS, so do the release, runtime and image
  // hosts.
  std::vector<std::pair<std::string, int>> hosts;
  for (const auto& probed : {ep::kProbeGameServer, ep::kProbeCacheHost, ep::kProbeWebBackend})
    hosts.emplace_back(probed.host, probed.port);
  if (base.starts_with("https://")) {
    env.emplace_back("MORVI_TEST_CA_FILE", FakeBackend::CaFile());
    hosts.emplace_back(std::string(morvi::release::kHost), 443);
    hosts.emplace_back(HostOf(ep::kRuntimeArchiveBase), 443);
    for (const char* image_host : ep::kNewsImageHosts) hosts.emplace_back(image_host, 443);
    hosts.emplace_back(morvi::testing::FakeMusicDesk::kImageHost, 443);
  }
  std::string mapping;
  std::set<std::pair<std::string, int>> seen;
  for (const auto& host : hosts) {
    if (host.first.empty() || !seen.insert(host).second) continue;
    if (!mapping.empty()) mapping += ",";
    mapping += host.first + ":" + std::to_string(host.second) +
               ":127.0.0.1:" + std::to_string(backend.port());
  }
  env.emplace_back("MORVI_TEST_CONNECT_TO", mapping);
  // The stand-in music service, with the callback listener on any port.
  env.emplace_back("MORVI_TEST_MUSIC_ACCOUNTS_URL",
                   backend.Url(morvi::testing::FakeMusicDesk::kAccountsPath));
  env.emplace_back("MORVI_TEST_MUSIC_API_URL",
                   backend.Url(morvi::testing::FakeMusicDesk::kApiPath));
  env.emplace_back("MORVI_TEST_MUSIC_CALLBACK_PORT", "0");
  if (world) {
    env.emplace_back("MORVI_TEST_RELEASE_KEY", world->public_key);
    env.emplace_back("MORVI_TEST_RELEASE_KEY_ID", world->key_id);
  }
  std::string text;
  for (const auto& [name, value] : env) text += name + "=" + ShellQuote(value) + "\n";
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Sprite groups to browse (more than a page), the first with a live
// texture of the same number.
void SeedSpriteWorld(morvi::testing::FakeSpriteDesk& sprites) {
  sprites.SeedGroup("5_479_0", 16, 12, 4);
  sprites.SetLiveTargets("5_479_0", {479});
  for (int i = 1; i < 60; ++i)
    sprites.SeedGroup("4_" + std::to_string(i) + "_0", 8 + i % 9, 8 + i % 5, 1 + i % 3);
}

}  // namespace

int main(int argc, char** argv) try {
  Options options;
  if (!ParseArgs(argc, argv, options)) {
    std::cerr << "usage: fake_backend [--email ADDRESS] [--password TEXT] [--https]"
                 " [--require-human-check] [--verify-after-ms N] [--check-ttl-ms N]"
                 " [--routes FILE] [--port-file FILE] [--request-log FILE] [--releases DIR]"
                 " [--motd TEXT] [--maintenance TEXT] [--fault ROUTE=KIND]... [--two-factor SECRET]"
                 " [--permission NAME]..."
                 " [--world DIR] [--env-file FILE] [--stand-in-java PATH] [--client-mib N]"
                 " [--runtime-mib N] [--tick-ms N] [--rate-mib N]"
                 " [--repack-phase-ms N] [--repack-fault wrong-byte|too-many|too-few|stall]\n";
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
  account.two_factor_secret = options.two_factor_secret;
  account.permissions = options.permissions;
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
  router.Add(ep::kLauncherStatus, [&world](const RecordedRequest&) { return world.Status(); });
  router.Add(ep::kLauncherNews, [&world](const RecordedRequest&) { return world.News(); });
  router.AddOpen("GET", FakeLauncherWorld::kManifestPath,
                 [&world](const RecordedRequest&) { return world.Manifest(); });
  router.AddOpen("GET", std::string(FakeLauncherWorld::kIconPath) + "*",
                 [&world](const RecordedRequest& r) { return world.Icon(r); });
  router.AddOpen("GET", std::string(FakeLauncherWorld::kCoverPath) + "*",
                 [&world](const RecordedRequest& r) { return world.Cover(r); });
  router.Install(desk);
  morvi::testing::FakeContentDesk content(
      [&accounts](const RecordedRequest& r) -> std::optional<std::string> {
        if (!accounts.Valid(r)) return std::nullopt;
        return accounts.Email();
      });
  content.Install(
      [&router](const std::string& method, const std::string& path, FakeBackend::Handler handler) {
        router.Add(method, path, std::move(handler));
      });
  content.Seed("items", 1, 240, "Rune sword");
  content.Seed("npcs", 1, 40, "Guard");
  content.Seed("locs", 1, 60, "Oak door");
  content.Seed("seqs", 1, 30, "Walk");
  content.Seed("sprites", 1, 80, "Icon");
  content.Seed("interfaces", 1, 12, "Bank");
  // A walk of four frames of the model desk's archive, and an object of
  // three models, two of them of type 10.
  content.SeedToml("seqs", morvi::testing::FakeModelDesk::kAnimatedSeq,
                   "name = \"Walk 1\"\nid = 1\nhasFrames = true\nprimaryFrameIds = [ 0, 1, 2, 3 ]\n"
                   "frameBases = [ 5 ]\nframeDelays = [ 10, 10, 10, 10 ]\nloopCount = -1\n");
  content.SeedToml(
      "locs", 1,
      "name = \"Statue\"\nid = 1\nmodelIds = [ 3, 2, 1 ]\nmodelTypes = [ 10, 22, 10 ]\n");
  morvi::testing::FakeSpriteDesk sprites(
      [&accounts](const RecordedRequest& r) { return accounts.Valid(r); });
  SeedSpriteWorld(sprites);
  router.Install(sprites);
  // The desks that want nothing of this program but its account, in the
  // order of their files (testing/standalone_desk.h).
  const morvi::testing::StandaloneAccount standalone_account{
      [&accounts](const RecordedRequest& r) { return accounts.Valid(r); }};
  const auto standalone_desks = morvi::testing::StandaloneDesks(standalone_account);
  for (const auto& d : standalone_desks) router.Install(*d);
  morvi::testing::FakeAdminDesk admin(
      [&accounts, &options](const RecordedRequest& r) -> std::optional<std::vector<std::string>> {
        if (!accounts.Valid(r)) return std::nullopt;
        return options.permissions;
      },
      {.maintenance =
           [&world](bool on, const std::string& message) {
             world.Change([&](LauncherWorldState& s) {
               s.maintenance = on;
               s.maintenance_message = message;
             });
           },
       .motd =
           [&world](const std::string& message) {
             world.Change([&](LauncherWorldState& s) { s.motd = message; });
           }});
  admin.Install(
      [&router](const std::string& method, const std::string& path, FakeBackend::Handler handler) {
        router.Add(method, path, std::move(handler));
      });
  morvi::testing::FakeTextureDesk textures(
      [&accounts, &options](const RecordedRequest& r) -> std::optional<std::vector<std::string>> {
        if (!accounts.Valid(r)) return std::nullopt;
        return options.permissions;
      });
  router.Install(textures);
  router.AddOpen(
      "GET", std::string(kFakeTexturesPath) + "*", [&textures](const RecordedRequest& r) {
        std::string id = r.path.substr(std::string(kFakeTexturesPath).size());
        auto live =
            id.empty() || id.size() > 5 || id.find_first_not_of("0123456789") != std::string::npos
                ? std::nullopt
                : textures.LiveTexture(std::stoll(id));
        if (!live) return JsonReply({{"error", "no such texture"}}, 404);
        return JsonReply({{"size", live->size},
                          {"revision", live->revision},
                          {"fields", live->fields},
                          {"png_base64", morvi::EncodeBase64(live->png)}});
      });
  // The cache repack service: builds move on the real clock, a phase every
  // --repack-phase-ms; --repack-fault spoils every build download.
  morvi::testing::FakeRepackDesk repack(
      [&accounts](const RecordedRequest& r) { return accounts.Valid(r); },
      {.phase = std::chrono::milliseconds(options.repack_phase_ms)});
  {
    using F = morvi::testing::FakeRepackDesk::Fault;
    static const std::map<std::string, F> kRepackFaults = {{"", F::kNone},
                                                           {"wrong-byte", F::kWrongByte},
                                                           {"too-many", F::kTooManyBytes},
                                                           {"too-few", F::kTooFewBytes},
                                                           {"stall", F::kStall}};
    auto fault = kRepackFaults.find(options.repack_fault);
    if (fault == kRepackFaults.end()) {
      std::cerr << "fake_backend: unknown repack fault \"" << options.repack_fault << "\"\n";
      return 2;
    }
    repack.SetFault(fault->second, std::chrono::minutes(5));
  }
  router.Install(repack);
  morvi::testing::FakeStoreDesk stores(
      [&accounts, &options](const RecordedRequest& r) -> std::optional<std::vector<std::string>> {
        if (!accounts.Valid(r)) return std::nullopt;
        return options.permissions;
      });
  router.Install(stores);
  morvi::testing::FakeDropDesk drops(
      [&accounts,
       &options](const RecordedRequest& r) -> std::optional<morvi::testing::FakeDropDesk::Caller> {
        if (!accounts.Valid(r)) return std::nullopt;
        return morvi::testing::FakeDropDesk::Caller{accounts.Email(), options.permissions};
      });
  // The definitions, shops and drop tables of one small world.
  morvi::testing::SeedStaffWorld(content, stores, drops);
  router.Install(drops);
  // The NPC placements, for the account's own permissions.
  morvi::testing::FakePlacementDesk placements(
      [&accounts, &options](
          const RecordedRequest& r) -> std::optional<morvi::testing::FakePlacementDesk::Staff> {
        if (!accounts.Valid(r)) return std::nullopt;
        return morvi::testing::FakePlacementDesk::Staff{accounts.Email(), options.permissions};
      });
  router.Install(placements);
  morvi::testing::FakeLogUploads log_uploads(
      backend.base(), [&accounts](const RecordedRequest& r) { return accounts.Valid(r); });
  router.Install(log_uploads);
  morvi::testing::FakeCrashReports crash_reports(
      [&accounts](const RecordedRequest& r) { return accounts.Valid(r); });
  router.Install(crash_reports);
  router.AddOpen("GET", kFakeCrashReportsPath, [&crash_reports](const RecordedRequest&) {
    json list = json::array();
    for (const auto& body : crash_reports.Reports())
      list.push_back(json::parse(body, nullptr, false));
    return JsonReply(list);
  });
  BridgeLogs bridge_logs(accounts);
  router.Add(ep::kBridgeClientLogs,
             [&bridge_logs](const RecordedRequest& r) { return bridge_logs.Take(r); });
  router.AddOpen("GET", kFakeClientLogsPath, [&bridge_logs](const RecordedRequest&) {
    return JsonReply(bridge_logs.Entries());
  });
  // The map draws the regions of the placements' underlay.
  morvi::testing::FakeWorldMap world_map([&placements](int64_t region, int64_t plane) {
    return placements.RegionTile(region, plane);
  });
  router.AddOpen("GET", kFakeMapReportsPath, [&world_map](const RecordedRequest&) {
    return JsonReply({{"reports", world_map.Reports()},
                      {"foreign_requests", world_map.ForeignRequests()},
                      {"tiles", world_map.Tiles()}});
  });
  router.AddOpen("GET", kFakeTwoFactorCodePath, [&accounts](const RecordedRequest&) {
    // The phone has the code from the moment the secret is shown, so the
    // setup can be confirmed too.
    if (!accounts.HasAuthenticatorSecret()) return JsonReply({{"error", "two_factor_off"}}, 404);
    return JsonReply({{"code", accounts.CurrentCode()}});
  });
  // The page a human check sends the browser to; the check passes on its
  // own clock.
  router.AddOpen("GET", "/verify/*", [](const RecordedRequest&) {
    Reply page;
    page.content_type = "text/html; charset=utf-8";
    page.body =
        "<!doctype html><title>Morvi check</title><p>This is the local stand-in of the "
        "game's servers: the check passes by itself in a moment. Return to the launcher.</p>";
    return page;
  });
  std::optional<morvi::testing::GameWorld> world_files;
  if (!options.world_dir.empty()) {
    morvi::testing::GameWorldOptions w;
    w.dir = options.world_dir;
    w.stand_in_java = options.stand_in_java;
    w.client_bytes = static_cast<size_t>(options.client_mib) << 20;
    w.runtime_bytes = static_cast<size_t>(options.runtime_mib) << 20;
    w.client_control = {{"mode", "wait"},
                        {"log_lines", {"stand-in client starting", "stand-in client ready"}},
                        {"tick_ms", options.tick_ms},
                        {"ticks", 40}};
    auto made = morvi::testing::MakeGameWorld(w);
    if (!made) {
      std::cerr << "fake_backend: " << made.error().Text() << "\n";
      return 1;
    }
    world_files = *made;
    world.Change([&made](LauncherWorldState& s) {
      s.client_version = made->client_offer.value("version", "");
      s.client_release = made->client_offer;
    });
    AddReleases(router, made->releases_dir, options.rate_mib);
    AddRuntimes(router, made->runtime_dir, options.rate_mib);
    // An earlier ticket of the player's, as a real account has.
    desk.AddTicket(accounts.Email(), "Lag spikes in the north market", "closed");
  }
  if (!options.releases_dir.empty()) AddReleases(router, options.releases_dir);
  if (!options.routes_file.empty() && !AddRoutes(router, options.routes_file)) return 2;

  std::cout << backend.port() << std::endl;
  std::cerr << "fake_backend: serving " << backend.base() << "\n";
  if (options.https)
    std::cerr << "fake_backend: certificate authority " << FakeBackend::CaFile() << "\n";
  if (!options.port_file.empty()) {
    std::ofstream(options.port_file) << backend.port() << "\n";
  }
  if (!options.env_file.empty() &&
      !WriteEnvFile(options.env_file, backend, world_map.MapUrl(), world_files)) {
    std::cerr << "fake_backend: cannot write " << options.env_file << "\n";
    return 2;
  }
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
} catch (const std::exception& e) {
  std::cerr << "fake_backend: " << e.what() << "\n";
  return 1;
}
