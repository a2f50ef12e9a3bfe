/*
 * Exercises the runtime installer end to end: a fake https backend serves small ZIP archives,
 * EnsureJavaRuntime fetches and unpacks them, and the tests look at the data folder afterwards.
 * The fixture points the archive base at that backend, trusts its certificate authority and names
 * a payload folder it does not create, so Ensure has to download. Where a refusal is expected, the
 * tests check that nothing new was installed, and several also that the old runtime is back and
 * Leftovers is empty. The last tests cover the clean-up, first against an install under way and
 * then alone.
 */
#include "game/runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/core/paths.h"
#include "backend/transport.h"
#include "game/payload_install.h"
#include "testing/fake_backend.h"
#include "testing/stand_in_runtime.h"

namespace morvi::game {
namespace {

namespace fs = std::filesystem;
using testing::ZipEntry;

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of throwing.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Touch(const fs::path& path, const std::string& body = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << body;
}

std::string RunProgram(const std::string& program) {
  std::string out;
  FILE* pipe = ::popen((program + " --version 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() : backend_(testing::FakeBackend::Scheme::kHttps) {}

  void SetUp() override {
    // The process id and the test name keep runs side by side apart; remove_all then clears what
    // an earlier run with the same id left.
    dir_ = fs::temp_directory_path() /
           ("morvi-runtime-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    data_ = dir_ / "Morvi";
    fs::create_directories(data_);
    Touch(data_ / "config.json", "{\"keep\":true}");
    payload_.emplace(PayloadLocation{(dir_ / "no-payload").string()});
    auto name = ResolveJreDownload("linux", BuildCpuName());
    ASSERT_TRUE(name);
    archive_path_ = "/runtime/" + name->file_name;
    Serve(testing::StandInRuntimeEntries());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes each archive under a new number. SetUp makes served-0.zip, a good runtime, which later
  // tests hand to other backends; a test calls Serve again to change the answer.
  void Serve(const std::vector<ZipEntry>& entries) {
    fs::path zip = dir_ / ("served-" + std::to_string(served_++) + ".zip");
    ASSERT_TRUE(testing::WriteZip(zip.string(), entries));
    backend_.On("GET", archive_path_, testing::FileReply(zip.string()));
  }
  Status Ensure() {
    return EnsureJavaRuntime(data_.string(), (data_ / "jre/bin/java").string(), nullptr);
  }
  size_t Fetches() { return backend_.RequestsTo(archive_path_).size(); }
  // Entries of the data folder other than the runtime and the settings.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data_)) {
      std::string n = e.path().filename().string();
      if (n != "jre" && n != "config.json") names.push_back(n);
    }
    return names;
  }

  // Declared before runtime_, whose initialiser asks it for its address. Members are destroyed in
  // reverse order, so the overrides below are undone while the backend still exists.
  testing::FakeBackend backend_;
  Scoped<http::TrustedAuthorities> trust_{http::TrustedAuthorities{testing::FakeBackend::CaFile()}};
  Scoped<RuntimeOptions> runtime_{RuntimeOptions{backend_.Url("/runtime/")}};
  std::optional<Scoped<PayloadLocation>> payload_;
  fs::path dir_, data_;
  std::string archive_path_;
  int served_ = 0;
};

TEST(ResolveJreDownloadTest, NamesTheArchiveOfTheProcessor) {
  struct Case {
    const char* cpu;
    const char* file;
  } cases[] = {{"amd64", "jre-linux-x64.zip"}, {"arm64", "jre-linux-arm64.zip"}};
  for (const auto& c : cases) {
    auto got = ResolveJreDownload("linux", c.cpu);
    ASSERT_TRUE(got) << c.cpu;
    EXPECT_EQ(got->file_name, c.file);
    EXPECT_TRUE(got->url.ends_with(std::string("/") + c.file)) << got->url;
  }
  auto bad = ResolveJreDownload("linux", "386");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("386"), std::string::npos);
}

TEST_F(RuntimeTest, DownloadsAnExecutableRuntimeAndThenKeepsIt) {
  // The second Ensure runs only when the first failed, since GoogleTest evaluates the streamed
  // message on failure alone.
  ASSERT_TRUE(Ensure()) << Ensure().error().Text();
  fs::path java = data_ / "jre/bin/java";
  EXPECT_TRUE(fs::exists(data_ / "jre/lib/jvm.cfg"));
  EXPECT_EQ(RunProgram(java.string()), "stand-in java --version\n");
  struct stat st {};
  ASSERT_EQ(::stat(java.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u);
  EXPECT_TRUE(Leftovers().empty());  // archive and scratch folder gone
  auto requests = backend_.RequestsTo(archive_path_);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].query.starts_with("t=")) << requests[0].query;

  ASSERT_TRUE(Ensure());
  EXPECT_EQ(Fetches(), 1u);
}

TEST_F(RuntimeTest, ARuntimeWithoutJvmCfgIsDownloadedAgain) {
  Touch(data_ / "jre/bin/java", "old");
  ASSERT_TRUE(Ensure());
  EXPECT_EQ(Fetches(), 1u);
  EXPECT_TRUE(fs::exists(data_ / "jre/lib/jvm.cfg"));
  EXPECT_EQ(Slurp(data_ / "jre/bin/java"), testing::kStandInJavaScript);
}

TEST_F(RuntimeTest, AnArchiveOfTheRuntimeFolderItselfIsInstalled) {
  // A top folder called jre does not start with "jdk-", so the search finds no match and the
  // installer falls back on the runtime folder's own name.
  Serve(testing::StandInRuntimeEntries("jre"));
  ASSERT_TRUE(Ensure());
  EXPECT_EQ(Slurp(data_ / "jre/bin/java"), testing::kStandInJavaScript);
}

TEST_F(RuntimeTest, ABadArchiveChangesNothingOutsideItsScratchFolder) {
  auto complete = testing::StandInRuntimeEntries();
  // Puts the bad entry ahead of an otherwise complete runtime, so a refusal comes from that entry
  // and not from something missing.
  auto with = [&](std::vector<ZipEntry> extra) {
    auto entries = complete;
    entries.insert(entries.begin(), extra.begin(), extra.end());
    return entries;
  };
  // The scratch folder lies in the data folder, so ../config.json is the settings file itself.
  // From jdk-1-jre the link target ../.. is the data folder: following it would put jvm.cfg there,
  // where Leftovers would list it. Mode 0120777 marks a link and 0100755 an executable file.
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  } cases[] = {
      {"entry climbing out", with({{"../config.json", "{\"owned\":true}"}})},
      {"entry climbing out of its top folder", with({{"jdk-1-jre/../../config.json", "owned"}})},
      {"link out of the folder",
       {{"jdk-1-jre/lib", "../..", 0120777},
        {"jdk-1-jre/lib/jvm.cfg", "owned"},
        {"jdk-1-jre/bin/java", "#!/bin/sh\n", 0100755}}},
      {"no jvm.cfg", {{"jdk-1-jre/bin/java", "#!/bin/sh\n", 0100755}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from an old runtime without jvm.cfg: incomplete, so the download is tried,
    // and recognisable, so the test can tell that it stayed.
    fs::remove_all(data_ / "jre");
    Touch(data_ / "jre/bin/java", "old runtime");
    Serve(c.entries);
    EXPECT_FALSE(Ensure());
    EXPECT_EQ(Slurp(data_ / "config.json"), "{\"keep\":true}");
    EXPECT_EQ(Slurp(data_ / "jre/bin/java"), "old runtime");
    EXPECT_FALSE(fs::exists(dir_ / "jvm.cfg"));
    EXPECT_FALSE(fs::exists(data_ / "lib"));
    EXPECT_TRUE(Leftovers().empty());
  }
  // Not a ZIP at all.
  backend_.On("GET", archive_path_, testing::BytesOfSize(4096));
  EXPECT_FALSE(Ensure());
  EXPECT_EQ(Slurp(data_ / "jre/bin/java"), "old runtime");
}

TEST_F(RuntimeTest, OnlyHttpsIsFollowed) {
  testing::FakeBackend plain;
  // The good archive from SetUp, so a fetch would have installed it. The failures and the request
  // count of 0 show that plain http was refused before anything was asked of this server.
  plain.On("GET", archive_path_, testing::FileReply((dir_ / "served-0.zip").string()));
  backend_.On("GET", archive_path_, testing::Redirect(plain.Url(archive_path_)));
  EXPECT_FALSE(Ensure());
  Scoped<RuntimeOptions> from_plain(RuntimeOptions{plain.Url("/runtime/")});
  EXPECT_FALSE(Ensure());
  EXPECT_EQ(plain.RequestCount(), 0u);
  EXPECT_FALSE(fs::exists(data_ / "jre"));
}

TEST_F(RuntimeTest, RedirectsStayOnTheRuntimeHost) {
  testing::FakeBackend other(testing::FakeBackend::Scheme::kHttps);
  other.On("GET", archive_path_, testing::FileReply((dir_ / "served-0.zip").string()));
  // The other host also speaks https and serves a good archive, so the change of host is the one
  // thing left to refuse.
  backend_.On("GET", archive_path_, testing::Redirect(other.Url(archive_path_)));
  auto refused = Ensure();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("redirected to another host"), std::string::npos)
      << refused.error().Text();
  EXPECT_EQ(other.RequestCount(), 0u);
  EXPECT_FALSE(fs::exists(data_ / "jre"));

  backend_.On("GET", "/moved/runtime.zip", testing::FileReply((dir_ / "served-0.zip").string()));
  backend_.On("GET", archive_path_, testing::Redirect(backend_.Url("/moved/runtime.zip")));
  auto followed = Ensure();
  EXPECT_TRUE(followed) << followed.error().Text();
}

// The bound at its production value, with a length that says so and with
// none; a download that fails leaves nothing of itself.
TEST_F(RuntimeTest, ADownloadPastItsBoundIsCutOffAndRemoved) {
  // Sets the length without writing data, so a file of 256 MiB costs next to no disk where the
  // file system keeps holes.
  auto sparse = [&](int64_t size) {
    fs::path path = dir_ / ("sparse-" + std::to_string(size));
    std::ofstream(path).close();
    fs::resize_file(path, static_cast<uintmax_t>(size));
    return path.string();
  };
  const int64_t bound = kMaxRuntimeArchiveBytes;
  ASSERT_EQ(bound, int64_t{256} << 20);
  Touch(data_ / "jre/bin/java", "old runtime");
  struct Case {
    const char* what;
    int64_t size;
    bool chunked;
    const char* error;
  } cases[] = {
      {"a length past the bound", bound + 1, false, "larger than 268435456 bytes"},
      {"a stream past the bound", bound + 1, true, "larger than 268435456 bytes"},
      // Downloaded whole; not an archive.
      {"a stream of exactly the bound", bound, true, "could not open"},
  };
  // One byte decides: 268435457 bytes are refused with or without a stated length, while exactly
  // 268435456 pass the bound and fail later, as zeros are no ZIP archive.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Reply reply = testing::FileReply(sparse(c.size));
    reply.chunked = c.chunked;
    backend_.On("GET", archive_path_, reply);
    auto st = Ensure();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Text().find(c.error), std::string::npos) << st.error().Text();
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(Slurp(data_ / "jre/bin/java"), "old runtime");
    fs::remove(dir_ / ("sparse-" + std::to_string(c.size)));
  }
}

