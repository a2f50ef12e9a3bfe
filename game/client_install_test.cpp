#include "game/client_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "app/core/base64.h"
#include "app/core/paths.h"
#include "game/client_install_fixture.h"
#include "game/client_swap.h"
#include "game/client_version.h"
#include "game/install_lock.h"
#include "game/payload_install.h"
#include "game/zip_extract.h"
#include "testing/bounded_wait.h"

extern char** environ;

namespace morvi::game::install_test {
namespace {

// An install in a child process, under a sanitizer on a loaded machine.
constexpr std::chrono::seconds kChildBound{60};

bool Has(const Error& e, std::string_view part) { return e.Text().find(part) != std::string::npos; }

class EnsureClientJarTest : public InstallTest {
 protected:
  Status Ensure(const std::optional<ClientRelease>& offer) {
    progress_.clear();
    return EnsureClientJar(data_.string(), (data_ / kClientJarName).string(), offer,
                           [this](const std::string&, const std::string& detail, int percent) {
                             std::lock_guard lock(progress_mu_);
                             progress_.push_back({detail, percent});
                           });
  }
  bool NoScratchFolders() const {
    for (const char* name : {kClientDownloadDirName, kClientHoldDirName, kClientRestoreDirName,
                             kClientRecoveryDirName, kClientBackupInProgressDirName})
      if (fs::exists(data_ / name)) return false;
    return true;
  }
  std::mutex progress_mu_;
  std::vector<std::pair<std::string, int>> progress_;
};

TEST_F(EnsureClientJarTest, UpdateDecisions) {
  struct Case {
    const char* name;
    const char* installed;  // "" for none
    const char* offered;    // nullptr: no offer at all
    char offered_fill;      // another byte: the same version built again
    const char* error;      // nullptr: success
    const char* after;      // the valid version afterwards
    size_t fetches;         // archive downloads
  };
  const Case cases[] = {
      {"numeric components", "1.4.2", "1.4.10", 'c', nullptr, "1.4.10", 1},
      {"numbers decide, not their count", "2.0.0", "1.9.9.9", 'c', "not downgraded", "2.0.0", 0},
      {"a missing component is 0", "1.4", "1.4.0.1", 'c', nullptr, "1.4.0.1", 1},
      {"identical release", "1.4.2", "1.4.2", 'c', nullptr, "1.4.2", 0},
      {"same version, other bytes", "1.4.2", "1.4.2", 'd', "differs from the installed", "1.4.2",
       0},
      {"same order, other spelling", "1.4", "1.04", 'c', "spelled differently", "1.4", 0},
      {"no downgrade", "1.4.10", "1.4.2", 'c', "not downgraded", "1.4.10", 0},
      {"not comparable", "1.4.2", "0.0.0", 'c', "cannot be compared", "1.4.2", 0},
      {"no offer, installed", "1.4.2", nullptr, 'c', nullptr, "1.4.2", 0},
      {"no offer, none installed", "", nullptr, 'c', "none is on offer", "", 0},
      {"first install", "", "1.4.2", 'c', nullptr, "1.4.2", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    backend_.ClearRequests();
    if (*c.installed) MakeSet(data_, c.installed);
    std::optional<ClientRelease> offer;
    if (c.offered) offer = Publish(c.offered, 4096, c.offered_fill);
    auto got = Ensure(offer);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(Has(got.error(), c.error)) << got.error().Text();
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      ASSERT_FALSE(progress_.empty());
      EXPECT_EQ(progress_.back().second, 100);
      EXPECT_NE(progress_.back().first.find(c.after), std::string::npos) << progress_.back().first;
    }
    EXPECT_EQ(ValidVersion(data_), c.after);
    EXPECT_EQ(c.offered ? ArchiveFetches(c.offered) : 0U, c.fetches);
    EXPECT_TRUE(NoScratchFolders());
    if (c.fetches) {
      EXPECT_EQ(InstalledClientVersion(data_.string()), c.after);
    }
  }
}

TEST_F(EnsureClientJarTest, BadDownloadsKeepTheValidClient) {
  MakeSet(data_, "1.4.2");
  ClientRelease offer = Publish("1.4.10");
  fs::path published = dir_ / "published/1.4.10" / kClientJarName;
  { std::ofstream(published, std::ios::in | std::ios::out | std::ios::binary).write("Q", 1); }
  std::string before = ReadText(data_ / kClientJarName);
  auto kept = Ensure(offer);
  ASSERT_TRUE(kept) << kept.error().Text();
  EXPECT_EQ(ReadText(data_ / kClientJarName), before);
  EXPECT_TRUE(NoScratchFolders());
  EXPECT_FALSE(fs::exists(data_ / kClientBackupDirName));  // the swap never started

  // While the game client runs, a newer release is not even downloaded.
  fs::remove_all(data_);
  MakeSet(data_, "1.4.2");
  ClientRelease newer = Publish("1.4.11");
  SetGameClientRunning(true);
  auto running = Ensure(newer);
  SetGameClientRunning(false);
  ASSERT_TRUE(running) << running.error().Text();
  EXPECT_EQ(ValidVersion(data_), "1.4.2");
  EXPECT_EQ(ArchiveFetches("1.4.11"), 0U);

  fs::remove_all(data_);
  auto none = Ensure(offer);
  ASSERT_FALSE(none);
  EXPECT_TRUE(Has(none.error(), "SHA-256")) << none.error().Text();
  EXPECT_TRUE(NoScratchFolders());

  std::string outside = (dir_ / "elsewhere" / kClientJarName).string();
  auto wrong = EnsureClientJar(data_.string(), outside, offer, nullptr);
  ASSERT_FALSE(wrong);
  auto beside = EnsureClientJar((dir_ / "fresh").string(),
                                (dir_ / "fresh/x/../Morvi.jar2").string(), offer, nullptr);
  ASSERT_FALSE(beside);
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
  EXPECT_FALSE(fs::exists(dir_ / "fresh"));
}

// Changes that keep the archive's size and time stamps: after each, the next
// check reads the archive and refuses it, however recently the archive was
// installed or verified, and Play's client step puts the released bytes back.
TEST_F(EnsureClientJarTest, AModifiedArchiveIsCaughtByTheNextCheck) {
  struct Case {
    const char* name;
    // Called with the installed archive open for writing and mapped: first
    // before a check that must pass, then to change one byte at `at`.
    std::function<void(int fd, char*map, size_t at)> before_check, change;
  };
  const Case cases[] = {
      {"same-size write, modification time put back", [](int, char*, size_t) {},
       [](int fd, char*, size_t at) {
         struct stat st {};
         ASSERT_EQ(::fstat(fd, &st), 0);
         char byte = 0;
         ASSERT_EQ(::pread(fd, &byte, 1, static_cast<off_t>(at)), 1);
         byte ^= 0x20;
         ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(at)), 1);
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::futimens(fd, times), 0);
       }},
      // The first store dirties the page (and stamps the file); a store to a
      // page that is already dirty changes neither time.
      {"write through a shared mapping to a dirty page",
       [](int, char* map, size_t at) {
         map[at] = map[at];
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
       },
       [](int, char* map, size_t at) { map[at] = static_cast<char>(map[at] ^ 0x20); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    MakeSet(data_, "1.4.2");
    ClientRelease offer = Publish("1.4.3");
    ASSERT_TRUE(Ensure(offer));
    fs::path jar = data_ / kClientJarName;
    std::string released = ReadText(jar);
    ASSERT_EQ(ValidVersion(data_), "1.4.3");

    int fd = ::open(jar.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, released.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char* map = static_cast<char*>(mapped);
    size_t at = released.size() / 2;
    c.before_check(fd, map, at);
    EXPECT_EQ(ValidVersion(data_), "1.4.3");
    c.change(fd, map, at);
    auto check = EnsureClientUpToDate(data_.string());
    ::munmap(mapped, released.size());
    ::close(fd);
    ASSERT_FALSE(check);
    EXPECT_TRUE(Has(check.error(), "SHA-256")) << check.error().Text();

    ASSERT_TRUE(Ensure(offer));
    EXPECT_EQ(ValidVersion(data_), "1.4.3");
    EXPECT_EQ(ReadText(jar), released);
  }
}

// The install trusts the digest it took while downloading only for the file
// it wrote: another file put under the staged archive's name is read.
TEST_F(EnsureClientJarTest, AnotherFileUnderTheStagedNameIsRead) {
  MakeSet(data_, "1.4.2");
  ClientRelease offer = Publish("1.4.3");
  std::string installed = ReadText(data_ / kClientJarName);
  std::string staged = (data_ / kClientDownloadDirName / kClientJarName).string();
  bool swapped = false;
  Status got = [&] {
    Scoped<FileOpFaults> replace_before_placing(
        FileOpFaults{[&](FileOp op, const std::string& path) -> std::optional<int> {
          if (op != FileOp::kRename || path != staged || swapped) return std::nullopt;
          swapped = true;
          std::string bytes = ReadText(path);
          bytes[bytes.size() / 2] ^= 0x20;
          std::string other = path + ".other";
          std::ofstream(other, std::ios::binary) << bytes;
          EXPECT_EQ(::rename(other.c_str(), path.c_str()), 0);
          return std::nullopt;
        }});
    return Ensure(offer);
  }();
  ASSERT_TRUE(swapped);
  ASSERT_TRUE(got) << got.error().Text();  // the valid client is kept
  EXPECT_EQ(ValidVersion(data_), "1.4.2");
  EXPECT_EQ(ReadText(data_ / kClientJarName), installed);
}

TEST_F(EnsureClientJarTest, RepairsFromTheBackupThenThePayloadWithoutABackend) {
  MakeSet(data_ / kClientBackupDirName, "1.4.2");
  MakeSet(data_, "1.4.2");
  { std::ofstream(data_ / kClientManifestSignatureName, std::ios::trunc) << "broken"; }
  BackendDown();
  ASSERT_TRUE(Ensure(std::nullopt));
  EXPECT_EQ(ValidVersion(data_), "1.4.2");

  // A read-only payload, as a package installs it.
  fs::remove_all(data_);
  fs::path payload = dir_ / "payload";
  MakeSet(payload / kPayloadClientDirName, "1.3.0");
  for (const auto& e : fs::directory_iterator(payload / kPayloadClientDirName))
    ::chmod(e.path().c_str(), 0444);
  ::chmod((payload / kPayloadClientDirName).c_str(), 0555);
  Scoped<PayloadLocation> packaged(PayloadLocation{payload.string()});
  auto installed = Ensure(std::nullopt);
  ASSERT_TRUE(installed) << installed.error().Text();
  EXPECT_EQ(ValidVersion(data_), "1.3.0");
  EXPECT_TRUE(NoScratchFolders());
  EXPECT_EQ(progress_.front().second, 0);

  BackendUp();
  ASSERT_TRUE(Ensure(Publish("1.4.0")));  // an update replaces the payload's copy
  EXPECT_EQ(ValidVersion(data_), "1.4.0");
  EXPECT_EQ(ValidVersion(data_ / kClientBackupDirName), "1.3.0");
}

TEST_F(EnsureClientJarTest, NothingBelowTheHighestInstalledVersionComesBack) {
  MakeSet(data_, "1.4.2");
  ASSERT_TRUE(Ensure(Publish("2.0.0")));
  ASSERT_EQ(ValidVersion(data_ / kClientBackupDirName), "1.4.2");
  EXPECT_EQ(ReadText(data_ / kClientHighestVersionName), "2.0.0\n");
  fs::path payload = dir_ / "payload";
  MakeSet(payload / kPayloadClientDirName, "1.4.2");
  Scoped<PayloadLocation> packaged(PayloadLocation{payload.string()});

  // The archive purge leaves the backup, the payload and an older offer:
  // none of them is restored, and the text says why.
  fs::remove(data_ / kClientJarName);
  struct Case {
    const char* name;
    std::optional<ClientRelease> offer;
  };
  ClientRelease older = Publish("1.9.9.9");
  const Case cases[] = {{"no offer", std::nullopt}, {"older offer", older}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Ensure(c.offer);
    ASSERT_FALSE(got);
    EXPECT_TRUE(Has(got.error(), "only an older game client is at hand")) << got.error().Text();
    EXPECT_TRUE(Has(got.error(), "already installed 2.0.0")) << got.error().Text();
    EXPECT_EQ(ValidVersion(data_), "");
    EXPECT_EQ(ArchiveFetches("1.9.9.9"), 0U);
  }

  // An older set put in place by hand is not taken either.
  MakeSet(data_, "1.4.2");
  auto placed = Ensure(std::nullopt);
  ASSERT_FALSE(placed);
  EXPECT_TRUE(Has(placed.error(), "the installed client is version 1.4.2"))
      << placed.error().Text();
  auto swapped = InstallStagedSet((payload / kPayloadClientDirName).string(), data_.string());
  ASSERT_FALSE(swapped);
  EXPECT_TRUE(IsBelowHighestVersion(swapped.error())) << swapped.error().Text();

  // The release itself, offered again, is installed again.
  ASSERT_TRUE(Ensure(Publish("2.0.0")));
  EXPECT_EQ(ValidVersion(data_), "2.0.0");
  EXPECT_EQ(progress_.back().first, "Ready: version 2.0.0");
  EXPECT_EQ(ReadText(data_ / kClientHighestVersionName), "2.0.0\n");
}

TEST(HighestClientVersionTest, RisesOnlyAndRefusesWhatItCannotRead) {
  fs::path dir = fs::temp_directory_path() / ("morvi-highest-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_EQ(ReadHighestClientVersion(dir.string()).value_or("?"), "");
  EXPECT_TRUE(CheckNotBelowHighestVersion(dir.string(), "0.1", "x"));  // nothing recorded yet
  ASSERT_TRUE(RaiseHighestClientVersion(dir.string(), "1.10.0"));
  ASSERT_TRUE(RaiseHighestClientVersion(dir.string(), "1.9.99"));  // lower: kept as it was
  EXPECT_EQ(ReadHighestClientVersion(dir.string()).value_or("?"), "1.10.0");
  EXPECT_TRUE(CheckNotBelowHighestVersion(dir.string(), "1.10", "x"));
  EXPECT_FALSE(CheckNotBelowHighestVersion(dir.string(), "1.9.99", "x"));
  EXPECT_FALSE(fs::exists(dir / (std::string(kClientHighestVersionName) + ".new")));

  // A record that is not a version, or not a file, refuses every set.
  { std::ofstream(dir / kClientHighestVersionName, std::ios::trunc) << "garbage"; }
  EXPECT_FALSE(CheckNotBelowHighestVersion(dir.string(), "9.9", "x"));
  fs::remove(dir / kClientHighestVersionName);
  fs::create_directory(dir / kClientHighestVersionName);
  EXPECT_FALSE(CheckNotBelowHighestVersion(dir.string(), "9.9", "x"));
  fs::remove_all(dir);
}

TEST_F(EnsureClientJarTest, PayloadInstallsAnswerNoWithoutAPayload) {
  Scoped<PayloadLocation> absent(PayloadLocation{(dir_ / "absent").string()});
  auto client = PrepareClientLaunchFiles((data_ / kClientJarName).string());
  ASSERT_TRUE(client);
  EXPECT_FALSE(*client);
  auto runtime = InstallPayloadJavaRuntime(data_.string());
  ASSERT_TRUE(runtime);
  EXPECT_FALSE(*runtime);
  EXPECT_FALSE(fs::exists(data_));

  fs::path payload = dir_ / "payload";
  fs::create_directories(payload);
  Scoped<PayloadLocation> present(PayloadLocation{payload.string()});
  auto missing = PrepareClientLaunchFiles((data_ / kClientJarName).string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Has(ErrorCode::kNotFound));
  MakeSet(payload / kPayloadClientDirName, "1.3.0");
  { std::ofstream(payload / kPayloadClientDirName / kClientManifestName, std::ios::app) << " "; }
  auto invalid = PrepareClientLaunchFiles((data_ / kClientJarName).string());
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(Has(invalid.error(), "signature rejected")) << invalid.error().Text();
  EXPECT_EQ(ValidVersion(data_), "");
}

TEST_F(EnsureClientJarTest, PayloadRuntimeReplacesTheOwnOnlyWhenComplete) {
  fs::path payload = dir_ / "payload";
  Scoped<PayloadLocation> beside(PayloadLocation{payload.string()});
  fs::path own = data_ / kRuntimeDirName;
  fs::create_directories(own / "bin");
  { std::ofstream(own / "bin/java") << "old"; }
  fs::create_directories(payload / "jre/bin");
  { std::ofstream(payload / "jre/bin/java-17") << "new"; }
  fs::create_symlink("java-17", payload / "jre/bin/java");
  auto incomplete = InstallPayloadJavaRuntime(data_.string());
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(ReadText(own / "bin/java"), "old");

  fs::create_directories(payload / "jre/lib");
  { std::ofstream(payload / "jre/lib/jvm.cfg") << "-server KNOWN\n"; }
  auto installed = InstallPayloadJavaRuntime(data_.string());
  ASSERT_TRUE(installed) << installed.error().Text();
  EXPECT_TRUE(*installed);
  EXPECT_EQ(fs::read_symlink(own / "bin/java"), "java-17");
  EXPECT_EQ(ReadText(own / "bin/java"), "new");
  EXPECT_FALSE(fs::exists(data_ / kRuntimeStagingDirName));
  EXPECT_FALSE(fs::exists(data_ / kRuntimeBackupDirName));
}

// Every file operation of one update, in turn, fails (or kills the process);
// the next start, with the backend gone, must find a valid client.
class InterruptionTest : public EnsureClientJarTest {
 protected:
  void SetUp() override {
    EnsureClientJarTest::SetUp();
    MakeSet(dir_ / "old", "1.4.2");
    offer_ = Publish("1.4.10");
  }
  void Reset(bool from_valid) {
    fs::remove_all(data_);
    fs::create_directories(data_);
    if (from_valid)
      for (const auto& e : fs::directory_iterator(dir_ / "old"))
        fs::copy_file(e.path(), data_ / e.path().filename());
  }
  // After the interruption the next start, with the backend gone, uses a
  // valid client (the old or the new one); and once the backend is back,
  // the update completes. A failed operation is cleaned up at once; a kill
  // after the new set is in place may leave a hold or download folder, which
  // the next swap or download clears.
  void ExpectNextStartValid(bool from_valid, const std::string& where, bool killed) {
    if (from_valid) {
      BackendDown();
      auto next = Ensure(offer_);
      BackendUp();
      ASSERT_TRUE(next) << where << ": " << next.error().Text();
      std::string v = ValidVersion(data_);
      EXPECT_TRUE(v == "1.4.2" || v == "1.4.10") << where << ": " << v;
    }
    auto later = Ensure(offer_);
    ASSERT_TRUE(later) << where << ": " << later.error().Text();
    EXPECT_EQ(ValidVersion(data_), "1.4.10") << where;
    if (!killed) {
      EXPECT_TRUE(NoScratchFolders()) << where;
    }
  }
  // A launcher process that runs the update and dies at its k-th file
  // operation (0: never).
  pid_t SpawnChild(int k, const std::vector<std::string>& tracer = {}) {
    std::vector<std::string> args = tracer;
    std::vector<std::string> child = {MORVI_INSTALL_CHILD_PROGRAM,
                                      std::to_string(k),
                                      data_.string(),
                                      testing::FakeBackend::CaFile(),
                                      ConnectTo(backend_.port()),
                                      EncodeBase64(key_.public_raw),
                                      kKeyId,
                                      offer_.version,
                                      offer_.url,
                                      offer_.sha256,
                                      std::to_string(offer_.size),
                                      offer_.manifest_url,
                                      offer_.manifest_signature_url};
    args.insert(args.end(), child.begin(), child.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The leak checker cannot run under a tracer.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (!tracer.empty() && !std::string_view(*e).starts_with("ASAN_OPTIONS="))
        env.emplace_back(*e);
    if (!tracer.empty()) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                    "detect_leaks=0");
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(),
                    tracer.empty() ? environ : envp.data()) != 0)
      return -1;
    return pid;
  }
  ClientRelease offer_;
};

// The seam sees the syncs the code asks for; this checks that the system
// calls happen, in their order, in a real update of a valid client.
TEST_F(InterruptionTest, FilesAreSyncedBeforeTheRenameThatCommitsThemAndFoldersAfter) {
  const std::string strace = MORVI_STRACE_PROGRAM;
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  Reset(true);
  const std::string trace = (dir_ / "calls.txt").string();
  pid_t pid = SpawnChild(0, {strace, "-f", "-qq", "-y", "-o", trace, "-e",
                             "trace=fsync,fdatasync,rename,renameat,renameat2"});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(trace);
  ASSERT_EQ(ValidVersion(data_), "1.4.10");

  // Each call as ("sync", path) or (from, to), in the order made.
  struct Call {
    std::string from, to;  // a sync has only `from`
  };
  std::vector<Call> calls;
  const std::regex sync_re(R"((?:fsync|fdatasync)\(\d+<([^>]*)>\)\s*=\s*0)");
  const std::regex rename_re(
      R"re(rename(?:at2?)?\((?:AT_FDCWD(?:<[^>]*>)?, )?"([^"]*)", (?:AT_FDCWD(?:<[^>]*>)?, )?"([^"]*)".*=\s*0)re");
  std::istringstream in(ReadText(trace));
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, sync_re))
      calls.push_back({m[1], ""});
    else if (std::regex_search(line, m, rename_re))
      calls.push_back({m[1], m[2]});
  }
  auto find = [&](const std::string& from, const std::string& to, size_t after = 0) {
    for (size_t i = after; i < calls.size(); ++i)
      if (calls[i].from == from && calls[i].to == to) return i;
    return calls.size();
  };
  auto synced_between = [&](const std::string& path, size_t begin, size_t end) {
    for (size_t i = begin; i < end && i < calls.size(); ++i)
      if (calls[i].from == path && calls[i].to.empty()) return true;
    return false;
  };
  const std::string data = data_.string();
  // The backup: its copies, then its folder, synced before it is renamed
  // into place; the launcher folder synced after.
  const std::string fresh = data + "/" + kClientBackupInProgressDirName;
  size_t backup = find(fresh, data + "/" + kClientBackupDirName);
  ASSERT_LT(backup, calls.size()) << ReadText(trace);
  const char* const* names = ClientSetNames();
  for (int i = 0; i < kClientSetFiles; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(synced_between(fresh + "/" + names[i], 0, backup));
  }
  EXPECT_TRUE(synced_between(fresh, 0, backup));
  EXPECT_TRUE(synced_between(data, backup + 1, calls.size()));
  // The new set: each downloaded file synced before the rename that puts
  // it in place, and the launcher folder synced after the last of them.
  const std::string download = data + "/" + kClientDownloadDirName;
  size_t last = 0;
  for (int i = 0; i < kClientSetFiles; ++i) {
    SCOPED_TRACE(names[i]);
    const std::string from = download + "/" + names[i];
    size_t placed = find(from, data + "/" + names[i]);
    ASSERT_LT(placed, calls.size()) << ReadText(trace);
    EXPECT_TRUE(synced_between(from, 0, placed));
    last = std::max(last, placed);
  }
  EXPECT_TRUE(synced_between(data, last + 1, calls.size()));
}

