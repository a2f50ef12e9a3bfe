#include "launch/game_launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "app/core/launcher_log.h"
#include "app/core/paths.h"
#include "app/core/settings.h"
#include "backend/api_client.h"
#include "backend/request_hooks.h"
#include "backend/session.h"
#include "game/install_lock.h"
#include "game/runtime.h"
#include "launch/bridge_upload.h"
#include "launch/listeners.h"
#include "launch/play.h"
#include "net/loopback.h"
#include "testing/bounded_wait.h"
#include "testing/fake_backend.h"
#include "testing/fake_crash_reports.h"
#include "testing/files.h"
#include "testing/recording_shell.h"
#include "testing/temp_home.h"
#include "testing/without_threads.h"

namespace morvi {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordingShell;

// One value serves as the stored session token, as the bearer token that the fake backend's check
// expects, and as a secret that must not turn up in a report.
constexpr const char* kSessionToken = "session-token-0123456789";

std::vector<std::string> Opts(std::initializer_list<const char*> names) {
  return {names.begin(), names.end()};
}

// The defaults of a fresh settings record, as the client receives them.
const std::vector<std::string> kDefaultOptions = Opts({
    "-Dmorvi.music_volume=35",
    "-Dmorvi.sfx_volume=80",
    "-Dmorvi.font=Inter",
    "-Dmorvi.font_size=13",
    "-Dmorvi.font_shadow=0",
    "-Dmorvi.animations=true",
    "-Dmorvi.performance_hotkey=F3",
    "-Dmorvi.dev_overlay_details=false",
    "-Dmorvi.keyboard_shortcuts=true",
    "-Dmorvi.viewport_fps=Fps 30",
    "-Dmorvi.model_tweening=false",
    "-Dmorvi.theme_color=#9B5CF6",
    "-Dmorvi.theme_accent_color=#D4A34A",
    "-Dmorvi.dynamic_accent=false",
});

// The "=" added to the prefix makes it match a whole option name: "-Dmorvi.font" removes
// "-Dmorvi.font=Inter" and keeps "-Dmorvi.font_size=13" and "-Dmorvi.font_shadow=0".
std::vector<std::string> Without(std::vector<std::string> v, const std::string& prefix) {
  std::erase_if(v, [&](const std::string& o) { return o.starts_with(prefix + "="); });
  return v;
}
// Changes the option where it stands, because the lists are compared in order. An option that is
// not in the list is not added.
std::vector<std::string> Replaced(std::vector<std::string> v, const std::string& prefix,
                                  const std::string& value) {
  for (auto& o : v)
    if (o.starts_with(prefix + "=")) o = prefix + "=" + value;
  return v;
}

// Compares the whole list for each changed setting, so a case also fails when another option
// vanishes or the order shifts.
TEST(ClientCommandLine, EachSettingGivesItsOptionOnlyWhenItHolds) {
  struct Case {
    const char* name;
    std::function<void(StoredSettings&)> change;
    std::vector<std::string> want;
  };
  // The cases sit on the edges of the ranges: volumes 0 and 100 are passed on while -1 and 101
  // drop the option, and font size 20 is passed on while 9 and 21 drop it. A switch has two ways
  // to change: clearing its "_set" member removes the option, whereas a false value is still sent
  // as "false".
  const std::vector<Case> cases = {
      {"defaults", [](StoredSettings&) {}, kDefaultOptions},
      {"music 101", [](StoredSettings& s) { s.music_volume = 101; },
       Without(kDefaultOptions, "-Dmorvi.music_volume")},
      {"music -1", [](StoredSettings& s) { s.music_volume = -1; },
       Without(kDefaultOptions, "-Dmorvi.music_volume")},
      {"music 0 and 100", [](StoredSettings& s) { s.music_volume = 0, s.sfx_volume = 100; },
       Replaced(Replaced(kDefaultOptions, "-Dmorvi.music_volume", "0"), "-Dmorvi.sfx_volume",
                "100")},
      {"sfx 101", [](StoredSettings& s) { s.sfx_volume = 101; },
       Without(kDefaultOptions, "-Dmorvi.sfx_volume")},
      {"no font", [](StoredSettings& s) { s.font.clear(); },
       Without(kDefaultOptions, "-Dmorvi.font")},
      {"font size 9", [](StoredSettings& s) { s.font_size = 9; },
       Without(kDefaultOptions, "-Dmorvi.font_size")},
      {"font size 21", [](StoredSettings& s) { s.font_size = 21; },
       Without(kDefaultOptions, "-Dmorvi.font_size")},
      {"font size 20", [](StoredSettings& s) { s.font_size = 20; },
       Replaced(kDefaultOptions, "-Dmorvi.font_size", "20")},
      {"shadow -1", [](StoredSettings& s) { s.font_shadow = -1; },
       Without(kDefaultOptions, "-Dmorvi.font_shadow")},
      {"animations unset", [](StoredSettings& s) { s.animations_set = false; },
       Without(kDefaultOptions, "-Dmorvi.animations")},
      {"animations off", [](StoredSettings& s) { s.animations = false; },
       Replaced(kDefaultOptions, "-Dmorvi.animations", "false")},
      {"no hotkey", [](StoredSettings& s) { s.performance_hotkey.clear(); },
       Without(kDefaultOptions, "-Dmorvi.performance_hotkey")},
      {"overlay on", [](StoredSettings& s) { s.dev_overlay_details = true; },
       Replaced(kDefaultOptions, "-Dmorvi.dev_overlay_details", "true")},
      {"shortcuts unset", [](StoredSettings& s) { s.keyboard_shortcuts_set = false; },
       Without(kDefaultOptions, "-Dmorvi.keyboard_shortcuts")},
      {"no fps", [](StoredSettings& s) { s.viewport_fps.clear(); },
       Without(kDefaultOptions, "-Dmorvi.viewport_fps")},
      {"no theme colours",
       [](StoredSettings& s) { s.theme_color.clear(), s.theme_accent_color.clear(); },
       Without(Without(kDefaultOptions, "-Dmorvi.theme_color"), "-Dmorvi.theme_accent_color")},
      {"tweening and accent", [](StoredSettings& s) { s.model_tweening = s.dynamic_accent = true; },
       Replaced(Replaced(kDefaultOptions, "-Dmorvi.model_tweening", "true"),
                "-Dmorvi.dynamic_accent", "true")},
  };
  for (const auto& c : cases) {
    // A fresh record for each case, so that one change cannot carry over into the next.
    StoredSettings s;
    c.change(s);
    EXPECT_EQ(BuildClientCommandLine(s), c.want) << c.name;
  }
}

// Fixes the order of the whole argument list. The JVM takes what follows the archive name as
// arguments of the program, so the options have to stand before "-jar".
TEST(ClientCommandLine, HeapThenBridgeThenOptionsThenArchive) {
  struct Case {
    int min, max;
    BridgeLaunch bridge;
    std::vector<std::string> head;
  };
  // Each heap size falls back by itself when it is 0 or negative: 0 and -5 give 1024 and 2048. No
  // check compares the two, so a minimum of 4096 with a maximum of 512 goes through unchanged. The
  // bridge options appear only in the case whose bridge is up.
  const std::vector<Case> cases = {
      {0, -5, {}, {"-Xms1024m", "-Xmx2048m"}},
      {-1, 0, {}, {"-Xms1024m", "-Xmx2048m"}},
      {4096, 512, {}, {"-Xms4096m", "-Xmx512m"}},  // passed as they are
      {0,
       0,
       {.token = "t0k", .port = 4242, .up = true},
       {"-Xms1024m", "-Xmx2048m", "-Dmorvi.bridge.token=t0k", "-Dmorvi.bridge.port=4242"}},
      {0, 0, {.token = "", .port = 0, .up = false}, {"-Xms1024m", "-Xmx2048m"}},
  };
  for (const auto& c : cases) {
    StoredSettings s;
    s.heap_min_mb = c.min;
    s.heap_max_mb = c.max;
    std::vector<std::string> want = c.head;
    want.insert(want.end(), kDefaultOptions.begin(), kDefaultOptions.end());
    want.push_back("-jar");
    want.push_back("/data/Morvi.jar");
    EXPECT_EQ(ClientLaunchArguments(s, c.bridge, "/data/Morvi.jar"), want) << c.min << " " << c.max;
  }
}

// Drives the check with scripted answers and counts the verifications, which shows whether a
// repair was followed by a new one.
TEST(ClientLaunchChecks, RepairsAreTriedInOrderAndEachIsCheckedAgain) {
  struct Case {
    const char* name;
    std::vector<bool> verifies;  // the answers of the verifications, in turn
    Result<bool> recover;
    Result<bool> prepare;
    bool ok;
    int verifications;
  };
  // A repair that reports false or fails brings no new verification. In "recovery did not help,
  // launch files did" the first check fails, the recovery repairs, the second check fails, the
  // launch files are repaired and the third check passes: 3 verifications. In "nothing repaired"
  // it stays at 1.
  const std::vector<Case> cases = {
      {"valid", {true}, false, false, true, 1},
      {"recovered", {false, true}, true, false, true, 2},
      {"recovery repaired nothing, launch files did", {false, true}, false, true, true, 2},
      {"recovery failed, launch files repaired", {false, true}, Fail("disk"), true, true, 2},
      {"recovery did not help, launch files did", {false, false, true}, true, true, true, 3},
      {"nothing repaired", {false}, false, false, false, 1},
      {"repairs did not help", {false, false, false}, true, true, false, 3},
      {"launch-file repair failed", {false}, false, Fail("disk"), false, 1},
  };
  for (const auto& c : cases) {
    int calls = 0;
    ClientLaunchChecks checks{
        .verify = [&](const std::string&) -> Status {
          // The answer is picked with the old count and the message below uses the new one, so the
          // first failure reads "check 1 failed". A verification beyond the listed answers makes
          // at() throw instead of reading past the end.
          bool ok = c.verifies.at(calls++);
          if (ok) return {};
          return Fail("check " + std::to_string(calls) + " failed");
        },
        .recover = [&](const std::string& dir) -> Result<bool> {
          EXPECT_EQ(dir, "/data");
          return c.recover;
        },
        .prepare = [&](const std::string& archive) -> Result<bool> {
          EXPECT_EQ(archive, "/data/Morvi.jar");
          return c.prepare;
        },
    };
    auto st = CheckClientForLaunch(checks, "/data", "/data/Morvi.jar");
    EXPECT_EQ(st.has_value(), c.ok) << c.name;
    if (!st) {
      EXPECT_EQ(st.error().Text(), "check 1 failed") << c.name;  // the first error stays
    }
    EXPECT_EQ(calls, c.verifications) << c.name;
  }
}

// A prepared launcher folder: the stand-in runtime at jre/bin/java, a
// client archive, a fake backend that keeps crash reports, and the bridge.
class GameLaunchTest : public testing::TempHomeTest {
 protected:
  // The shell is made once and shared by all tests of the suite, which is why SetUp has to empty
  // it.
  static void SetUpTestSuite() {
    if (!shell_) shell_ = std::make_shared<RecordingShell>();
  }
  // Table tests also call this themselves, once per case, so whatever a case may change has to be
  // put back here. The exceptions are verify_ and verifications_, which keep their values.
  void SetUp() override {
    TempHomeTest::SetUp();
    // Events left from an earlier test or case would otherwise satisfy StartedPid(1) or Stopped(1)
    // at once, with the wrong process id or exit code.
    shell_->ClearForTest();
    // The launches start it; its end joins its connection workers.
    bridge_.emplace(ClientBridgeOptions{.flush_interval = std::chrono::hours(24)});
    api::SetRequestHooks(LauncherRequestHooks());
    SetCurrentShell(shell_);
    call_ = CallContext(shell_, {}, &SessionNow);
    backend_ = std::make_unique<testing::FakeBackend>();
    backend_->UseAsBackend();
    // The check passes a request only when its Authorization header is exactly "Bearer " followed
    // by the session token.
    reports_ = std::make_unique<testing::FakeCrashReports>([](const testing::RecordedRequest& r) {
      return r.Header("Authorization") == std::string("Bearer ") + kSessionToken;
    });
    reports_->Install(*backend_);
    notifications_.clear();
    NewLaunchState();
    // The default client step does no work but checks the two paths that Play hands over. Setting
    // it here also undoes a step that an earlier case replaced.
    client_step_ = [this](const std::string& dir, const std::string& archive) -> Status {
      EXPECT_EQ(dir, DataDir().string());
      EXPECT_EQ(archive, (DataDir() / "Morvi.jar").string());
      return {};
    };
    // The record is reset first and the token added after it; the other way round the reset would
    // sign the user out again.
    Settings().Replace(StoredSettings{});
    Settings().Update([](StoredSettings& s) { s.token = kSessionToken; });
    // A runtime that Play must prepare again is fetched from where nothing
    // answers.
    std::string closed = testing::FakeBackend::ClosedPortUrl();
    // Only the scheme in front of the first colon is exchanged for "https"; the host and the
    // closed port stay as they are.
    runtime_base_.emplace(
        game::RuntimeOptions{"https" + closed.substr(closed.find(':')) + "/runtime/"});
    runtime_ = DataDir() / "jre";
    fs::create_directories(runtime_ / "bin");
    fs::create_directories(runtime_ / "lib");
    // This file counts towards a complete runtime: Play fails naming the runtime folder when it is
    // missing.
    testing::WriteFile(runtime_ / "lib/jvm.cfg", "-server KNOWN\n");
    // MORVI_SOURCE_DIR must be set when these tests run, since a path cannot be built from the
    // null that getenv returns for an unset variable.
    fs::copy_file(fs::path(std::getenv("MORVI_SOURCE_DIR")) / "testdata/stand_in_runtime/java",
                  runtime_ / "bin/java");
    testing::WriteFile(DataDir() / "Morvi.jar", "PK\x05\x06");
  }
  // The order matters. The client is stopped first, while the launch state that knows it is still
  // installed, because ending that state leaves a client running. The launch state goes next, so
  // its workers are joined before the bridge, the settings and the backend they may use are taken
  // away.
  void TearDown() override {
    (void)StopGameProcess();
    launch_.reset();  // joins its watcher and reports
    bridge_.reset();
    runtime_base_.reset();
    SetCurrentShell(nullptr);
    Settings().Replace(StoredSettings{});
    reports_.reset();
    backend_.reset();
    TempHomeTest::TearDown();
  }

