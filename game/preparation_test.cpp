#include "game/preparation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "app/core/launcher_log.h"
#include "app/core/paths.h"
#include "app/core/settings.h"
#include "app/core/thread_util.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "backend/request_hooks.h"
#include "backend/session.h"
#include "game/client_install_fixture.h"
#include "game/client_version.h"
#include "game/install_lock.h"
#include "game/loader_progress.h"
#include "game/payload_install.h"
#include "game/runtime.h"
#include "launch/game_launch.h"
#include "launch/play.h"
#include "testing/recording_shell.h"
#include "testing/stand_in_runtime.h"

namespace morvi::game::install_test {
namespace {

using nlohmann::json;

// One expected "loader:progress" event of a row. In detail and err, "{err}"
// stands for the error of the row's final event. kSteps stands for any
// number of the progress reports of the step the row calls (done false, no
// error).
struct Ev {
  std::string title, detail;
  int64_t pct = 0;
  bool done = false;
  std::string err;
};
const Ev kSteps{"*"};

std::string Filled(std::string text, const std::string& err) {
  if (auto at = text.find("{err}"); at != std::string::npos) text.replace(at, 5, err);
  return text;
}

bool Matches(const std::vector<json>& got, size_t i, const std::vector<Ev>& want, size_t j,
             const std::string& err) {
  if (j == want.size()) return i == got.size();
  if (want[j].title == kSteps.title) {
    if (Matches(got, i, want, j + 1, err)) return true;
    return i < got.size() && !got[i].value("done", true) && !got[i].contains("err") &&
           Matches(got, i + 1, want, j, err);
  }
  if (i == got.size()) return false;
  json expected = {{"loader", got[i]["loader"]},
                   {"title", want[j].title},
                   {"detail", Filled(want[j].detail, err)},
                   {"pct", want[j].pct},
                   {"done", want[j].done}};
  if (!want[j].err.empty()) expected["err"] = Filled(want[j].err, err);
  return got[i] == expected && Matches(got, i + 1, want, j + 1, err);
}

// The flow's rows when nothing answers and when everything does. The
// fresh launcher folder holds two leftovers of an earlier run.
const std::map<std::string, std::vector<Ev>> kRowsDown = {
    {"cleanup",
     {kSteps,
      {"Cleanup", "Found 2 leftover downloads", 100},
      {"Cleanup", "Cleanup done: 2 removed", 100, true}}},
    {"launcher",
     {{"Launcher update", "Checking the launcher status", 0},
      {"Launcher update", "Launcher status unavailable", 100},
      {"Launcher update", "{err}", 100, true, "{err}"}}},
    {"jre",
     {kSteps,
      {"Java runtime", "Java runtime failed: {err}", 100},
      {"Java runtime", "{err}", 100, true, "{err}"}}},
    {"client",
     {{"Game client", "Waiting for the launcher status", 0},
      {"Game client", "No launcher status: the client is not checked", 100},
      {"Game client", "offline", 100, true, "offline"}}},
    {"cache",
     {{"Game cache", "Checking the game cache", 0},
      kSteps,
      {"Game cache", "The game fills its cache on first start", 100, true}}},
};
const std::map<std::string, std::vector<Ev>> kRowsUp = {
    {"cleanup",
     {kSteps,
      {"Cleanup", "No leftover downloads", 100},
      {"Cleanup", "Cleanup done: 0 removed", 100, true}}},
    {"launcher",
     {{"Launcher update", "Checking the launcher status", 0},
      {"Launcher update", "Launcher status received, v3.04", 100},
      {"Launcher update", "Launcher v3.04", 100, true}}},
    {"jre", {kSteps, {"Java runtime", "Java runtime ready", 100, true}}},
    {"client",
     {{"Game client", "Waiting for the launcher status", 0},
      kSteps,
      {"Game client", "Game client ready: 1.0.0", 100, true}}},
    {"cache",
     {{"Game cache", "Checking the game cache", 0},
      kSteps,
      {"Game cache", "The game fills its cache on first start", 100, true}}},
};

// A launcher folder under a temporary HOME, with the fake backend serving
// the launcher status, the stand-in runtime archive and a signed client
// release of version 1.0.0 on the release host.
class PreparationTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    setenv("HOME", dir_.c_str(), 1);
    ASSERT_EQ(LauncherDataDir(), data_.string());
    payload_.emplace(PayloadLocation{(dir_ / "no-payload").string()});
    ServedUp();
    auto name = ResolveJreDownload("linux", BuildCpuName());
    ASSERT_TRUE(name);
    runtime_path_ = "/runtime/" + name->file_name;
    fs::path zip = dir_ / "published/runtime.zip";
    ASSERT_TRUE(testing::WriteZip(zip.string(), testing::StandInRuntimeEntries()));
    backend_.On("GET", runtime_path_, testing::FileReply(zip.string()));
    offer_ = Publish("1.0.0");
    backend_.On(endpoints::kLauncherStatus,
                testing::JsonReply({{"client",
                                     {{"version", offer_.version},
                                      {"url", offer_.url},
                                      {"sha256", offer_.sha256},
                                      {"size", offer_.size},
                                      {"manifest_url", offer_.manifest_url},
                                      {"manifest_signature_url", offer_.manifest_signature_url}}},
                                    {"launcher_next", {{"version", "3.04"}}},
                                    {"motd", "Welcome"}}));
    shell_ = std::make_shared<testing::RecordingShell>();
    api::SetRequestHooks(LauncherRequestHooks());
    SetCurrentShell(shell_);
    call_ = CallContext(shell_, {}, &SessionNow);
    Settings().Replace(StoredSettings{});
    NewLaunchState();
  }
  void TearDown() override {
    (void)StopGameProcess();
    launch_.reset();  // joins its watcher
    SetCurrentShell(nullptr);
    setenv("HOME", old_home_.c_str(), 1);
    InstallTest::TearDown();
  }