// An entry path of 32,000 levels is refused with a short error, and
// nothing of it stays.
TEST_F(RuntimeTest, ADeepEntryIsRefusedWithAShortError) {
  // One top folder, 31,998 times "a/" and the file make 32,000 levels. The name is 64,007 bytes,
  // just under the 65,535 that a ZIP entry name can have.
  std::string name = "jdk-1-jre/";
  for (int i = 0; i < 32000 - 2; ++i) name += "a/";
  name += "f";
  auto entries = testing::StandInRuntimeEntries("jdk-1-jre");
  entries.push_back({name, "x"});
  Serve(entries);
  auto st = Ensure();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("levels deep"), std::string::npos);
  // An error that quoted the whole entry name would be over 64,000 characters.
  EXPECT_LT(st.error().Text().size(), 400u) << st.error().Text().size();
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_FALSE(fs::exists(data_ / "jre"));
}

TEST_F(RuntimeTest, TwoCallsAtOnceDownloadOnce) {
  Status a, b;
  // The lock lets one call through to download; the other then finds the runtime complete. Both
  // results are read after the joins.
  std::thread first([&] { a = Ensure(); });
  std::thread second([&] { b = Ensure(); });
  first.join();
  second.join();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_EQ(Fetches(), 1u);
}

TEST_F(RuntimeTest, CleanupWaitsForARuntimeBeingUnpacked) {
  // A second sign-in's clean-up starts while the first is unpacking.
  std::thread cleanup;
  // -1 tells a clean-up that has not answered from one that removed nothing.
  std::atomic<int> removed{-1};
  auto progress = [&](const std::string&, const std::string&, int) {
    // Starts the clean-up once, at the first report made while the archive lies in the data
    // folder. Reports come from inside EnsureJavaRuntime, which holds the runtime lock; the pause
    // gives the clean-up time to reach that lock. If it did not wait there, it would remove the
    // archive.
    if (cleanup.joinable() || !fs::exists(data_ / fs::path(archive_path_).filename())) return;
    cleanup = std::thread([&] { removed = CleanupStaleDownloads(data_.string(), nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  Status ensured = EnsureJavaRuntime(data_.string(), (data_ / "jre/bin/java").string(), progress);
  ASSERT_TRUE(cleanup.joinable());
  cleanup.join();
  EXPECT_TRUE(ensured) << ensured.error().Text();
  EXPECT_TRUE(JavaRuntimeComplete((data_ / "jre").string()));
  EXPECT_EQ(removed, 0);
}

TEST_F(RuntimeTest, CleanupRemovesOnlyStaleDownloads) {
  struct Case {
    const char* name;
    bool folder;
    bool removed;
  } cases[] = {
      {"jdk-21.0.5+11-jre", true, true},
      {"jdk-unpack-jre.ab12", true, true},
      {"jdk-21", true, false},
      {"jre", true, false},
      {"client-backup", true, false},
      {"jre-linux-x64.zip", false, true},
      {"jre-old.zip", false, true},
      {"jre-old.txt", false, false},
      {"notes.zip", false, false},
      {"x.bak", false, true},
      {"x.tmp", false, true},
      {"Morvi.jar.part", false, true},
      {"Morvi-v1.2.jar", false, true},
      {"Morvi-update-3.jar", false, true},
      {"Morvi-download.jar", false, true},
      {"Morvi.jar", false, false},
      {"Morvi.jar.sig", false, false},
      {"client-manifest.json", false, false},
      {"client-manifest.json.sig", false, false},
      {"other.jar", false, false},
      {"config.json", false, false},
      {"launcher.log", false, false},
  };
  int expected = 0;
  for (const auto& c : cases) {
    if (c.folder) {
      Touch(data_ / c.name / "inside");
    } else {
      Touch(data_ / c.name);
    }
    expected += c.removed;
  }
  // Its name is stale but its target must stay: jre-old.txt is in the table as kept.
  fs::create_symlink(data_ / "jre-old.txt", data_ / "link.tmp");
  std::vector<int> percents;
  int n = CleanupStaleDownloads(data_.string(), [&](const std::string&, const std::string&, int p) {
    percents.push_back(p);
  });
  EXPECT_EQ(n, expected + 1);
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(data_ / c.name), c.removed) << c.name;
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "link.tmp")));
  // One report for the search and one per entry. Ten table entries and the link make n 11, so the
  // last percentage is 10 * 100 / 11 = 90.
  ASSERT_EQ(percents.size(), static_cast<size_t>(n) + 1);
  EXPECT_EQ(percents[0], 0);
  EXPECT_EQ(percents.back(), (n - 1) * 100 / n);

  percents.clear();
  EXPECT_EQ(
      CleanupStaleDownloads((dir_ / "missing").string(), [&](const std::string&, const std::string&,
                                                             int p) { percents.push_back(p); }),
      0);
  // The search is reported, then the missing folder ends the call.
  EXPECT_EQ(percents.size(), 1u);
}

}  // namespace
}  // namespace morvi::game
