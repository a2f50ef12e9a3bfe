/*
 * Tests when the SHA-256 of a file may be taken from memory, looked up by the file's stat data,
 * and when the file has to be hashed again. Files live in a folder made afresh for each test and
 * are left alone briefly after writing, because a digest taken too soon after a change is not
 * kept. The last test passes made-up times to RememberDigest instead of waiting.
 */
#include "net/digest_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "net/download.h"
#include "game/file_ops.h"

namespace morvi::game {
namespace {

namespace fs = std::filesystem;

class DigestMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs at the same time apart; a folder left by an earlier
    // process with the same id is cleared.
    dir_ = fs::temp_directory_path() /
           ("morvi-digest-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes `text` and lets the change settle, so that hashing remembers it.
  std::string Settled(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    // Must be longer than the margin RememberDigest asks for; the last test shows that 5 ms is too
    // short.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    return p.string();
  }
  static struct stat Stat(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st;
  }
  fs::path dir_;
};

TEST_F(DigestMemoryTest, AnyChangeToTheFileIsHashedAgain) {
  std::string a = Settled("a", "first bytes");
  auto first = FileSha256Hex(a);
  ASSERT_TRUE(first);
  EXPECT_EQ(RememberedDigest(Stat(a)), *first);

  // Same size, modification time put back: the change time still moves.
  struct stat before = Stat(a);
  {
    int fd = ::open(a.c_str(), O_WRONLY);
    // Overwrites one byte in place, so the inode and the size stay the same.
    ASSERT_EQ(::pwrite(fd, "F", 1, 0), 1);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
  }
  auto second = FileSha256Hex(a);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);

  // Another file of the same size under the same name.
  std::string b = Settled("b", "first bytes");
  ASSERT_EQ(::rename(b.c_str(), a.c_str()), 0);
  // The old content is back under this name, so the answer must be the first digest, not the
  // second.
  EXPECT_EQ(FileSha256Hex(a).value_or(""), *first);
}

TEST_F(DigestMemoryTest, OnlyOurOwnRenamesKeepTheDigest) {
  std::string a = Settled("a", "bytes of a"), b = Settled("b", "bytes of b");
  ASSERT_TRUE(FileSha256Hex(a));
  ASSERT_TRUE(FileSha256Hex(b));
  std::string a2 = (dir_ / "a2").string(), b2 = (dir_ / "b2").string();
  ASSERT_TRUE(RenamePath(a, a2));
  EXPECT_TRUE(RememberedDigest(Stat(a2)));
  ASSERT_EQ(::rename(b.c_str(), b2.c_str()), 0);  // someone else's rename
  EXPECT_FALSE(RememberedDigest(Stat(b2)));
}

TEST_F(DigestMemoryTest, AFreshChangeIsNotRemembered) {
  std::string a = Settled("a", "bytes");
  struct stat st = Stat(a);
  struct timespec just_after = st.st_ctim;
  just_after.tv_nsec += 5'000'000;  // hashing began 5 ms after the last change
  // Nanoseconds must stay below one second: 998'000'000 plus 5'000'000 is 1'003'000'000, which
  // becomes one more second and 3'000'000.
  if (just_after.tv_nsec >= 1'000'000'000) {
    just_after.tv_sec += 1;
    just_after.tv_nsec -= 1'000'000'000;
  }
  RememberDigest(st, st, just_after, "x");
  EXPECT_FALSE(RememberedDigest(st));
  struct stat changed = st;
  changed.st_ctim.tv_nsec ^= 1;  // changed while it was hashed
  // Hashing starts more than four seconds after the change here, so only the differing stat data
  // can cause the refusal.
  RememberDigest(st, changed, {st.st_ctim.tv_sec + 5, 0}, "x");
  EXPECT_FALSE(RememberedDigest(st));
  // The same late start with matching stat data is accepted, which shows that the two refusals
  // above came from their own conditions.
  RememberDigest(st, st, {st.st_ctim.tv_sec + 5, 0}, "x");
  EXPECT_EQ(RememberedDigest(st), "x");
}

}  // namespace
}  // namespace morvi::game