  // Ends the launch state in use, which joins its watcher, and installs a
  // fresh one.
  void NewLaunchState() {
    launch_.reset();
    launch_.emplace();
  }

  // Nothing answers: the backend, the runtime host and the release host.
  void EverythingDown() {
    std::string closed = testing::FakeBackend::ClosedPortUrl();
    status_.emplace(api::BackendOptions{closed});
    runtime_.emplace(RuntimeOptions{"https" + closed.substr(closed.find(':')) + "/runtime/"});
    BackendDown();
  }
  void StatusDown() { status_.emplace(api::BackendOptions{testing::FakeBackend::ClosedPortUrl()}); }
  // The backend and the runtime host answer from the fake backend.
  void ServedUp() {
    status_.emplace(api::BackendOptions{backend_.base()});
    runtime_.emplace(RuntimeOptions{backend_.Url("/runtime/")});
  }

  // The "loader:progress" payloads of each row, in their order.
  std::map<std::string, std::vector<json>> Rows() const {
    std::map<std::string, std::vector<json>> rows;
    for (const auto& e : shell_->EventsNamed(kLoaderProgressEvent))
      rows[e.payload["loader"]].push_back(e.payload);
    return rows;
  }
  void ExpectRows(const std::map<std::string, std::vector<Ev>>& want) const {
    auto rows = Rows();
    EXPECT_EQ(rows.size(), want.size());
    for (const auto& [loader, events] : want) {
      const auto& got = rows[loader];
      std::string err = got.empty() ? "" : got.back().value("err", "");
      if (events.back().err == "{err}") {
        EXPECT_FALSE(err.empty()) << loader;
      }
      EXPECT_TRUE(Matches(got, 0, events, 0, err)) << loader << ": " << json(got).dump(1);
    }
  }
  // Lines of the launcher log that contain `part`.
  std::vector<std::string> LogLines(const std::string& part) const {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(LauncherLogPath()));
    for (std::string line; std::getline(in, line);)
      if (line.find(part) != std::string::npos) lines.push_back(line);
    return lines;
  }
  size_t RuntimeFetches() const { return backend_.RequestsTo(runtime_path_).size(); }
  void InstallRuntime() {
    ASSERT_TRUE(EnsureJavaRuntime(data_.string(), ClientInstallDir(), nullptr));
    backend_.ClearRequests();
  }

  std::shared_ptr<testing::RecordingShell> shell_;
  std::optional<Scoped<GameLaunch>> launch_;
  CallContext call_;
  ClientRelease offer_;
  std::string runtime_path_;
  std::string old_home_;
  std::optional<Scoped<PayloadLocation>> payload_;
  std::optional<Scoped<api::BackendOptions>> status_;
  std::optional<Scoped<RuntimeOptions>> runtime_;
  int held_ = -1;  // another launcher's hold of the install lock
};

