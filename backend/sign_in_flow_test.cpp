// The whole password sign-in against the stand-alone fake backend program:
// human check, sign-in with remember-me, a restart that revalidates the
// remembered token, and sign-out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/api_client.h"
#include "testing/fake_world.h"
#include "testing/session_fixture.h"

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

class SignInFlowTest : public testing::SessionTest {};

TEST_F(SignInFlowTest, PasswordWithHumanCheckSurvivesARestartUntilSignOut) {
  FakeBackendProgram program({"--require-human-check", "--email", "flow@morvi.test"});
  ASSERT_GT(program.port(), 0) << "the fake backend program did not start";
  api::SetBackendBaseForTest("http://127.0.0.1:" + std::to_string(program.port()));

  // Without the human check the sign-in is refused.
  auto r = Call("Login", {"flow@morvi.test", "morvi-test-password", "", true});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"], "Complete the human check before signing in.");

  auto check = Call("VerifyStart");
  ASSERT_TRUE(check) << check.error().Text();
  std::string session = (*check)["session"];
  EXPECT_EQ(opener_->Opened(1).size(), 1u);
  auto status = Call("VerifyPoll", {session});
  ASSERT_TRUE(status);
  ASSERT_EQ(*status, "verified");

  r = Call("Login", {"flow@morvi.test", "morvi-test-password", session, true});
  ASSERT_TRUE(r);
  ASSERT_EQ((*r)["success"], true) << r->dump();
  std::string token = Settings().Token();
  EXPECT_EQ(keyring_->Entry(), token);

  // A new start reads the settings file and the keyring back.
  Settings().Replace(LoadSettingsFile());
  ResetSessionForTest();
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

// The built-in world of the standalone fake, installed in process: its user
// record decodes into the client's, and it refuses what the service would.
using BuiltInWorldTest = testing::SessionTest;

TEST_F(BuiltInWorldTest, SignsInOnlyWithItsAccount) {
  testing::FakeWorld world({.email = "w@morvi.test", .password = "pw-of-the-world"});
  world.Install(*backend_);
  auto wrong = Call("Login", {"w@morvi.test", "nope", "", false});
  ASSERT_TRUE(wrong);
  EXPECT_FALSE((*wrong)["success"].get<bool>());
  EXPECT_EQ((*wrong)["error"], "Incorrect email or password.");

  auto right = Call("Login", {"w@morvi.test", "pw-of-the-world", "", false});
  ASSERT_TRUE(right) << right.error().Text();
  ASSERT_TRUE((*right)["success"].get<bool>()) << right->dump();
  EXPECT_EQ((*right)["user"]["email"], "w@morvi.test");
  EXPECT_EQ((*right)["user"]["roles"], nlohmann::json({"player"}));
  auto again = Call("RevalidateStoredToken");
  ASSERT_TRUE(again);
  EXPECT_TRUE((*again)["success"].get<bool>()) << again->dump();
}

}  // namespace
}  // namespace morvi
