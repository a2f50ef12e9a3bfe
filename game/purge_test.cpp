/*
 * Runs the two bound purge calls against real files in a temporary data folder and compares both
 * the JSON they answer and what is left on disk. The tests build a tree with Write, call
 * PurgeClientCache or PurgeClientJar, and then look at the neighbours that must survive: link
 * targets, mounted file systems and the archive's signature and manifests. The running flag lives
 * outside the fixture, so TearDown resets it. The mount test needs the right to mount and is
 * skipped without it.
 */
#include "game/purge.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/core/call_context.h"
#include "app/core/text_util.h"
#include "game/install_lock.h"
#include "testing/temp_home.h"

namespace morvi::game {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Makes the parent folders too, so a case can name a file at any depth; given Cache() itself it
// puts a file where the folder belongs.
void Write(const fs::path& p, size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

class PurgeTest : public testing::TempHomeTest {
 protected:
  void TearDown() override {
    SetGameClientRunning(false);
    TempHomeTest::TearDown();
  }
  fs::path Cache() const { return DataDir() / "game"; }
  fs::path Jar() const { return DataDir() / "Morvi.jar"; }
  CallContext call_;
};

TEST_F(PurgeTest, TheCachePurgeCountsWithoutFollowingLinksAndLeavesAnEmptyRoot) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& outside)> make;
    ordered_json want;  // without "path"
    bool root_is_empty_folder;
  };
  // A missing cache is a success with notFound, and the root is not made. In the second case the
  // count is 3 because the folder sub is an entry beside a and b.
  const std::vector<Case> cases = {
      {"no cache folder",
       [](const fs::path&) {},
       {{"ok", true}, {"notFound", true}, {"bytesFreed", 0}, {"filesRemoved", 0}},
       false},
      {"one folder with 10 and 20 bytes",
       [this](const fs::path&) {
         Write(Cache() / "sub" / "a", 10);
         Write(Cache() / "sub" / "b", 20);
       },
       {{"ok", true}, {"bytesFreed", 30}, {"filesRemoved", 3}},
       true},
      {"a link to a folder outside",
       [this](const fs::path& outside) {
         Write(outside / "keep.bin", 4096);
         fs::create_directories(Cache());
         fs::create_symlink(outside, Cache() / "link");
       },
       // One entry of the link's own size: the length of its target text.
       {{"ok", true}, {"bytesFreed", -1}, {"filesRemoved", 1}},
       true},
      {"a file where the root belongs",
       [this](const fs::path&) { Write(Cache(), 7); },
       {{"ok", false}, {"bytesFreed", 0}, {"filesRemoved", 0}, {"error", kPurgeCacheNotFolderText}},
       false},
  };
  // The cases share one test, so the loop sets up and tears down a home for each. The SetUp after
  // the loop leaves a home for the TearDown that GoogleTest itself runs at the end.
  for (const auto& c : cases) {
    SetUp();
    const fs::path outside = root_ / "outside";
    c.make(outside);
    ordered_json got = PurgeClientCache(call_);
    ordered_json want = c.want;
    // -1 stands for a size known only at run time: the link's size is the length of its target
    // path, for example 12 for a link to /tmp/outside.
    if (want["bytesFreed"] == -1) want["bytesFreed"] = outside.string().size();
    EXPECT_EQ(got["path"], Cache().string()) << c.name;
    got.erase("path");
    EXPECT_EQ(got, want) << c.name;
    EXPECT_EQ(fs::is_directory(fs::symlink_status(Cache())), c.root_is_empty_folder) << c.name;
    if (c.root_is_empty_folder) {
      EXPECT_TRUE(fs::is_empty(Cache())) << c.name;
    }
    // Present in the link case alone: the purge must not have emptied the folder through the link.
    if (fs::exists(outside)) {
      EXPECT_EQ(fs::file_size(outside / "keep.bin"), 4096u) << c.name;
    }
    // Holds for the last case, where the refused purge must leave the 7-byte file whole.
    if (fs::is_regular_file(Cache())) {
      EXPECT_EQ(fs::file_size(Cache()), 7u) << c.name;
    }
    TearDown();
  }
  SetUp();
}