TEST_F(InterruptionTest, EveryFailedFileOperationEndsValid) {
  int points = 0;
  for (bool from_valid : {true, false}) {
    Reset(from_valid);
    int total = 0;
    {
      Scoped<FileOpFaults> counting(
          FileOpFaults{[&](FileOp, const std::string&) -> std::optional<int> {
            ++total;
            return std::nullopt;
          }});
      ASSERT_TRUE(Ensure(offer_));
    }
    ASSERT_GT(total, 20);
    for (int k = 1; k <= total; ++k) {
      Reset(from_valid);
      int seen = 0;
      FileOp failed = FileOp::kRemove;
      auto got = [&] {
        Scoped<FileOpFaults> kth_fails(
            FileOpFaults{[&](FileOp op, const std::string&) -> std::optional<int> {
              if (op == FileOp::kRemove) return std::nullopt;  // removals are not interruptions
              if (++seen != k) return std::nullopt;
              failed = op;
              return op == FileOp::kWrite || op == FileOp::kSync ? ENOSPC : EIO;
            }});
        return Ensure(offer_);
      }();
      if (seen < k) break;  // past the last interruption point
      ++points;
      std::string where = std::string(from_valid ? "update" : "first install") + ", failed " +
                          FileOpName(failed) + " #" + std::to_string(k);
      if (from_valid) {
        EXPECT_TRUE(got) << where;  // the old client stays in use
      }
      if (from_valid) {
        EXPECT_NE(ValidVersion(data_), "") << where;
      }
      ExpectNextStartValid(from_valid, where, false);
    }
  }
  std::printf("failed file operations tried: %d%s\n", points,
              HasFailure() ? "" : ", every one ended valid");
  EXPECT_GT(points, 20);
}