TEST_F(PreparationTest, WithoutANetworkEveryRowEndsAndTheClientIsOffline) {
  EverythingDown();
  // Without threads to start, the steps run in turn on the call's own.
  for (bool threads_fail : {false, true}) {
    SCOPED_TRACE(threads_fail ? "no threads" : "threads");
    fs::remove_all(data_);
    shell_->ClearForTest();
    fs::create_directories(data_);
    ASSERT_TRUE(WriteFileSynced((data_ / "jre-old.zip").string(), "old", 0644));
    ASSERT_TRUE(WriteFileSynced((data_ / "update.tmp").string(), "old", 0644));
    {
      Scoped<ThreadStartOptions> starts(ThreadStartOptions{.starts_fail = threads_fail});
      RunPostLoginFlow(call_);
    }
    ExpectRows(kRowsDown);
    EXPECT_FALSE(fs::exists(data_ / "jre-old.zip"));
    EXPECT_FALSE(fs::exists(data_ / "update.tmp"));
    EXPECT_TRUE(fs::is_directory(data_ / "game"));
    // One line for the runtime; the status and the offline client write none.
    EXPECT_EQ(LogLines("preparation: Java runtime failed: ").size(), 1u);
    EXPECT_EQ(LogLines("preparation:").size(), threads_fail ? 6u : 1u);
  }
}

TEST_F(PreparationTest, WithTheBackendUpEverythingIsInstalled) {
  RunPostLoginFlow(call_);
  ExpectRows(kRowsUp);
  EXPECT_EQ(ValidVersion(data_), "1.0.0");
  EXPECT_TRUE(JavaRuntimeComplete((data_ / "jre").string()));
  EXPECT_TRUE(fs::is_directory(data_ / "game"));
  EXPECT_TRUE(LogLines("preparation:").empty());
}

TEST_F(PreparationTest, TwoFlowsAtOnceDownloadEachThingOnce) {
  std::thread other([this] { RunPostLoginFlow(call_); });
  RunPostLoginFlow(call_);
  other.join();
  EXPECT_EQ(RuntimeFetches(), 1u);
  EXPECT_EQ(ArchiveFetches("1.0.0"), 1u);
  EXPECT_EQ(ValidVersion(data_), "1.0.0");
  for (const auto& [loader, events] : Rows()) {
    int done = 0;
    for (const auto& e : events) done += e.value("done", false);
    EXPECT_EQ(done, 2) << loader;
    EXPECT_EQ(events.back().value("err", ""), "") << loader;
  }
}

TEST_F(PreparationTest, TheClientRowNamesTheInstalledVersion) {
  // The offered 1.0.0 does not verify: the installed 0.9.0 stays, and the
  // row says so.
  MakeSet(data_, "0.9.0");
  fs::path published = dir_ / "published/1.0.0" / kClientJarName;
  { std::ofstream(published, std::ios::in | std::ios::out | std::ios::binary).write("Q", 1); }
  RunPostLoginFlow(call_);
  auto rows = Rows();
  EXPECT_EQ(rows["client"].back()["detail"], "Game client ready: 0.9.0");
  EXPECT_EQ(ValidVersion(data_), "0.9.0");

  fs::remove_all(data_);
  MakeSet(data_, "1.2.0");
  EXPECT_EQ(ShownClientVersion(data_.string()), "1.2.0");
  fs::remove_all(data_);
  EXPECT_EQ(ShownClientVersion(data_.string()), "version unknown");
}

TEST_F(PreparationTest, TheLaunchRefusesAClientBelowTheHighestInstalled) {
  MakeSet(data_, "1.2.0");
  const ClientLaunchChecks checks = DefaultClientLaunchChecks();
  EXPECT_TRUE(checks.verify(data_.string()));
  ASSERT_TRUE(RaiseHighestClientVersion(data_.string(), "1.2.1"));
  auto older = checks.verify(data_.string());
  ASSERT_FALSE(older);
  EXPECT_TRUE(IsBelowHighestVersion(older.error())) << older.error().Text();
}

// The rows Play touches, in the order it first touched them.
std::vector<std::string> RowOrder(const std::vector<testing::RecordingShell::Event>& events) {
  std::vector<std::string> order;
  for (const auto& e : events) {
    if (e.name != kLoaderProgressEvent) continue;
    std::string loader = e.payload["loader"];
    if (order.empty() || order.back() != loader) order.push_back(loader);
  }
  return order;
}

