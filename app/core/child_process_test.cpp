#include "app/core/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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

}  // namespace
}  // namespace morvi
