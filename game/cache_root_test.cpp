/*
 * Tests the cache folder checks against real files in a temporary home. CacheBuilder keeps the
 * index and data bytes in memory and writes them out after each change, so a test can build a
 * complete cache, spoil one detail and ask for the verdict. Further tests cover the exact end of
 * an index file, a FIFO in place of a file, and the creation of the folder with its progress
 * reports.
 */
#include "game/cache_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testing/temp_home.h"

namespace morvi::game {
namespace {

namespace fs = std::filesystem;

// Writes a small cache in the layout the client uses: an anchor, six index
// files and a data file whose sector headers name their archives.
class CacheBuilder {
 public:
  explicit CacheBuilder(fs::path dir) : dir_(std::move(dir)) { fs::create_directories(dir_); }

  // A complete cache: the three archives the client needs first.
  CacheBuilder& Complete() {
    Anchor("x");
    // Index files are declared empty first so that all of them exist on disk; the entries below
    // then lengthen files 1 and 5, file 1 to 1482 bytes and file 5 to 3594.
    for (int i = 0; i < kCacheIndexCount; ++i) Index(i, {});
    Entry(1, 167, 10, 1);
    Entry(1, 246, 20, 2);
    Entry(5, 598, 30, 3);
    return *this;
  }
  CacheBuilder& Anchor(const std::string& content) {
    Write(kCacheAnchorName, content);
    return *this;
  }
  // Marks the index as present, which makes Flush write the file even when it has no bytes.
  CacheBuilder& Index(int index, std::string bytes) {
    index_[index] = std::move(bytes);
    present_[index] = true;
    Flush();
    return *this;
  }
  // Index entry of `archive` (size, first sector) and that sector's header.
  CacheBuilder& Entry(int index, int archive, uint32_t size, uint32_t sector, int owner = -1,
                      int part = 0, int last = -1) {
    // Negative owner and last stand for the matching values, archive and index + 1, so a test
    // passes only the header field it wants wrong. Both buffers grow when needed and do not
    // shrink, so entries can be added in any order.
    std::string& idx = index_[index];
    size_t at = 6 * static_cast<size_t>(archive);
    if (idx.size() < at + 6) idx.resize(at + 6, '\0');
    Put24(idx, at, size);
    Put24(idx, at + 3, sector);
    size_t s = 520 * static_cast<size_t>(sector);
    if (data_.size() < s + 520) data_.resize(s + 520, '\0');
    int o = owner < 0 ? archive : owner;
    data_[s] = static_cast<char>(o >> 8);
    data_[s + 1] = static_cast<char>(o);
    data_[s + 2] = static_cast<char>(part >> 8);
    data_[s + 3] = static_cast<char>(part);
    data_[s + 7] = static_cast<char>(last < 0 ? index + 1 : last);
    Flush();
    return *this;
  }
  // Gives direct access to the bytes in memory, for damage that Entry cannot express, such as a
  // file cut short.
  CacheBuilder& Mutate(const std::function<void(std::vector<std::string>&, std::string&)>& f) {
    f(index_, data_);
    Flush();
    return *this;
  }
  // Deletes the file on disk only. The bytes stay in memory, and the next Flush writes an index or
  // data file again, so removal has to be the last step.
  void Remove(const std::string& name) { fs::remove(dir_ / name); }
  const fs::path& dir() const { return dir_; }

