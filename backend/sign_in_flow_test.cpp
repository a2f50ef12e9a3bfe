// The whole password sign-in against the stand-alone fake backend program:
// human check, sign-in with remember-me, a restart that revalidates the
// remembered token, and sign-out; and what that program refuses, as the
// real service would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/api_client.h"
#include "backend/methods.h"
#include "support/endpoints.h"
#include "testing/session_base.h"

extern char** environ;

namespace morvi {
namespace {

class FakeBackendProgram {
 public:
  explicit FakeBackendProgram(std::vector<std::string> args) {
    std::string path = MORVI_FAKE_BACKEND_PROGRAM;
    args.insert(args.begin(), path);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[64] = {0};
    if (pid_ && out && std::fgets(line, sizeof line, out)) port_ = std::atoi(line);
    if (out) std::fclose(out);
  }
  ~FakeBackendProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

class SignInFlowTest : public testing::FolderSessionTest<&RegisterBackendMethods> {};

TEST_F(SignInFlowTest, PasswordWithHumanCheckSurvivesARestartUntilSignOut) {
  FakeBackendProgram program(
      {"--require-human-check", "--verify-after-ms", "300", "--email", "flow@morvi.test"});
  ASSERT_GT(program.port(), 0) << "the fake backend program did not start";
  Scoped<api::BackendOptions> to_program(
      api::BackendOptions{.base = "http://127.0.0.1:" + std::to_string(program.port())});

  // Without the human check the sign-in is refused.
  auto r = Call("Login", {"flow@morvi.test", "morvi-test-password", "", true});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"], "Complete the human check before signing in.");

  auto check = Call("VerifyStart");
  ASSERT_TRUE(check) << check.error().Text();
  std::string session = (*check)["session"];
  EXPECT_EQ(opener_->Opened(1).size(), 1u);
  // The check is open until the program's clock has passed its delay; a
  // sign-in with it before then is refused.
  auto status = Call("VerifyPoll", {session});
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, "pending");
  r = Call("Login", {"flow@morvi.test", "morvi-test-password", session, true});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"], "The human check did not pass. Try it again.");
  EXPECT_FALSE(Call("VerifyPoll", {"check-999"})) << "an id never handed out is refused";
  int polls = 1;
  for (; *status == "pending" && polls < 100; ++polls) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = Call("VerifyPoll", {session});
    ASSERT_TRUE(status) << status.error().Text();
  }
  ASSERT_EQ(*status, "verified") << "after " << polls << " polls";

  r = Call("Login", {"flow@morvi.test", "morvi-test-password", session, true});
  ASSERT_TRUE(r);
  ASSERT_EQ((*r)["success"], true) << r->dump();
  std::string token = Settings().Token();
  EXPECT_EQ(keyring_->Entry(), token);

  // A new start reads the settings file and the keyring back.
  Settings().Replace(LoadSettingsFile());
  Scoped<SessionMemory> restarted;
  EXPECT_EQ(Settings().Token(), token);
  r = Call("RevalidateStoredToken");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["success"], true);
  EXPECT_EQ((*r)["user"]["email"], "flow@morvi.test");

  ASSERT_TRUE(Call("Logout"));
  EXPECT_FALSE(keyring_->HasEntry());
  Settings().Replace(LoadSettingsFile());
  EXPECT_EQ(Settings().Token(), "");
  EXPECT_EQ(Settings().Get().username, "flow@morvi.test");
  r = Call("RevalidateStoredToken");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["success"], false);
}

// A used-up check and one past its time are refused like an unknown one.
TEST_F(SignInFlowTest, HumanCheckExpiresAndIsUsedUpBySignIn) {
  FakeBackendProgram program({"--require-human-check", "--verify-after-ms", "0", "--check-ttl-ms",
                              "400", "--email", "flow@morvi.test"});
  ASSERT_GT(program.port(), 0) << "the fake backend program did not start";
  Scoped<api::BackendOptions> to_program(
      api::BackendOptions{.base = "http://127.0.0.1:" + std::to_string(program.port())});

  auto used = Call("VerifyStart");
  auto stale = Call("VerifyStart");
  ASSERT_TRUE(used && stale);
  auto r = Call("Login", {"flow@morvi.test", "morvi-test-password", (*used)["session"], false});
  ASSERT_TRUE(r);
  ASSERT_EQ((*r)["success"], true) << r->dump();
  ASSERT_TRUE(Call("Logout"));
  r = Call("Login", {"flow@morvi.test", "morvi-test-password", (*used)["session"], false});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"], "The human check did not pass. Try it again.");

  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  auto status = Call("VerifyPoll", {(*stale)["session"].get<std::string>()});
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, "expired");
  r = Call("Login", {"flow@morvi.test", "morvi-test-password", (*stale)["session"], false});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"], "The human check did not pass. Try it again.");
}