TEST_F(PreparationTest, PlayPreparesWhatIsMissingThenLaunches) {
  struct Case {
    const char* name;
    std::function<void()> runtime;  // the runtime before Play
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"runtime complete", [this] { InstallRuntime(); }, {"client", "cache"}},
      {"no runtime", [] {}, {"jre", "client", "cache"}},
      {"runtime without jvm.cfg",
       [this] {
         InstallRuntime();
         fs::remove(data_ / "jre/lib/jvm.cfg");
       },
       {"jre", "client", "cache"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    shell_->ClearForTest();
    backend_.ClearRequests();
    MakeSet(data_, "1.2.0");
    c.runtime();
    StatusDown();  // the runtime host still answers
    auto played = PlayGame(call_);
    ASSERT_TRUE(played.has_value()) << played.error().Text();
    ASSERT_TRUE(shell_->WaitForEvents(kGameStoppedEvent, 1, std::chrono::seconds(20)));
    auto events = shell_->events();
    EXPECT_EQ(RowOrder(events), c.rows);
    EXPECT_EQ(RuntimeFetches(), c.rows.size() == 3 ? 1u : 0u);
    auto rows = Rows();
    for (const auto& [loader, payloads] : rows) {
      int done = 0;
      for (const auto& p : payloads) done += p.value("done", false);
      EXPECT_EQ(done, 1) << loader;
      EXPECT_TRUE(payloads.back().value("done", false)) << loader;
    }
    // Without the status the installed client is kept and named.
    EXPECT_EQ(rows["client"].back()["detail"], "Game client ready: 1.2.0");
    EXPECT_EQ(rows["client"].back().value("err", ""), "");
    // The launch comes after every row has ended.
    auto started = std::find_if(events.begin(), events.end(),
                                [](const auto& e) { return e.name == kGameStartedEvent; });
    ASSERT_NE(started, events.end());
    EXPECT_TRUE(std::none_of(started, events.end(),
                             [](const auto& e) { return e.name == kLoaderProgressEvent; }));
    NewLaunchState();  // joins the watcher
  }
}

TEST_F(PreparationTest, AFailingPlayStepEndsItsRowAndReleasesTheClaim) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string failed_row;
    std::string error_starts;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"runtime host down",
       [this] { EverythingDown(); },
       "jre",
       "Could not prepare the Java runtime at " + ClientInstallDir() + ": ",
       {"jre"}},
      {"no client and no status",
       [this] {
         fs::remove_all(data_);
         InstallRuntime();
         EverythingDown();
       },
       "client",
       "Game client: ",
       {"client"}},
      {"an update holds the install lock",
       [this] {
         InstallRuntime();
         held_ = ::open((data_ / kInstallLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
         ASSERT_EQ(::flock(held_, LOCK_EX | LOCK_NB), 0);
       },
       "client",
       "Game client: an update is in progress",
       {"client"}},
      {"only an older client at hand",
       [this] {
         InstallRuntime();
         StatusDown();
         ASSERT_TRUE(RaiseHighestClientVersion(data_.string(), "1.3.0"));
       },
       "client",
       "Game client: only an older game client is at hand: the installed client is version 1.2.0",
       {"client"}},
      {"cache folder blocked",
       [this] {
         InstallRuntime();
         StatusDown();
         ASSERT_TRUE(WriteFileSynced((data_ / "game").string(), "not a folder", 0644));
       },
       "cache",
       "Game cache: ",
       {"client", "cache"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    shell_->ClearForTest();
    BackendUp();
    ServedUp();
    MakeSet(data_, "1.2.0");
    c.damage();
    auto played = PlayGame(call_);
    ASSERT_FALSE(played.has_value());
    EXPECT_TRUE(played.error().Text().starts_with(c.error_starts)) << played.error().Text();
    EXPECT_EQ(RowOrder(shell_->events()), c.rows);
    auto last = Rows()[c.failed_row].back();
    EXPECT_TRUE(last.value("done", false));
    EXPECT_FALSE(last.value("err", "").empty());
    EXPECT_TRUE(played.error().Text().ends_with(last.value("err", "")));
    EXPECT_TRUE(shell_->EventsNamed(kGameStartedEvent).empty());
    EXPECT_EQ(LogLines("play: game client not ready").size(), c.failed_row == "client" ? 1u : 0u);
    EXPECT_TRUE(FormatPlayPrecondition().has_value());
    ReleasePlayClaim();
    fs::remove(LauncherLogPath());
    if (held_ >= 0) ::close(held_);
    held_ = -1;
  }
}

}  // namespace
}  // namespace morvi::game::install_test
