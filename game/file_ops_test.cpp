/*
 * Runs tree copying, tree removal and synced file writes against a real temporary directory and
 * checks what is on disk afterwards, on success and on failure. The fixture gives each test its
 * own directory and a fixed umask, so that exact mode bits can be compared, and it can install a
 * fault hook that reports a full disk for a chosen kind of operation. Read-only trees, dangling
 * links, FIFOs and a very deep directory chain serve as the hard inputs.
 */
#include "game/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/files.h"

namespace morvi::game {
namespace {

namespace fs = std::filesystem;
using morvi::testing::FileMode;
using morvi::testing::ReadFileText;

class FileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and neighbouring tests out of each
    // other's directory.
    dir_ = fs::temp_directory_path() /
           ("morvi-fileops-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_mask_ = ::umask(022);
  }
  void TearDown() override {
    faults_.reset();
    ::umask(old_mask_);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::end(it); ++it)
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  void Write(const fs::path& p, const std::string& text, int mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
  }
  // Fails the first operation of `kind` with ENOSPC.
  void FailFirst(FileOp kind) {
    // The hook answers with an errno to inject, or nullopt to let the operation through. It keeps
    // no count: operations of `kind` go on being answered with ENOSPC until faults_ is reset.
    faults_.emplace(FileOpFaults{[kind](FileOp op, const std::string&) -> std::optional<int> {
      if (op == kind) return ENOSPC;
      return std::nullopt;
    }});
  }
  fs::path dir_;
  mode_t old_mask_ = 0;
  std::optional<Scoped<FileOpFaults>> faults_;
};

TEST_F(FileOpsTest, CopyTreeKeepsLinksModesAndAReadOnlyPayloadCopyIsRemovable) {
  fs::path src = dir_ / "payload/jre";
  // The directories get mode 0555 only once their entries exist, since an ordinary user cannot
  // create files in a directory without the write bit.
  Write(src / "bin/java-real", "#!java", 0750);
  Write(src / "lib/jvm.cfg", "-server KNOWN\n", 0444);
  fs::create_symlink("java-real", src / "bin/java");
  fs::create_symlink("../../outside", src / "lib/escape");  // dangling, copied as it is
  ::chmod((src / "lib").c_str(), 0555);
  ::chmod((src / "bin").c_str(), 0555);
  ::chmod(src.c_str(), 0555);

  fs::path dst = dir_ / "copy";
  auto copied = CopyTree(src.string(), dst.string());
  ASSERT_TRUE(copied) << copied.error().Text();
  EXPECT_EQ(fs::read_symlink(dst / "bin/java"), "java-real");
  EXPECT_EQ(fs::read_symlink(dst / "lib/escape"), "../../outside");
  // Reads through the copied link, which resolves inside the copy because its target is relative.
  EXPECT_EQ(ReadFileText(dst / "bin/java"), "#!java");
  EXPECT_EQ(FileMode(dst / "bin/java-real"), 0750);
  EXPECT_EQ(FileMode(dst / "lib/jvm.cfg"), 0644);  // the owner may write every copy
  // The source directory is 0555; with the owner's write bit (0200) added it becomes 0755. Without
  // that bit an ordinary user could not unlink the entries when the copy is removed below.
  EXPECT_EQ(FileMode(dst / "lib"), 0755);
  EXPECT_EQ(FileMode(dst), 0755);
  EXPECT_TRUE(RemoveTree(dst.string()));
  EXPECT_FALSE(fs::exists(dst));
}

// A chain far deeper than a path may be long, with files and a link out on
// the way: removed with one descriptor at a time, the link's target kept.
TEST_F(FileOpsTest, RemoveTreeRemovesAChainOfAnyDepth) {
  Write(dir_ / "outside/keep", "kept");
  fs::path root = dir_ / "deep";
  fs::create_directory(root);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Each level adds "/d", so the full path would be about 64000 bytes, far beyond Linux's PATH_MAX
  // of 4096. The chain is therefore built relative to the parent's descriptor.
  constexpr int kDepth = 32000;
  for (int level = 0; level < kDepth && fd >= 0; ++level) {
    // True at levels 0, 8000, 16000 and 24000, so the removal meets a file and a link beside the
    // subdirectory at four depths.
    if (level % 8000 == 0) {
      int file = ::openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(file, 0);
      ::close(file);
      ASSERT_EQ(::symlinkat((dir_ / "outside").c_str(), fd, "out"), 0);
    }
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << level;
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  ::close(fd);

  auto open_fds = [] {
    // The iterator's own descriptor is counted too, but equally in both counts, so comparing them
    // still shows a leak.
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  auto before = open_fds();
  auto removed = RemoveTree(root.string());
  EXPECT_TRUE(removed) << removed.error().Text();
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_EQ(ReadFileText(dir_ / "outside/keep"), "kept");
  EXPECT_EQ(open_fds(), before);
  // Gone already, a file, a link: each removed or nothing to do.
  EXPECT_TRUE(RemoveTree(root.string()));
  Write(dir_ / "plain", "x");
  fs::create_symlink(dir_ / "outside", dir_ / "link");
  EXPECT_TRUE(RemoveTree((dir_ / "plain").string()));
  EXPECT_TRUE(RemoveTree((dir_ / "link").string()));
  // symlink_status looks at the link itself; fs::exists on the bare path would follow it to
  // "outside", which is still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link")));
  EXPECT_EQ(ReadFileText(dir_ / "outside/keep"), "kept");
}

TEST_F(FileOpsTest, CopyTreeRefusals) {
  fs::path src = dir_ / "src";
  Write(src / "a", "a");
  fs::create_directories(dir_ / "taken");
  // An existing destination is refused even when it is empty, not merged into.
  auto taken = CopyTree(src.string(), (dir_ / "taken").string());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Text(), "mkdir " + (dir_ / "taken").string() + ": File exists");
  EXPECT_TRUE(fs::is_empty(dir_ / "taken"));

  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  auto pipe = CopyTree(src.string(), (dir_ / "out").string());
  ASSERT_FALSE(pipe);
  EXPECT_NE(pipe.error().Text().find((src / "pipe").string()), std::string::npos)
      << pipe.error().Text();

  auto file = CopyTree((src / "a").string(), (dir_ / "out2").string());
  ASSERT_FALSE(file);
  EXPECT_FALSE(fs::exists(dir_ / "out2"));
}

TEST_F(FileOpsTest, SyncedWritesAndCopiesLeaveNoPartialFile) {
  fs::path existing = dir_ / "existing";
  Write(existing, "keep");
  EXPECT_FALSE(WriteFileSynced(existing.string(), "new", 0644));
  // Source and destination are one file here: opening the destination with truncation would
  // destroy the content before it was read.
  EXPECT_FALSE(CopyFileSynced(existing.string(), existing.string(), 0644));
  Write(dir_ / "source", "fresh", 0750);
  EXPECT_FALSE(CopyFileSynced((dir_ / "source").string(), existing.string(), 0644));
  EXPECT_EQ(ReadFileText(existing), "keep");

  // The same output path serves both rounds, so a partial file left by the first would also get in
  // the way of the second.
  for (FileOp kind : {FileOp::kWrite, FileOp::kSync}) {
    SCOPED_TRACE(FileOpName(kind));
    FailFirst(kind);
    fs::path out = dir_ / "out";
    EXPECT_FALSE(WriteFileSynced(out.string(), "bytes", 0644));
    EXPECT_FALSE(fs::exists(out));
    auto copy = CopyFileSynced((dir_ / "source").string(), out.string(), 0644);
    ASSERT_FALSE(copy);
    EXPECT_NE(copy.error().Text().find("No space left"), std::string::npos);
    EXPECT_FALSE(fs::exists(out));
    faults_.reset();
  }

  ::umask(027);
  ASSERT_TRUE(CopyFileSynced((dir_ / "source").string(), (dir_ / "copy").string(), 0644));
  // Under mask 027 the 0644 argument alone would give 0640, so 0750 shows that the source's
  // execute bits reach the copy.
  EXPECT_EQ(FileMode(dir_ / "copy"), 0750);
  EXPECT_EQ(ReadFileText(dir_ / "copy"), "fresh");

  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);  // fails without blocking
  EXPECT_FALSE(CopyFileSynced((dir_ / "fifo").string(), (dir_ / "fifo-copy").string(), 0644));
  EXPECT_FALSE(fs::exists(dir_ / "fifo-copy"));
}

}  // namespace
}  // namespace morvi::game
