/*
 * Checks the progress events through a recording shell that keeps what was emitted. The tests
 * cover the payload of single events, a reporter whose shell appears only later, and several
 * threads that emit through one shell at the same time.
 */
#include "game/loader_progress.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/core/call_context.h"
#include "testing/recording_shell.h"

namespace morvi {
namespace {

using nlohmann::json;

TEST(LoaderProgressTest, PayloadKeepsValuesAndLeavesOutOnlyAnEmptyError) {
  struct Case {
    LoaderProgress in;
    json want;
  };
  // The percentages 150 and -5 and the padded title " t " would show any clamping or trimming.
  const Case cases[] = {
      {{"", "", "", 0, false, ""},
       {{"loader", ""}, {"title", ""}, {"detail", ""}, {"pct", 0}, {"done", false}}},
      {{"jre", "Java runtime", "failed", 150, true, "offline"},
       {{"loader", "jre"},
        {"title", "Java runtime"},
        {"detail", "failed"},
        {"pct", 150},
        {"done", true},
        {"err", "offline"}}},
      {{"cleanup", " t ", "", -5, false, ""},
       {{"loader", "cleanup"}, {"title", " t "}, {"detail", ""}, {"pct", -5}, {"done", false}}},
  };
  auto shell = std::make_shared<testing::RecordingShell>();
  for (const auto& c : cases) {
    EmitLoaderProgress(shell, c.in.loader, c.in.title, c.in.detail, c.in.pct, c.in.done, c.in.err);
    auto events = shell->EventsNamed("loader:progress");
    // back() on an empty list is undefined, so the test stops here when no event arrived.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().payload, c.want);
  }
}

TEST(LoaderProgressTest, ReporterReadsTheShellAtEachCall) {
  std::shared_ptr<ShellContext> current;
  // The lambda captures current by reference, so the assignment further down is seen by the second
  // report.
  ProgressFunc report = LoaderReporter([&current] { return current; }, "cache");
  report("early", "dropped", 1);  // no shell yet: nothing, and no crash
  auto shell = std::make_shared<testing::RecordingShell>();
  current = shell;
  report("Game cache", "ready", 100);
  auto events = shell->EventsNamed("loader:progress");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].payload, (json{{"loader", "cache"},
                                     {"title", "Game cache"},
                                     {"detail", "ready"},
                                     {"pct", 100},
                                     {"done", false}}));
}

// The loader name carries the worker number and pct its running count. Events of different workers
// may interleave freely; only the order within one worker is checked.
TEST(LoaderProgressConcurrentTest, EachWorkerKeepsItsOrder) {
  auto shell = std::make_shared<testing::RecordingShell>();
  constexpr int kWorkers = 5;
  constexpr int kEach = 400;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i)
        EmitLoaderProgress(shell, std::to_string(w), "", "", i, i == kEach - 1, "");
    });
  // The events are read only after all threads have ended.
  for (auto& t : workers) t.join();
  std::vector<int64_t> next(kWorkers, 0);
  for (const auto& e : shell->EventsNamed("loader:progress")) {
    int w = std::stoi(e.payload["loader"].get<std::string>());
    // Expects 0, 1, 2 and so on for each worker, so a lost, doubled or swapped event breaks the
    // match.
    EXPECT_EQ(e.payload["pct"].get<int64_t>(), next[w]++);
  }
  // Catches events missing at the end, which the loop above cannot notice: each count must reach
  // 400.
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(next[w], kEach);
}

}  // namespace
}  // namespace morvi
