/*
 * Checks KeyringStore's save, load and delete, first against a fake command and then against a
 * real gnome-keyring daemon. The KeyringTest cases share a fixture that builds the fake under a
 * temporary home; they choose its mode or stored entry, call the store, and then read back the
 * calls and the input the fake recorded. The real case starts this same test binary again inside a
 * private session bus. An environment variable carrying the scratch directory tells the inner run
 * to do the storing, while the outer run prepares the directories and judges the result.
 */
#include "backend/keyring.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "app/core/child_process.h"
#include "app/core/paths.h"
#include "app/core/settings.h"
#include "backend/fake_keyring.h"
#include "testing/temp_home.h"

namespace morvi {
namespace {

namespace fs = std::filesystem;
using testing::FakeKeyring;

// Longer than the 32-byte minimum, so a case that adds a blank or a control byte to it is refused
// for that byte and not for its length.
const std::string kToken = "tok-0123456789abcdef0123456789abcdef";  // 36 bytes
// The attributes as the fake records them, with a "|" after each argument.
const std::string kEntryArgs = "service|morvi-launcher|account|session|";

class KeyringTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    // Built after the base SetUp because it lives under root_; TearDown releases the two in the
    // reverse order.
    fake_ = std::make_unique<FakeKeyring>(root_ / "bin");
  }
  void TearDown() override {
    fake_.reset();
    TempHomeTest::TearDown();
  }
  std::unique_ptr<FakeKeyring> fake_;
  KeyringStore store_;
};

TEST_F(KeyringTest, ValidationRulesAndTheKeyringIsUntouchedOnFailure) {
  struct Case {
    std::string secret;
    const char* error;  // null: accepted
  };
  // The accepted lengths run from 32 to 4096 bytes, with one case on each side of both ends. A
  // blank at either end gets the space text even when it is a tab or a line feed, while a line
  // feed in the middle gets the control text.
  const std::vector<Case> cases = {
      {std::string(32, 'a'), nullptr},
      {std::string(4096, 'a'), nullptr},
      {std::string(31, 'a'), kSecretLengthText},
      {std::string(4097, 'a'), kSecretLengthText},
      {"", kSecretLengthText},
      {kToken + " ", kSecretSpaceText},
      {"\t" + kToken, kSecretSpaceText},
      {kToken + "\n", kSecretSpaceText},
      {kToken.substr(0, 10) + "\n" + kToken, kSecretControlText},
      {kToken.substr(0, 10) + "\r" + kToken, kSecretControlText},
      {kToken.substr(0, 10) + std::string(1, '\0') + kToken, kSecretControlText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret.size());
    // Forgets the calls of the case before, so the empty-log check below speaks for this secret
    // alone.
    fake_->ClearCalls();
    auto valid = ValidateKeyringSecret(c.secret);
    auto saved = store_.Save(c.secret);
    if (!c.error) {
      ASSERT_TRUE(valid.has_value());
      EXPECT_EQ(*valid, c.secret);
      EXPECT_TRUE(saved.has_value());
      EXPECT_EQ(fake_->Entry(), c.secret);
    } else {
      ASSERT_FALSE(valid.has_value());
      EXPECT_EQ(valid.error().Text(), c.error);
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error().Text(), c.error);
      EXPECT_EQ(fake_->Calls(), "") << "the keyring command ran for an invalid secret";
    }
  }
}

TEST_F(KeyringTest, TheSecretTravelsOnStandardInputOnly) {
  ASSERT_TRUE(store_.Save(kToken).has_value());
  ASSERT_TRUE(store_.Load().has_value());
  ASSERT_TRUE(store_.Delete().has_value());
  // The whole log is compared, so a token passed as an argument of any of the three calls would
  // break the match. The exact comparison of the input also shows that no line feed is added to
  // the secret.
  EXPECT_EQ(fake_->Calls(), "store|--label=Morvi Launcher session|" + kEntryArgs + "\n" +
                                "lookup|" + kEntryArgs + "\n" + "clear|" + kEntryArgs + "\n");
  EXPECT_EQ(fake_->Stdin(), kToken);
  EXPECT_FALSE(fake_->HasEntry());
}

