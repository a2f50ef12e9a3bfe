#include "app/core/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/core/thread_util.h"
#include "testing/without_threads.h"

namespace morvi {
namespace {

// A descriptor opened elsewhere in the process without close-on-exec (a
// stream another worker holds at that moment) must not reach the program.
TEST(ChildProcessTest, ProgramInheritsOnlyItsStandardStreams) {
  int stray = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(stray, 3);
  std::string sh = FindProgramInPath("sh");
  ASSERT_FALSE(sh.empty());
  std::string probe =
      "[ -e /proc/self/fd/" + std::to_string(stray) + " ] && echo open || echo closed";
  ChildResult r = RunChild(sh, {"-c", probe}, std::nullopt, std::chrono::seconds(10));
  ::close(stray);
  ASSERT_TRUE(r.Succeeded()) << r.Describe() << " " << r.err;
  EXPECT_EQ(r.out, "closed\n");
}

TEST(ChildProcessTest, DetachedChildWithoutAReaperThreadIsReapedLater) {
  std::string sh = FindProgramInPath("sh");
  ASSERT_FALSE(sh.empty());
  Scoped<ChildReapers> reapers;
  ASSERT_EQ(reapers->Unreaped(), 0u);
  auto started = testing::WithoutThreads([&] { return StartDetached(sh, {"-c", "exit 0"}); });
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  // It ends on its own; a later look reaps it.
  for (int i = 0; i < 200 && reapers->Unreaped() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(reapers->Unreaped(), 0u);
}

}  // namespace
}  // namespace morvi