// A mount made for one test, unmounted when it ends.
class ScopedMount {
 public:
  ScopedMount(const fs::path& at, const char* source, const char* type, unsigned long flags)
      : at_(at) {
    fs::create_directories(at);
    ok_ = ::mount(source, at.c_str(), type, flags, nullptr) == 0;
    if (!ok_) why_ = ErrorText(errno);
  }
  ~ScopedMount() {
    // MNT_DETACH takes the mount off the tree even while it is busy. The object is a local of the
    // test, so this runs before the fixture's TearDown.
    if (ok_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool ok_ = false;
  std::string why_;
};

TEST_F(PurgeTest, TheCachePurgeStaysOnTheCachesOwnFileSystem) {
  // Another file system, and a folder of this one bound below the cache.
  const fs::path elsewhere = root_ / "elsewhere";
  Write(elsewhere / "theirs.bin", 300);
  Write(Cache() / "a.bin", 10);
  Write(Cache() / "deep/b.bin", 20);
  ScopedMount tmpfs(Cache() / "deep/tmp", "none", "tmpfs", 0);
  if (!tmpfs.ok()) GTEST_SKIP() << "cannot mount a tmpfs (needs root): " << tmpfs.why();
  // A bind mount shows a folder of the same file system, so a purge that compared device numbers
  // alone would walk into it and delete theirs.bin.
  ScopedMount bound(Cache() / "bound", elsewhere.c_str(), nullptr, MS_BIND);
  ASSERT_TRUE(bound.ok()) << bound.why();
  // Written after the mount, so the file lies on the tmpfs and not in the folder beneath it.
  Write(Cache() / "deep/tmp/keep.bin", 4096);

  ordered_json got = PurgeClientCache(call_);
  EXPECT_EQ(got["ok"], true) << got.dump();
  EXPECT_EQ(got["bytesFreed"], 30) << got.dump();
  // a.bin and deep/b.bin: neither a mount, nor what it holds, nor the
  // folder above it, which stays.
  EXPECT_EQ(got["filesRemoved"], 2) << got.dump();
  EXPECT_TRUE(fs::is_directory(Cache() / "bound"));
  EXPECT_EQ(fs::file_size(Cache() / "deep/tmp/keep.bin"), 4096u);
  EXPECT_EQ(fs::file_size(elsewhere / "theirs.bin"), 300u);
  EXPECT_FALSE(fs::exists(Cache() / "a.bin"));
  EXPECT_FALSE(fs::exists(Cache() / "deep/b.bin"));
}

TEST_F(PurgeTest, TheArchivePurgeRemovesTheArchiveOnly) {
  EXPECT_EQ(PurgeClientJar(call_), (ordered_json{{"ok", true},
                                                 {"notFound", true},
                                                 {"path", Jar().string()},
                                                 {"bytesFreed", 0},
                                                 {"filesRemoved", 0}}));
  Write(Jar(), 1536);
  const std::vector<std::string> others = {"Morvi.jar.sig", "client-manifest.json",
                                           "client-manifest.json.sig"};
  for (const auto& name : others) Write(DataDir() / name, 64);
  EXPECT_EQ(
      PurgeClientJar(call_),
      (ordered_json{
          {"ok", true}, {"path", Jar().string()}, {"bytesFreed", 1536}, {"filesRemoved", 1}}));
  EXPECT_FALSE(fs::exists(Jar()));
  for (const auto& name : others) EXPECT_TRUE(fs::exists(DataDir() / name)) << name;

  // A link in the archive's place goes; what it points at stays.
  Write(root_ / "elsewhere.jar", 10);
  fs::create_symlink(root_ / "elsewhere.jar", Jar());
  EXPECT_EQ(PurgeClientJar(call_)["filesRemoved"], 1);
  // Asks about the link itself; exists on the plain path would follow it to elsewhere.jar.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Jar())));
  EXPECT_TRUE(fs::exists(root_ / "elsewhere.jar"));
}

TEST_F(PurgeTest, WhileTheGameRunsNeitherPurgeTouchesAnything) {
  Write(Cache() / "sub" / "a", 10);
  Write(Jar(), 1536);
  SetGameClientRunning(true);
  for (const ordered_json& got : {PurgeClientCache(call_), PurgeClientJar(call_)}) {
    EXPECT_EQ(got["ok"], false);
    EXPECT_EQ(got["path"], "");
    EXPECT_EQ(got["filesRemoved"], 0);
    EXPECT_NE(got["error"].get<std::string>().find("running"), std::string::npos) << got.dump();
  }
  EXPECT_TRUE(fs::exists(Cache() / "sub" / "a"));
  EXPECT_EQ(fs::file_size(Jar()), 1536u);
}

}  // namespace
}  // namespace morvi::game