TEST_F(KeyringTest, LoadAnswers) {
  struct Case {
    const char* name;
    const char* mode;
    std::optional<std::string> entry;
    std::string token;
    bool fails;
  };
  // An empty token with no failure means nothing is stored. Exit status 1 is read that way only
  // when the command stays silent; the noisy mode makes it an error. A stored value is trimmed
  // first and then has to be long enough, so "short" is a failure and not a token.
  const std::vector<Case> cases = {
      {"found, trailing line feed", "keyring", kToken + "\n", kToken, false},
      {"found, surrounding blanks", "keyring", "  " + kToken + " \n", kToken, false},
      {"nothing stored", "keyring", std::nullopt, "", false},
      {"blank entry", "keyring", " \n", "", false},
      {"exit 1, silent", "missing", kToken, "", false},
      {"exit 1, noisy", "noisy", kToken, "", true},
      {"stored value too short", "keyring", "short\n", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->SetMode(c.mode);
    if (c.entry) {
      fake_->SetEntry(*c.entry);
    } else {
      // Takes away the entry the previous case left, since having no entry differs from having a
      // blank one.
      fs::remove(fake_->dir() / "entry");
    }
    auto got = store_.Load();
    if (c.fails) {
      ASSERT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.token);
    }
  }
}

TEST_F(KeyringTest, FailuresNameTheExitNotTheProgramsOutput) {
  fake_->SetMode("noisy");
  auto saved = store_.Save(kToken);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().Text(), std::string(kKeyringFailedText) + ": exit status 1");
  auto deleted = store_.Delete();
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().Text().find("locked"), std::string::npos);

  fake_->SetMode("missing");  // exit 1 without a word: nothing to clear
  EXPECT_TRUE(store_.Delete().has_value());
  // ...but a store that exits that way has stored nothing.
  auto quiet = store_.Save(kToken);
  ASSERT_FALSE(quiet.has_value());
  EXPECT_EQ(quiet.error().Text(), std::string(kKeyringFailedText) + ": exit status 1");
}

TEST_F(KeyringTest, MissingCommandIsItsOwnError) {
  // PATH names a directory this test never creates, so neither the fake nor an installed command
  // can be found.
  setenv("PATH", (root_ / "empty").c_str(), 1);
  auto loaded = store_.Load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().Text(), kKeyringMissingText);
  auto saved = store_.Save(kToken);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().Text(), kKeyringMissingText);
  EXPECT_FALSE(store_.Delete().has_value());
}

// Gone, or a zombie nobody has reaped yet.
bool ProcessEnded(pid_t pid) {
  std::string stat = testing::ReadFileText("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the command name, which stands in parentheses and may itself contain
  // ")". Searching from the end copes with that: in "42 (a) b) Z 1" the last ")" is found, and two
  // characters on is "Z".
  auto paren = stat.rfind(')');
  return stat.empty() || (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z");
}

TEST_F(KeyringTest, HangingCommandIsKilledWithItsChildrenAtTheTimeLimit) {
  fake_->SetMode("hang");
  auto loaded = store_.Load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().Text(), kKeyringTimeoutText);
  // The helper's own child (its "sleep") goes with it, not left behind.
  pid_t child = std::stoi(testing::ReadFileText(fake_->dir() / "hang.pid"));
  // Guards the kill below: a pid of 0 or -1 would signal a whole group of processes.
  ASSERT_GT(child, 1);
  bool ended = false;
  // The child may end a little after Load returns, so this polls up to 200 times, 10 ms apart, for
  // about two seconds.
  for (int i = 0; i < 200 && !(ended = ProcessEnded(child)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended) << "the hanging helper's child " << child << " outlived it";
  if (!ended) ::kill(child, SIGKILL);
}

// The real desktop keyring: gnome-keyring's daemon, unlocked, on a private
// session bus. The test runs itself again inside dbus-run-session.
constexpr const char* kInnerEnv = "MORVI_REAL_KEYRING_ROOT";
const std::string kRealToken = "real-keyring-token-5f0c6e2a9b7d4e13a8c1";

// Compares raw bytes, so it finds the needle only where it is written out plainly; an encrypted
// copy does not count.
bool TreeContains(const fs::path& root, const std::string& needle) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (s.str().find(needle) != std::string::npos) return true;
  }
  return false;
}