 private:
  static void Put24(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v >> 16);
    s[at + 1] = static_cast<char>(v >> 8);
    s[at + 2] = static_cast<char>(v);
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  // The data file is written even when empty; an index file only when it was declared or has
  // bytes.
  void Flush() {
    for (int i = 0; i < kCacheIndexCount; ++i)
      if (present_[i] || !index_[i].empty()) Write(CacheIndexName(i), index_[i]);
    Write(kCacheDataName, data_);
  }
  fs::path dir_;
  std::vector<std::string> index_ = std::vector<std::string>(kCacheIndexCount);
  std::vector<bool> present_ = std::vector<bool>(kCacheIndexCount, false);
  std::string data_;
};

class CacheRootTest : public testing::TempHomeTest {
 protected:
  fs::path Dir() const { return root_ / "cache-root"; }
};

// Each case starts from a complete cache and changes one thing, so a false verdict can be put down
// to that change. The 1481-byte index is one byte short of the end of entry 246, and the data file
// cut at 520 * 3 + 7 holds seven of the eight header bytes of sector 3. The case with first sector
// 0 writes an otherwise matching header at the start of the data file, so only the test for zero
// refuses it.
TEST_F(CacheRootTest, CompleteCacheAndEachWayItFallsShort) {
  struct Case {
    const char* name;
    std::function<void(CacheBuilder&)> spoil;
    bool complete;
  };
  const Case cases[] = {
      {"complete", [](CacheBuilder&) {}, true},
      {"empty anchor", [](CacheBuilder& b) { b.Anchor(""); }, false},
      {"no anchor", [](CacheBuilder& b) { b.Remove(kCacheAnchorName); }, false},
      {"index 3 missing", [](CacheBuilder& b) { b.Remove(CacheIndexName(3)); }, false},
      {"index 1 of 1481 bytes",
       [](CacheBuilder& b) { b.Mutate([](auto& idx, auto&) { idx[1].resize(1481); }); }, false},
      {"first sector 0", [](CacheBuilder& b) { b.Entry(5, 598, 30, 0); }, false},
      {"size 0", [](CacheBuilder& b) { b.Entry(1, 167, 0, 1); }, false},
      {"part number 1", [](CacheBuilder& b) { b.Entry(1, 246, 20, 2, -1, 1); }, false},
      {"last byte 1 for index 1", [](CacheBuilder& b) { b.Entry(1, 167, 10, 1, -1, 0, 1); }, false},
      {"other archive's sector", [](CacheBuilder& b) { b.Entry(1, 246, 20, 2, 245); }, false},
      {"data ends in the header",
       [](CacheBuilder& b) { b.Mutate([](auto&, auto& data) { data.resize(520 * 3 + 7); }); },
       false},
      {"data file missing", [](CacheBuilder& b) { b.Remove(kCacheDataName); }, false},
  };
  for (const auto& c : cases) {
    // The builder does not clear old files, so whatever the last case left behind must go first.
    fs::remove_all(Dir());
    CacheBuilder b(Dir());
    b.Complete();
    c.spoil(b);
    EXPECT_EQ(CheckCacheRoot(Dir()), c.complete) << c.name;
    EXPECT_EQ(CacheReadiness(Dir()), c.complete ? kCacheReadyText : kCacheWillFillText) << c.name;
  }
}

TEST_F(CacheRootTest, IndexOfExactlyTheEntrysEndHoldsIt) {
  CacheBuilder b(Dir());
  b.Complete();
  // Entry 246 ends at 246 * 6 + 6 = 1482, one byte more than in the failing case above.
  b.Mutate([](auto& idx, auto&) { idx[1].resize(1482); });
  EXPECT_TRUE(CacheEntryPresent(Dir(), 1, 246));
}

// The FIFO has no writer, so a plain blocking open would hang the test. It passes the existence
// check for index files and is refused when archive 598 is looked up in index 5.
TEST_F(CacheRootTest, AFifoInPlaceOfAnIndexDoesNotBlock) {
  CacheBuilder b(Dir());
  b.Complete();
  b.Remove(CacheIndexName(5));
  ASSERT_EQ(mkfifo((Dir() / CacheIndexName(5)).c_str(), 0600), 0);
  EXPECT_FALSE(CheckCacheRoot(Dir()));
}

TEST_F(CacheRootTest, EnsureCreatesTheFolderReportsAndTouchesNothing) {
  std::vector<std::string> details;
  auto progress = [&](const std::string& title, const std::string& detail, int64_t pct) {
    EXPECT_EQ(title, kCacheStepTitle);
    EXPECT_EQ(pct, 100);
    details.push_back(detail);
  };
  fs::path fresh = Dir() / "a" / "b";
  ASSERT_TRUE(EnsureCacheRootAt(fresh, progress));
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_EQ((fs::status(fresh).permissions() & fs::perms::all), static_cast<fs::perms>(0755));

  CacheBuilder b(Dir() / "full");
  b.Complete();
  // An unchanged write time on the data file shows that the calls below did not rewrite it.
  auto before = fs::last_write_time(b.dir() / kCacheDataName);
  ASSERT_TRUE(EnsureCacheRootAt(b.dir(), progress));
  ASSERT_TRUE(EnsureCacheRootAt(b.dir(), nullptr));
  EXPECT_EQ(fs::last_write_time(b.dir() / kCacheDataName), before);
  // Three calls succeeded but only two reported: the one with nullptr has nobody to tell.
  EXPECT_EQ(details, (std::vector<std::string>{kCacheWillFillText, kCacheReadyText}));

  EXPECT_FALSE(EnsureCacheRootAt("", progress));
  // A regular file in the middle of the path means the folder cannot be created.
  std::ofstream(Dir() / "file") << "x";
  EXPECT_FALSE(EnsureCacheRootAt(Dir() / "file" / "sub", progress));
}

TEST_F(CacheRootTest, EnsureUsesTheLauncherCacheFolder) {
  ASSERT_TRUE(EnsureCacheRoot(nullptr));
  EXPECT_TRUE(fs::is_directory(DataDir() / "game"));
}

}  // namespace
}  // namespace morvi::game