// What the program refuses before an endpoint answers, and its request log.
TEST(FakeBackendProgramTest, RefusesWhatTheServiceWouldAndLogsEveryRequest) {
  std::string home = std::getenv("HOME");
  std::string log = home + "/requests.jsonl";
  // The release host is a file server: it serves any client.
  std::filesystem::create_directories(home + "/releases/1.2.0");
  std::ofstream(home + "/releases/1.2.0/client-manifest.json") << "{}";
  FakeBackendProgram program({"--request-log", log, "--releases", home + "/releases"});
  ASSERT_GT(program.port(), 0) << "the fake backend program did not start";
  httplib::Client client("127.0.0.1", program.port());
  const httplib::Headers launcher = {{"User-Agent", "MorviLauncher/3.04"},
                                     {"X-Morvi-Launcher", "1"},
                                     {"Accept", "application/json"}};
  struct Case {
    std::string what, method, path;
    httplib::Headers headers;
    std::string body, type;
    int status;
  };
  auto without = [&](const std::string& name) {
    httplib::Headers h = launcher;
    h.erase(name);
    return h;
  };
  auto with = [&](const std::string& name, const std::string& value) {
    httplib::Headers h = without(name);
    h.emplace(name, value);
    return h;
  };
  const std::string status = "/api/launcher/status";
  const std::string start = "/api/launcher/verify/start";
  const std::string tickets = endpoints::kSupportTickets.path;
  const std::string crash = endpoints::kCrashReport.path;
  const std::string upload = endpoints::kClientLogUpload.path;
  const std::string form =
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b--\r\n";
  const std::vector<Case> cases = {
      {"the launcher", "GET", status, launcher, "", "", 200},
      {"a browser", "GET", status, without("X-Morvi-Launcher"), "", "", 403},
      {"another program", "GET", status, with("User-Agent", "curl/8"), "", "", 403},
      {"a flag that is not 1", "GET", status, with("X-Morvi-Launcher", "true"), "", "", 403},
      {"HTML only", "GET", status, with("Accept", "text/html"), "", "", 406},
      {"a wrong method", "DELETE", status, launcher, "", "", 405},
      {"an unknown path", "GET", "/api/launcher/nothing", launcher, "", "", 404},
      {"a form body", "POST", start, launcher, "a=1", "application/x-www-form-urlencoded", 415},
      {"a broken body", "POST", start, launcher, "{", "application/json", 400},
      {"a JSON body", "POST", start, launcher, "{}", "application/json; charset=utf-8", 200},
      {"a poll for an unknown id", "GET", "/api/launcher/verify/status/check-7", launcher, "", "",
       404},
      // The desks' routes are checked as every other launcher route.
      {"a browser asking for the tickets", "GET", tickets, without("X-Morvi-Launcher"), "", "",
       403},
      {"the tickets by a wrong method", "DELETE", tickets, launcher, "", "", 405},
      {"another program reporting a crash", "POST", crash, with("User-Agent", "curl/8"), "{}",
       "application/json", 403},
      {"a crash report that is not JSON", "POST", crash, launcher, "x", "text/plain", 415},
      {"another program uploading a log", "POST", upload, with("User-Agent", "curl/8"), form,
       "multipart/form-data; boundary=b", 403},
      {"a log upload that is not a form", "POST", upload, launcher, "{}", "application/json", 415},
      {"a release file", "GET", "/client/1.2.0/client-manifest.json", {}, "", "", 200},
      {"a file the release host never published",
       "GET",
       "/client/1.2.0/other.json",
       {},
       "",
       "",
       404},
  };
  for (const auto& c : cases) {
    httplib::Result res = c.method == "GET"      ? client.Get(c.path, c.headers)
                          : c.method == "DELETE" ? client.Delete(c.path, c.headers)
                                                 : client.Post(c.path, c.headers, c.body, c.type);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
  }

  std::ifstream in(log);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lines[i]["method"], cases[i].method) << cases[i].what;
    EXPECT_EQ(lines[i]["path"], cases[i].path) << cases[i].what;
    EXPECT_EQ(lines[i]["status"], cases[i].status) << cases[i].what;
  }
  EXPECT_EQ(lines[0]["headers"]["User-Agent"], "MorviLauncher/3.04");
  EXPECT_EQ(lines[9]["reply"]["session"], "check-1");
}

}  // namespace
}  // namespace morvi
