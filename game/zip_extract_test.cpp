#include "game/zip_extract.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/stand_in_runtime.h"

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

// The CRC-32 of `len` zero bytes, in O(log len): the register advanced over
// zero bytes is a linear map, squared for each bit of the length.
uint32_t Crc32OfZeros(uint64_t len) {
  using Map = std::array<uint32_t, 32>;
  auto times = [](const Map& m, uint32_t v) {
    uint32_t sum = 0;
    for (size_t i = 0; v != 0; ++i, v >>= 1)
      if (v & 1) sum ^= m[i];
    return sum;
  };
  auto square = [&](const Map& m) {
    Map out{};
    for (size_t i = 0; i < 32; ++i) out[i] = times(m, m[i]);
    return out;
  };
  Map op{};  // one zero bit
  op[0] = 0xEDB88320U;
  for (size_t i = 1; i < 32; ++i) op[i] = 1U << (i - 1);
  op = square(square(square(op)));  // one zero byte
  uint32_t reg = 0xFFFFFFFFU;
  for (; len != 0; len >>= 1, op = square(op))
    if (len & 1) reg = times(op, reg);
  return ~reg;
}

// A stored ZIP of files of zeros (and folders, names ending in "/"),
// written with the files' bytes as holes: a gibibyte of content costs no
// disk until it is unpacked.
struct SparseEntry {
  std::string name;
  uint64_t size = 0;
};
bool WriteSparseZip(const fs::path& path, const std::vector<SparseEntry>& entries) {
  auto le = [](std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  auto put = [&](const std::string& bytes, uint64_t at) {
    ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) ==
                   static_cast<ssize_t>(bytes.size());
  };
  std::string central;
  uint64_t at = 0;
  for (const auto& e : entries) {
    uint32_t crc = Crc32OfZeros(e.size);
    bool dir = e.name.ends_with('/');
    std::string local;
    le(local, 0x04034b50, 4);
    le(local, 20, 2);      // version needed
    le(local, 0x0800, 2);  // UTF-8 name
    le(local, 0, 2);       // stored
    le(local, 0, 2);       // time
    le(local, 0x21, 2);    // 1980-01-01
    le(local, crc, 4);
    le(local, e.size, 4);
    le(local, e.size, 4);
    le(local, e.name.size(), 2);
    le(local, 0, 2);
    local += e.name;
    put(local, at);
    le(central, 0x02014b50, 4);
    le(central, 0x031E, 2);  // made on Unix
    le(central, 20, 2);
    le(central, 0x0800, 2);
    le(central, 0, 2);
    le(central, 0, 2);
    le(central, 0x21, 2);
    le(central, crc, 4);
    le(central, e.size, 4);
    le(central, e.size, 4);
    le(central, e.name.size(), 2);
    le(central, 0, 2);
    le(central, 0, 2);
    le(central, 0, 2);
    le(central, 0, 2);
    le(central, uint64_t{dir ? 040755U : 0100644U} << 16, 4);
    le(central, at, 4);
    central += e.name;
    at += local.size() + e.size;
  }
  std::string end;
  le(end, 0x06054b50, 4);
  le(end, 0, 4);
  le(end, entries.size(), 2);
  le(end, entries.size(), 2);
  le(end, central.size(), 4);
  le(end, at, 4);
  le(end, 0, 2);
  put(central, at);
  put(end, at + central.size());
  return ::close(fd) == 0 && ok;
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
      {"many.zip", "more than 1000 files and folders"},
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

// The bounds as the runtime meets them, each at its production value and
// at one past it.
TEST_F(ZipTest, ProductionBoundsHoldExactlyAtTheirValues) {
  const ExtractOptions bounds;
  ASSERT_EQ(bounds.max_total_bytes, uint64_t{1} << 30);
  ASSERT_EQ(bounds.max_entries, 10000U);
  ASSERT_EQ(bounds.max_depth, 32U);
  ASSERT_EQ(bounds.max_ratio, 100U);

  // The writer's checksums are those of libzip.
  fs::path probe = root_ / "probe.zip";
  ASSERT_TRUE(morvi::testing::WriteZip(probe.string(), {{"z", std::string(5000, '\0')}}));
  int err = 0;
  zip_t* z = zip_open(probe.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  zip_stat_t zs;
  ASSERT_EQ(zip_stat_index(z, 0, 0, &zs), 0);
  EXPECT_EQ(zs.crc, Crc32OfZeros(5000));
  zip_discard(z);

  auto chain = [](size_t levels) {
    std::string name;
    for (size_t i = 1; i < levels; ++i) name += "d/";
    return name + "f";
  };
  auto own_folders = [](size_t files) {
    std::vector<SparseEntry> out;
    out.reserve(files + 1);
    for (size_t i = 0; i < files; ++i) out.push_back({"d" + std::to_string(i) + "/f", 0});
    return out;
  };
  const uint64_t cap = bounds.max_total_bytes;
  struct Case {
    const char* what;
    std::vector<SparseEntry> entries;
    const char* error;  // nullptr: unpacks
  };
  const Case cases[] = {
      {"exactly the byte cap", {{"jre/", 0}, {"jre/a", cap - 1}, {"jre/b", 1}}, nullptr},
      {"a byte more", {{"jre/a", cap}, {"jre/b", 1}}, "unpacks to more than 1073741824 bytes"},
      {"32 levels", {{chain(32), 0}}, nullptr},
      {"33 levels", {{chain(33), 0}}, "is more than 32 levels deep"},
      // 5,000 files, each in a folder only its path names.
      {"exactly the file and folder cap", own_folders(5000), nullptr},
      {"one folder more",
       [&] {
         auto e = own_folders(5000);
         e.push_back({"extra/", 0});
         return e;
       }(),
       "more than 10000 files and folders"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest_);
    fs::path archive = root_ / "bounds.zip";
    ASSERT_TRUE(WriteSparseZip(archive, c.entries));
    auto st = ExtractZipArchive(archive.string(), dest_.string(), nullptr);
    if (c.error == nullptr) {
      EXPECT_TRUE(st) << st.error().Text();
      const auto& last = c.entries.back();
      std::error_code ec;
      EXPECT_EQ(fs::file_size(dest_ / last.name, ec), last.size);
    } else {
      EXPECT_FALSE(st);
      if (st) continue;
      EXPECT_NE(st.error().Text().find(c.error), std::string::npos) << st.error().Text();
      EXPECT_FALSE(fs::exists(dest_) && !fs::is_empty(dest_));
    }
  }
  fs::remove_all(dest_);

  // A file may unpack to a mebibyte whatever its size packed; past that,
  // to 100 times its packed size.
  fs::path packed = root_ / "packed.zip";
  ASSERT_TRUE(
      morvi::testing::WriteZip(packed.string(), {{"jre/small", std::string(1 << 20, '\0')}}));
  EXPECT_TRUE(ExtractZipArchive(packed.string(), dest_.string(), nullptr));
  auto bomb = ExtractZipArchive(Archive("bomb.zip"), dest_.string(), nullptr);
  ASSERT_FALSE(bomb);
  EXPECT_NE(bomb.error().Text().find("\"zeros\": it unpacks to 67108864 bytes from"),
            std::string::npos)
      << bomb.error().Text();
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