TEST_F(InterruptionTest, KilledAtEveryFileOperationEndsValid) {
  int points = 0, unusable = 0;
  for (bool from_valid : {true, false}) {
    for (int k = 1;; ++k) {
      Reset(from_valid);
      pid_t pid = SpawnChild(k);
      ASSERT_GT(pid, 0);
      int status = 0;
      ASSERT_EQ(morvi::testing::WaitForChild(pid, &status, kChildBound), pid);
      if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ValidVersion(data_), "1.4.10");
        break;  // finished before its k-th operation
      }
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      ++points;
      std::string where = std::string(from_valid ? "update" : "first install") + ", killed at #" +
                          std::to_string(k);
      if (ValidVersion(data_).empty()) ++unusable;
      if (from_valid && ValidVersion(data_).empty()) {
        // Cut short while parking or placing: the previous files are in the
        // hold folder or still in place, and the backup holds them verified.
        EXPECT_TRUE(fs::is_directory(data_ / kClientHoldDirName)) << where;
        EXPECT_EQ(ValidVersion(data_ / kClientBackupDirName), "1.4.2") << where;
      }
      ExpectNextStartValid(from_valid, where, true);
      ASSERT_LT(k, 400);
    }
  }
  std::printf("kill points tried: %d (%d left no valid set in the folder)%s\n", points, unusable,
              HasFailure() ? "" : ", every one ended valid");
  EXPECT_GT(points, 20);
}

TEST_F(InterruptionTest, ConcurrentInstallsInstallOnce) {
  Reset(true);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      if (EnsureClientJar(data_.string(), (data_ / kClientJarName).string(), offer_, nullptr)) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 3);
  EXPECT_EQ(ArchiveFetches("1.4.10"), 1U);
  EXPECT_EQ(ValidVersion(data_), "1.4.10");

  // Two launcher processes.
  Reset(true);
  backend_.ClearRequests();
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) {
    pid_t pid = SpawnChild(0);
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(morvi::testing::WaitForChild(pid, &status, kChildBound), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(ArchiveFetches("1.4.10"), 1U);
  EXPECT_EQ(ValidVersion(data_), "1.4.10");
}

}  // namespace
}  // namespace morvi::game::install_test
