#include "game/zip_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "testing/files.h"

namespace morvi::game {
namespace {

namespace fs = std::filesystem;
using morvi::testing::ReadFileText;

// Every path under `root` except those under `skip`.
std::set<std::string> Tree(const fs::path& root, const fs::path& skip) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    out.insert(fs::relative(it->path(), root).string());
  }
  return out;
}

// The archives of make_zip_corpus.py, made once per test process in a
// folder of its own (CTest runs tests as parallel processes).
class Corpus {
 public:
  Corpus() {
    dir_ = fs::temp_directory_path() / ("morvi-zip-corpus-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::string cmd =
        std::string("python3 '") + MORVI_ZIP_CORPUS_SCRIPT + "' '" + dir_.string() + "'";
    made_ = std::system(cmd.c_str()) == 0;
  }
  ~Corpus() { fs::remove_all(dir_); }
  bool made() const { return made_; }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  bool made_ = false;
};

const Corpus& TheCorpus() {
  static const Corpus corpus;
  return corpus;
}

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // python3 is a test dependency: without it these tests fail, not skip.
    ASSERT_TRUE(TheCorpus().made()) << "python3 " << MORVI_ZIP_CORPUS_SCRIPT << " failed";
    root_ = fs::temp_directory_path() /
            ("morvi-zip-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    dest_ = root_ / "target";
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "outside" / "victim") << "untouched";
  }
  void TearDown() override { fs::remove_all(root_); }
  static std::string Archive(const char* name) { return (TheCorpus().dir() / name).string(); }

  fs::path root_;
  fs::path dest_;
};

TEST_F(ZipTest, HostileArchivesWriteNothingOutsideTheTarget) {
  struct Case {
    const char* archive;
    const char* error;  // part of the error text
    // Made in the target before extraction.
    const char* planted_link = nullptr;
  };
  const Case cases[] = {
      {"parent.zip", "\"../x\": its path leaves the target folder"},
      {"dotdot.zip", "\"..\": its path leaves the target folder"},
      {"nested.zip", "\"a/../../x\": its path leaves the target folder"},
      {"link.zip", "refusing to unpack through link"},
      {"crc.zip", "CRC"},
      {"bomb.zip", "unpacks to more than 1048576 bytes"},
      {"many.zip", "more than 1000 entries"},
      // A link already in the target is neither followed for a folder nor
      // written through for a file.
      {"good.zip", "refusing to unpack through bin", "bin"},
  };
  ExtractOptions small;
  small.max_entries = 1000;
  small.max_total_bytes = 1 << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    fs::remove_all(dest_);
    if (c.planted_link) {
      fs::create_directories(dest_);
      fs::create_directory_symlink(root_ / "outside", dest_ / c.planted_link);
    }
    auto before = Tree(root_, dest_);
    auto st = ExtractZipArchive(Archive(c.archive), dest_.string(), nullptr, small);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Text().find(c.error), std::string::npos) << st.error().Text();
    EXPECT_EQ(Tree(root_, dest_), before);
    EXPECT_EQ(ReadFileText(root_ / "outside" / "victim"), "untouched");
  }
  // A refused name fails before anything is written, even entries before it.
  fs::remove_all(dest_);
  ASSERT_FALSE(ExtractZipArchive(Archive("parent.zip"), dest_.string(), nullptr));
  EXPECT_FALSE(fs::exists(dest_ / "ok.txt"));
}

