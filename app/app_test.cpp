/*
 * Checks the version text, the order of clean-up steps and the notice that a sign-in is needed.
 * The notice works through the process-wide shell, so its fixture clears that shell before and
 * after each test and counts the events on a recording one.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/core/instance.h"
#include "testing/recording_shell.h"

namespace morvi {
namespace {

class NotifyAuthRequiredTest : public ::testing::Test {
 protected:
  void SetUp() override { SetCurrentShell(nullptr); }
  void TearDown() override { SetCurrentShell(nullptr); }
  size_t Count() const { return shell_->EventsNamed("auth:required").size(); }

  Scoped<AuthRequiredNotice> notice_;  // nothing remembered yet

  std::shared_ptr<testing::RecordingShell> shell_ = std::make_shared<testing::RecordingShell>();
};

TEST(VersionTest, IsFixed) {
  CallContext call;
  EXPECT_EQ(Version(call), "3.04");
}

TEST(AppShutdownTest, RunsCleanupsNewestFirstOnce) {
  App app;
  std::vector<int> order;
  for (int i = 1; i <= 3; ++i) app.AddCleanup([&order, i] { order.push_back(i); });
  app.Shutdown();
  // The second call must find no steps left, or the order would hold six entries.
  app.Shutdown();
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
}

TEST_F(NotifyAuthRequiredTest, OncePerDistinctToken) {
  // Before start-up nothing is emitted and nothing is remembered.
  NotifyAuthRequired("A");
  SetCurrentShell(shell_);
  NotifyAuthRequired("A");
  NotifyAuthRequired("A");
  EXPECT_EQ(Count(), 1u);
  NotifyAuthRequired("B");
  NotifyAuthRequired("A");
  // Only the latest token is remembered: B replaces A, so A counts as new again and makes the
  // third event.
  EXPECT_EQ(Count(), 3u);
  EXPECT_TRUE(shell_->events().back().payload.is_null());
}

// Twenty threads report the same token at once; comparing and remembering it must be one step, or
// several would emit.
TEST_F(NotifyAuthRequiredTest, ConcurrentRejectionsOfOneTokenEmitOnce) {
  SetCurrentShell(shell_);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) threads.emplace_back([] { NotifyAuthRequired("same-token"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Count(), 1u);
}

}  // namespace
}  // namespace morvi