  // Both callbacks capture the fixture, so a launch state built with them has to end before the
  // fixture does; TearDown sees to that.
  GameLaunchOptions LaunchOptions() {
    return {
        .notify =
            [this](const std::string& title, const std::string& text) {
              // The notification comes from a worker of the launch state while the test thread may
              // be reading the list.
              std::lock_guard lock(mu_);
              notifications_.push_back(title + ": " + text);
            },
        .checks =
            [this] {
              auto checks = DefaultClientLaunchChecks();
              // Only the verification is replaced. The two repairs stay the launcher's own and do
              // run when verify_ makes a verification fail.
              checks.verify = [this](const std::string&) -> Status {
                ++verifications_;
                if (verify_) return verify_();
                return {};
              };
              return checks;
            },
    };
  }
  // Ends the launch state in use, which joins its watcher and reports, and
  // installs a fresh one.
  void NewLaunchState() {
    launch_.reset();
    launch_.emplace(LaunchOptions());
  }

  // Each call writes a whole new set of instructions, so members given for an earlier launch have
  // to be repeated if they are still wanted.
  void Control(const json& control) {
    testing::WriteFile(runtime_ / "stand-in.json", control.dump());
  }

  // The record of the stand-in client with `pid`, once it has written it.
  json Record(int pid) {
    // Waits at most 1000 times 10 ms, about 10 seconds. If the file never comes, the parse gives a
    // discarded value instead of throwing, which a caller can tell by is_object().
    fs::path path = runtime_ / ("record-" + std::to_string(pid) + ".json");
    for (int i = 0; i < 1000 && !fs::exists(path); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(path);
    return json::parse(in, nullptr, false);
  }
  // Counts from 1 over the events since SetUp, so the second launch of a test is 2 even though the
  // launch state was renewed in between. When the event does not come, the expectation fails and
  // the result is 0.
  int StartedPid(size_t nth) {
    EXPECT_TRUE(shell_->WaitForEvents(kGameStartedEvent, nth));
    auto started = shell_->EventsNamed(kGameStartedEvent);
    return started.size() >= nth ? started[nth - 1].payload.value("pid", 0) : 0;
  }
  // Waits for the nth end and then replaces the launch state. The replacement joins the watcher
  // and the workers of notifications and reports, so after this call both lists are final for that
  // launch. Tests that don't need the payload call it for this effect alone.
  json Stopped(size_t nth) {
    EXPECT_TRUE(shell_->WaitForEvents(kGameStoppedEvent, nth, std::chrono::seconds(20)));
    NewLaunchState();
    auto stopped = shell_->EventsNamed(kGameStoppedEvent);
    return stopped.size() >= nth ? stopped[nth - 1].payload : json();
  }
  // Returns a copy taken under the lock, so callers can go through it without holding the lock.
  std::vector<std::string> notifications() {
    std::lock_guard lock(mu_);
    return notifications_;
  }

  static inline std::shared_ptr<RecordingShell> shell_;
  std::unique_ptr<testing::FakeBackend> backend_;
  std::unique_ptr<testing::FakeCrashReports> reports_;
  fs::path runtime_;
  std::optional<Scoped<game::RuntimeOptions>> runtime_base_;
  // Atomic because a verification can run on another thread, as it does when a test presses Play
  // from a thread of its own.
  std::atomic<int> verifications_{0};
  // Empty means that each verification passes. SetUp leaves it alone, so once a case sets it, it
  // holds for the rest of that test.
  std::function<Status()> verify_;
  std::mutex mu_;
  std::vector<std::string> notifications_;
  std::optional<Scoped<ClientBridge>> bridge_;
  std::optional<Scoped<GameLaunch>> launch_;
  std::function<Status(const std::string&, const std::string&)> client_step_;
  // Calls through the member rather than copying it, so a test can exchange client_step_ after the
  // fixture was built.
  Scoped<PlayOptions> play_{
      PlayOptions{.client_step = [this](const std::string& dir, const std::string& archive) {
        return client_step_(dir, archive);
      }}};
  CallContext call_;
};

TEST_F(GameLaunchTest, TheClientStartsCleanAndCompletesTheBridgeHello) {
  Control({{"mode", "exit"}, {"code", 0}});
  // What the launcher ignores or blocks must not reach the client.
  struct sigaction ignore {};
  // An ignored signal stays ignored across exec, unlike one with a handler, so without a reset in
  // the launch the client would inherit this.
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_hup, old_usr1;
  sigaction(SIGHUP, &ignore, &old_hup);
  sigaction(SIGUSR1, &ignore, &old_usr1);
  sigset_t block, old_mask;
  // The blocked set belongs to the calling thread and would pass through fork and exec to the
  // client.
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  // A descriptor opened without close-on-exec, as libraries do.
  int leak = open("/dev/null", O_RDONLY);
  auto played = PlayGame(call_);
  // Everything is put back before the first assertion, so a failed launch cannot leave the test
  // process with altered signals or an open descriptor.
  close(leak);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  sigaction(SIGUSR1, &old_usr1, nullptr);
  ASSERT_TRUE(played.has_value()) << played.error().Text();
  int pid = StartedPid(1);
  json record = Record(pid);
  ASSERT_TRUE(record.is_object());
  // The record lists the descriptors the client found open; the one opened above must not be among
  // them.
  EXPECT_EQ(record["fds"], json::array({0, 1, 2}));
  EXPECT_EQ(record["cwd"], DataDir().string());
  EXPECT_EQ(record["sigmask"], "0000000000000000");
  // The mask is hexadecimal with bit n-1 standing for signal n: SIGHUP is 1 and so uses bit 0.
  // Only the two signals ignored above are tested, not the whole mask.
  uint64_t ignored = std::stoull(record["sigign"].get<std::string>(), nullptr, 16);
  EXPECT_EQ(ignored & ((1ull << (SIGHUP - 1)) | (1ull << (SIGUSR1 - 1))), 0u) << ignored;
  EXPECT_EQ(record["reply"].value("type", ""), kBridgeHelloAck);
  auto args = record["args"].get<std::vector<std::string>>();
  ASSERT_GE(args.size(), 4u);
  EXPECT_EQ(args[0], "-Xms1024m");
  // With the bridge up, the list begins with the two heap sizes at 0 and 1, then the token at 2
  // and the port at 3. Later tests read the same positions.
  EXPECT_TRUE(args[2].starts_with("-Dmorvi.bridge.token=")) << args[2];
  EXPECT_EQ(args[args.size() - 2], "-jar");
  EXPECT_EQ(args.back(), (DataDir() / "Morvi.jar").string());

  // Exit code 0 is a normal end: although the user is signed in, neither a notification nor a
  // report may follow. Those checks come after this call, when the workers have been joined.
  EXPECT_EQ(Stopped(1), json({{kGameExitCodeMember, 0}, {"error", "ok"}}));
  EXPECT_FALSE(IsGameRunning(call_));
  // The log lines arrive over the bridge and not through the watcher, so the end of the client
  // does not prove that they are here yet.
  EXPECT_TRUE(shell_->WaitForEvents(kBridgeLogEvent, 2));
  EXPECT_EQ(shell_->EventsNamed(kBridgeLogEvent)[0].payload.value("msg", ""),
            "stand-in client starting");
  EXPECT_TRUE(notifications().empty());
  EXPECT_TRUE(reports_->Reports().empty());
  EXPECT_EQ(verifications_.load(), 1);
}

TEST_F(GameLaunchTest, EachLaunchHasItsOwnTokenAndTheOldOneIsRefused) {
  Control({{"mode", "exit"}, {"code", 0}});
  ASSERT_TRUE(PlayGame(call_).has_value());
  json first = Record(StartedPid(1));
  // The first client has to be seen to end before the next Play, which is refused while one runs.
  Stopped(1);
  ASSERT_TRUE(PlayGame(call_).has_value());
  json second = Record(StartedPid(2));
  Stopped(2);
  std::string old_token = first["args"][2];
  EXPECT_NE(old_token, second["args"][2].get<std::string>());
  EXPECT_EQ(second["reply"].value("type", ""), kBridgeHelloAck);

  // The first launch's token no longer opens the bridge.
  std::string port_option = second["args"][3];
  // Takes the digits after the "=", so "-Dmorvi.bridge.port=4242" gives 4242. The second launch's
  // port is used because that bridge is the one now in force.
  int port = std::stoi(port_option.substr(port_option.find('=') + 1));
  auto fd = ConnectLoopback(port, std::chrono::seconds(2));
  ASSERT_TRUE(fd.has_value());
  // Speaks the client's side of the protocol by hand: one JSON object on one line, ended by a
  // newline. Only the token is out of date, so the refusal can be put down to it.
  std::string hello = json{{"type", "hello"},
                           {"token", old_token.substr(old_token.find('=') + 1)},
                           {"session_uuid", "replay"}}
                          .dump() +
                      "\n";
  ASSERT_TRUE(SendAll(fd->get(), hello).has_value());
  LineReader reader(fd->get());
  // The 5 second limit turns a bridge that never answers into a failure instead of a hang.
  auto reply = reader.Next(4096, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(json::parse(*reply).value("type", ""), kBridgeRefused);
}

TEST_F(GameLaunchTest, MissingFilesFailNamingThemAndReleaseTheClaim) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string named;
  };
  // The case that sets verify_ stands last because SetUp does not clear it; a case placed after it
  // would still meet "bad signature". The paths are given without the folder in front, which
  // differs from one temporary home to the next.
  const std::vector<Case> cases = {
      {"no java", [this] { fs::remove(runtime_ / "bin/java"); }, "/jre/bin/java"},
      {"runtime incomplete", [this] { fs::remove(runtime_ / "lib/jvm.cfg"); }, "/jre"},
      {"client step fails",
       [this] {
         client_step_ = [](const std::string&, const std::string&) {
           return Status(Fail("no release"));
         };
       },
       "no release"},
      {"no archive", [this] { fs::remove(DataDir() / "Morvi.jar"); }, "/Morvi.jar"},
      {"client does not verify", [this] { verify_ = [] { return Status(Fail("bad signature")); }; },
       "bad signature"},
  };
  for (const auto& c : cases) {
    // Each case gets a home of its own, since the damage done by the one before must not count
    // here.
    SetUp();
    c.damage();
    auto st = PlayGame(call_);
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_NE(st.error().Text().find(c.named), std::string::npos)
        << c.name << ": " << st.error().Text();
    EXPECT_FALSE(IsGameRunning(call_)) << c.name;
    EXPECT_TRUE(shell_->EventsNamed(kGameStartedEvent).empty()) << c.name;
    // The claim was released.
    EXPECT_TRUE(FormatPlayPrecondition().has_value()) << c.name;
    // Despite its name, FormatPlayPrecondition takes the claim when it succeeds, so the check
    // above has to give it back.
    ReleasePlayClaim();
    TearDown();
  }
  // The framework runs TearDown once more after the body and needs a fixture that is set up.
  SetUp();
}

// The first Play stops inside its verification on another thread, the second is made meanwhile on
// this one, and only then is the first let go on.
TEST_F(GameLaunchTest, ConcurrentPlayIsRefusedWhileTheFirstPrepares) {
  Control({{"mode", "wait"}});
  // Both waits are bounded: a second Play that is not refused would wait in
  // the check for a release that comes only after it returned.
  testing::Signal in_check, release;
  std::atomic<int> checks{0};
  verify_ = [&]() -> Status {
    ++checks;
    in_check.Open();
    if (!release.Wait()) return Fail("the check was never released");
    return {};
  };
  Status first;
  std::thread t([&] { first = PlayGame(call_); });
  const bool checking = in_check.Wait();
  // If the first Play never got to its check, no second one is tried: the empty Status counts as
  // success and fails the expectation below.
  auto second = checking ? PlayGame(call_) : Status{};
  EXPECT_FALSE(second.has_value());
  EXPECT_EQ(checks.load(), 1) << "the second Play was not refused before its check";
  // Opened whatever the second Play returned, and the thread is joined before the first ASSERT:
  // leaving the test with a joinable std::thread would end the whole process.
  release.Open();
  t.join();
  ASSERT_TRUE(checking) << "the first Play never reached its check";
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  StartedPid(1);
  // While the client runs, Play is refused before any preparation.
  int before = verifications_.load();
  EXPECT_FALSE(PlayGame(call_).has_value());
  EXPECT_EQ(verifications_.load(), before);
  EXPECT_TRUE(IsGameRunning(call_));
  ASSERT_TRUE(StopGame(call_).has_value());
  // The fallback of 0 differs from the expected -1, so a payload without the code cannot pass.
  EXPECT_EQ(Stopped(1).value(kGameExitCodeMember, 0), -1);
  EXPECT_FALSE(IsGameRunning(call_));
  EXPECT_EQ(shell_->EventsNamed(kGameStartedEvent).size(), 1u);
}

TEST_F(GameLaunchTest, AnAbnormalEndIsNotifiedAndReportedWhenSignedIn) {
  struct Case {
    const char* name;
    json control;
    bool signed_in;
    bool stop;
    int code;
  };
  // The player's own Stop ends the client with the watcher's -1 and counts
  // as abnormal like a crash: notified, and reported when signed in.
  const std::vector<Case> cases = {
      {"exit 3", {{"mode", "exit"}, {"code", 3}}, true, false, 3},
      {"stopped", {{"mode", "wait"}}, true, true, -1},
      {"crash", {{"mode", "crash"}}, true, false, -1},
      {"crash signed out", {{"mode", "crash"}}, false, false, -1},
  };
  for (const auto& c : cases) {
    SetUp();
    if (!c.signed_in) Settings().Update([](StoredSettings& s) { s.token.clear(); });
    Control(c.control);
    ASSERT_TRUE(PlayGame(call_).has_value()) << c.name;
    int pid = StartedPid(1);
    // Waits for the record so that the client is up before it may be stopped.
    Record(pid);
    if (c.stop) {
      ASSERT_TRUE(StopGame(call_).has_value());
    }
    EXPECT_EQ(Stopped(1).value(kGameExitCodeMember, 0), c.code) << c.name;
    ASSERT_EQ(notifications().size(), 1u) << c.name;
    EXPECT_NE(notifications()[0].find(std::to_string(c.code)), std::string::npos);
    auto reports = reports_->Reports();
    ASSERT_EQ(reports.size(), c.signed_in ? 1u : 0u) << c.name;
    if (!reports.empty()) {
      auto report = json::parse(reports[0]);
      EXPECT_EQ(report["exit_code"], c.code);
      EXPECT_NE(report["tail"].get<std::string>().find("stand-in client ready"), std::string::npos);
    }
    TearDown();
  }
  SetUp();
}

TEST_F(GameLaunchTest, OnlyACrashFileOfThisLaunchIsSent) {
  fs::create_directories(DataDir() / "logs");
  // An earlier crash, and a newer compiler replay file: neither is sent.
  testing::WriteFile(DataDir() / "hs_err_pid11.log", "old crash");
  // The times are seconds since 1970, and this one lies years before the launch. The second entry
  // is the modification time, which puts the file outside the span searched for crash files.
  timespec old_times[2] = {{.tv_sec = 1000000000, .tv_nsec = 0},
                           {.tv_sec = 1000000000, .tv_nsec = 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (DataDir() / "hs_err_pid11.log").c_str(), old_times, 0), 0);
  Control({{"mode", "crash"}, {"crash_text", "SIGSEGV in the stand-in"}});
  ASSERT_TRUE(PlayGame(call_).has_value());
  int pid = StartedPid(1);
  Record(pid);
  testing::WriteFile(DataDir() / "logs/replay_pid12.log", "replay");
  EXPECT_EQ(Stopped(1).value(kGameExitCodeMember, 0), -1);
  auto reports = reports_->Reports();
  ASSERT_EQ(reports.size(), 1u);
  // Parsed as ordered_json because the plain type sorts its members by name, which would hide
  // their order from the check below.
  auto report = nlohmann::ordered_json::parse(reports[0]);
  EXPECT_EQ(report["vm_crash_file"],
            (DataDir() / ("hs_err_pid" + std::to_string(pid) + ".log")).string());
  EXPECT_NE(report["vm_crash_log"].get<std::string>().find("SIGSEGV in the stand-in"),
            std::string::npos);
  std::vector<std::string> keys;
  for (auto& [k, v] : report.items()) keys.push_back(k);
  EXPECT_EQ(keys, Opts({"client_version", "exit_code", "session_ms", "tail", "vm_crash_file",
                        "vm_crash_log"}));

  // Without a crash of its own, a later abnormal end sends no crash file.
  Control({{"mode", "exit"}, {"code", 3}});
  ASSERT_TRUE(PlayGame(call_).has_value());
  Record(StartedPid(2));
  Stopped(2);
  reports = reports_->Reports();
  // The fake backend keeps both reports, so the one of the second launch is at index 1.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(json::parse(reports[1])["vm_crash_file"], "");
}

TEST_F(GameLaunchTest, AReportCarriesNoTokens) {
  const std::string music_access = "music-access-Zq8vKp2LmN4x";
  const std::string music_refresh = "music-refresh-Hy7tRw3QsD9c";
  Settings().Update([&](StoredSettings& s) {
    s.spotify_access_token = music_access;
    s.spotify_refresh_token = music_refresh;
  });
  // The secrets go in by three ways: as a line of the client's log, in the text of the crash file,
  // and, with log_args, through the command line that holds the bridge token.
  const std::string secrets = std::string("session ") + kSessionToken + " access " + music_access +
                              " refresh " + music_refresh;
  Control({{"mode", "crash"},
           {"log_args", true},
           {"log_lines", json::array({secrets})},
           {"crash_text", secrets}});
  ASSERT_TRUE(PlayGame(call_).has_value());
  json record = Record(StartedPid(1));
  Stopped(1);
  std::string bridge_option = record["args"][2];
  std::string bridge_token = bridge_option.substr(bridge_option.find('=') + 1);
  // Makes sure the token was really cut out of the option; with a wrong piece of text the search
  // below would prove nothing.
  ASSERT_EQ(bridge_token.size(), 64u);
  auto reports = reports_->Reports();
  ASSERT_EQ(reports.size(), 1u);
  auto report = json::parse(reports[0]);
  std::string tail = report["tail"], crash = report["vm_crash_log"];
  // Without these two checks an empty tail or crash log would pass the search for secrets.
  ASSERT_NE(tail.find("command line: "), std::string::npos);  // the lines are there
  ASSERT_NE(crash.find("Command Line: "), std::string::npos);
  for (const std::string& secret :
       {std::string(kSessionToken), music_access, music_refresh, bridge_token}) {
    EXPECT_EQ(tail.find(secret), std::string::npos) << secret;
    EXPECT_EQ(crash.find(secret), std::string::npos) << secret;
  }
}

TEST_F(GameLaunchTest, AnEmptyClientLogSendsTheLauncherLogInstead) {
  Control({{"mode", "exit"}, {"code", 3}, {"log_lines", json::array()}});
  // Written before the launch, so that the launcher log has a known line to fall back on when the
  // client logs nothing.
  AppendLauncherLog("a launcher line before the launch");
  ASSERT_TRUE(PlayGame(call_).has_value());
  Record(StartedPid(1));
  Stopped(1);
  auto reports = reports_->Reports();
  ASSERT_EQ(reports.size(), 1u);
  std::string tail = json::parse(reports[0])["tail"];
  EXPECT_NE(tail.find("a launcher line before the launch"), std::string::npos);
  EXPECT_LE(tail.size(), 4096u);
}

TEST_F(GameLaunchTest, AClientThatCannotBeWatchedIsEndedAndPlayFails) {
  Control({{"mode", "wait"}});
  // The client is started before its watcher, so the failure comes when the process already
  // exists: the started event is out, and Play has to end the client, announce its end and return
  // an error.
  auto st = testing::WithoutThreads([&] { return PlayGame(call_); });
  ASSERT_FALSE(st.has_value());
  EXPECT_FALSE(IsGameRunning(call_));
  auto started = shell_->EventsNamed(kGameStartedEvent);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(Stopped(1).value(kGameExitCodeMember, 0), -1);
  // The process is gone (reaped), and Play works again.
  EXPECT_NE(kill(started[0].payload.value("pid", 0), 0), 0);
  EXPECT_TRUE(FormatPlayPrecondition().has_value());
  ReleasePlayClaim();
}

// After the shutdown nobody waits for the client, so the test kills and reaps it itself.
TEST_F(GameLaunchTest, ClosingTheLauncherLeavesTheGameRunningAndJoinsItsWatcher) {
  Control({{"mode", "wait"}});
  ASSERT_TRUE(PlayGame(call_).has_value());
  const int pid = StartedPid(1);
  Record(pid);
  // The watcher must not wait for the game: the end of the launch state
  // returns at once, on a thread of its own so that a watcher that does
  // wait fails the test instead of hanging it.
  std::atomic<bool> ended{false};
  std::thread closing([&] {
    (*launch_)->Shutdown();
    ended.store(true);
  });
  // Gives the shutdown up to 500 times 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !ended.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Read before the kill below, because the death of the game would also release a watcher that
  // was wrongly waiting for it.
  const bool ended_in_time = ended.load();
  siginfo_t info{};
  // WNOHANG makes the call return at once, with si_pid left at 0 while the child still runs; that
  // is why info is zeroed first. WNOWAIT leaves an ended child to be reaped later.
  const int alive = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(info.si_pid, 0) << "the game ended with the launcher";
  kill(pid, SIGKILL);
  // Joined after the kill, so that even a shutdown stuck on the game comes to its end.
  closing.join();
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(ended_in_time);
  // Nobody watches any more: the end is not reported, and the launch state
  // takes no new launch.
  EXPECT_TRUE(shell_->EventsNamed(kGameStoppedEvent).empty());
  EXPECT_TRUE(notifications().empty());
  EXPECT_FALSE((*launch_)->Launch(shell_).has_value());
  // The flag belongs to the process, which no longer knows the game.
  game::GameClientRunning().store(0);
}

// Stop succeeds with no client, and leaves no trace: no event and not even a launcher log file.
TEST_F(GameLaunchTest, StopWithoutAClientDoesNothing) {
  EXPECT_TRUE(StopGame(call_).has_value());
  EXPECT_FALSE(fs::exists(LauncherLogPath()));
  EXPECT_TRUE(shell_->events().empty());
}

}  // namespace
}  // namespace morvi