TEST_F(ZipTest, UnpacksInsideTheTargetWithSafeModes) {
  fs::create_directories(dest_);
  // A link where a file will go is replaced, not written through.
  fs::create_symlink(root_ / "outside" / "victim", dest_ / "notes.txt");
  std::vector<std::tuple<std::string, std::string, int>> reports;
  auto progress = [&](const std::string& t, const std::string& d, int p) {
    reports.emplace_back(t, d, p);
  };
  ExtractOptions keep_exec;
  keep_exec.keep_owner_execute = true;
  ::umask(022);
  ASSERT_TRUE(ExtractZipArchive(Archive("good.zip"), dest_.string(), progress, keep_exec));

  EXPECT_EQ(ReadFileText(dest_ / "b"), "b");
  EXPECT_EQ(ReadFileText(dest_ / "c"), "c");
  EXPECT_EQ(ReadFileText(dest_ / "..data" / "d"), "d");
  EXPECT_EQ(ReadFileText(dest_ / "etc" / "x"), "x");
  EXPECT_TRUE(fs::is_directory(dest_ / "dir"));
  EXPECT_FALSE(fs::is_symlink(dest_ / "notes.txt"));
  EXPECT_EQ(ReadFileText(dest_ / "notes.txt"), "plain");
  EXPECT_EQ(ReadFileText(root_ / "outside" / "victim"), "untouched");
  struct Mode {
    const char* path;
    int mode;
  };
  for (auto [path, mode] : {Mode{"bin/java", 0744}, Mode{"bin/suid", 0744}, Mode{"notes.txt", 0644},
                            Mode{"dir", 0755}}) {
    struct stat st {};
    ASSERT_EQ(::stat((dest_ / path).c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(mode)) << path;
  }
  // One report per file entry, counting the entries, ending at 100 %.
  ASSERT_EQ(reports.size(), 8U);
  EXPECT_EQ(std::get<0>(reports.back()), "Unpacking");
  EXPECT_EQ(std::get<1>(reports.back()), "9 of 9 entries");
  EXPECT_EQ(std::get<2>(reports.back()), 100);

  // Without the option no execute bit is kept.
  fs::remove_all(dest_);
  ASSERT_TRUE(ExtractZipArchive(Archive("good.zip"), dest_.string(), nullptr));
  EXPECT_EQ(morvi::testing::FileMode(dest_ / "bin" / "java"), 0644);
}

TEST_F(ZipTest, FoldersOnlyReportNothing) {
  int reports = 0;
  ASSERT_TRUE(ExtractZipArchive(Archive("dirs.zip"), dest_.string(),
                                [&](const std::string&, const std::string&, int) { ++reports; }));
  EXPECT_TRUE(fs::is_directory(dest_ / "one" / "two"));
  EXPECT_EQ(reports, 0);
}

// Several workers share the entries of a large archive.
TEST_F(ZipTest, ConcurrentWorkersUnpackEveryFile) {
  ASSERT_TRUE(ExtractZipArchive(Archive("many.zip"), dest_.string(), nullptr));
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dest_)) files += e.is_regular_file();
  EXPECT_EQ(files, 3000U);
  EXPECT_EQ(ReadFileText(dest_ / "f02999"), "x");
}

TEST_F(ZipTest, ArchiveThatIsNotAFileFailsWithoutBlocking) {
  fs::create_directories(dest_);
  std::string fifo = (root_ / "fifo.zip").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ExtractZipArchive(fifo, dest_.string(), nullptr));
  EXPECT_EQ(ReadJarManifestAttribute(fifo), "");
  EXPECT_FALSE(ExtractZipArchive((root_ / "missing.zip").string(), dest_.string(), nullptr));
}

TEST_F(ZipTest, ClientVersionFromMarkerThenArchive) {
  fs::create_directories(dest_);
  fs::copy_file(Archive("good.zip"), dest_ / "Morvi.jar");
  // The attribute line ends in "\r\r\n" and its value in a space.
  EXPECT_EQ(ReadJarManifestAttribute((dest_ / "Morvi.jar").string()), "2.5.1");
  EXPECT_EQ(InstalledClientVersion(dest_.string()), "2.5.1");

  ASSERT_TRUE(WriteClientVersionMarker(dest_.string(), "   "));
  EXPECT_EQ(InstalledClientVersion(dest_.string()), "2.5.1");
  ASSERT_TRUE(WriteClientVersionMarker(dest_.string(), "3.1.0\n"));
  EXPECT_EQ(InstalledClientVersion(dest_.string()), "3.1.0");
  EXPECT_EQ(ReadFileText(dest_ / kClientVersionMarkerName), "3.1.0\n");
  EXPECT_EQ(morvi::testing::FileMode(dest_ / kClientVersionMarkerName), 0644);

  // No marker and an archive without the attribute, or no folder at all.
  fs::remove(dest_ / kClientVersionMarkerName);
  fs::copy_file(Archive("dirs.zip"), dest_ / "Morvi.jar", fs::copy_options::overwrite_existing);
  EXPECT_EQ(InstalledClientVersion(dest_.string()), "");
  EXPECT_FALSE(WriteClientVersionMarker((root_ / "missing").string(), "1.0.0"));
  EXPECT_EQ(InstalledClientVersion((root_ / "missing").string()), "");
}

}  // namespace
}  // namespace morvi::game