void InsideSession(const fs::path& root) {
  // Anything written under the home directory has to land inside the tree that is searched below.
  setenv("HOME", (root / "home").c_str(), 1);
  KeyringStore store;
  auto before = store.Load();
  ASSERT_TRUE(before.has_value()) << before.error().Text();
  EXPECT_EQ(*before, "");
  ASSERT_TRUE(store.Save(kRealToken).has_value());
  auto found = store.Load();
  ASSERT_TRUE(found.has_value()) << found.error().Text();
  EXPECT_EQ(*found, kRealToken);

  // A remembered sign-in survives a restart through the keyring alone.
  InstallCredentialStore(std::make_shared<KeyringStore>());
  StoredSettings s;
  s.username = "alice";
  s.token = kRealToken;
  Settings().Replace(s);
  ASSERT_TRUE(Settings().Save().has_value());
  // Reads a new record because Settings() still holds the token in memory. With the search below
  // finding no plain copy on disk, the token must have come back through the keyring.
  StoredSettings restarted = LoadSettingsFile();
  EXPECT_EQ(restarted.token, kRealToken);
  EXPECT_EQ(restarted.username, "alice");
  EXPECT_FALSE(TreeContains(root, kRealToken)) << "the token is on disk in the clear";

  ASSERT_TRUE(store.Delete().has_value());
  auto after = store.Load();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, "");
}

TEST(RealKeyringTest, StoresFindsAndClearsAToken) {
  // The inner run selects this same test, so this branch is what stops it from starting yet
  // another session.
  if (const char* inner = std::getenv(kInnerEnv)) return InsideSession(inner);
  std::string bus = FindProgramInPath("dbus-run-session");
  if (FindProgramInPath("gnome-keyring-daemon").empty() || bus.empty() ||
      FindProgramInPath("secret-tool").empty())
    GTEST_SKIP() << "gnome-keyring-daemon, dbus-run-session or secret-tool is not installed";

  std::string base = (fs::temp_directory_path() / "morvi-keyring-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so base holds the real name only after this call.
  ASSERT_NE(mkdtemp(base.data()), nullptr);
  fs::path root = base;
  for (const char* sub : {"home", "data", "cache", "config", "run"}) {
    fs::create_directories(root / sub);
    fs::permissions(root / sub, fs::perms::owner_all);
  }
  std::vector<char> exe(4096);
  // readlink adds no terminating null, so n is the path's length. The path is resolved here
  // because inside the shell the same link would name the shell.
  ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  ASSERT_GT(n, 0);

  struct Var {
    const char* name;
    std::string value;
  };
  std::vector<Var> vars = {{"HOME", (root / "home").string()},
                           {"XDG_DATA_HOME", (root / "data").string()},
                           {"XDG_CACHE_HOME", (root / "cache").string()},
                           {"XDG_CONFIG_HOME", (root / "config").string()},
                           {"XDG_RUNTIME_DIR", (root / "run").string()},
                           {"MORVI_TEST_KEEP_BUS", "1"},
                           {kInnerEnv, root.string()}};
  std::vector<Var> saved;
  for (const auto& v : vars) {
    const char* old = std::getenv(v.name);
    saved.push_back({v.name, old ? old : ""});
    setenv(v.name, v.value.c_str(), 1);
  }
  // The daemon prints variable assignments, which eval takes into the shell for the test to
  // inherit. The binary's path arrives as $0, so it needs no quoting of its own, and exec makes
  // the test's exit status the shell's.
  const std::string script =
      "eval \"$(printf %s test-password | gnome-keyring-daemon --daemonize --unlock "
      "--components=secrets)\" && exec \"$0\" --gtest_filter=RealKeyringTest.*";
  ChildResult r = RunChild(bus, {"--", "/bin/sh", "-c", script, std::string(exe.data(), n)},
                           std::nullopt, std::chrono::seconds(60));
  for (const auto& v : saved) setenv(v.name, v.value.c_str(), 1);
  // The loop above leaves this one set but empty, and getenv would still return non-null, sending
  // a repeated run into the inner branch.
  unsetenv(kInnerEnv);

  EXPECT_TRUE(r.Succeeded()) << r.Describe() << "\n" << r.out << r.err;
  // A run that skips its test or matches none also exits with 0, so the summary has to name one
  // passed test.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  std::error_code ec;
  // With an error code, a failed clean-up does not throw and spoil the result.
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace morvi
