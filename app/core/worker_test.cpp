#include "app/core/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "testing/bounded_wait.h"

namespace morvi {
namespace {

using namespace std::chrono_literals;

TEST(WorkerConcurrentTest, StopWakesASleepAndDestructionJoins) {
  std::atomic<int> woke_by_stop{-1};
  {
    auto w = Worker::Start("sleeper", [&](std::stop_token stop) {
      woke_by_stop = Worker::SleepFor(stop, std::chrono::hours(1)) ? 0 : 1;
    });
    ASSERT_TRUE(w.has_value()) << w.error().Text();
    EXPECT_TRUE(w->running());
  }  // an hour's sleep ends at the stop request; the destructor waits for it
  EXPECT_EQ(woke_by_stop.load(), 1);

  std::stop_source never;
  EXPECT_TRUE(Worker::SleepFor(never.get_token(), 1ms)) << "an undisturbed sleep runs out";
}

TEST(WorkerConcurrentTest, PeriodicTicksUntilStopped) {
  std::atomic<int> ticks{0};
  std::promise<void> third;
  auto w = StartPeriodic("ticker", 1ms, [&](std::stop_token) {
    if (++ticks == 3) third.set_value();
  });
  ASSERT_TRUE(w.has_value());
  const bool ticked = third.get_future().wait_for(testing::kWaitBound) == std::future_status::ready;
  w->Join();
  ASSERT_TRUE(ticked) << "the ticker did not tick three times";
  const int after = ticks.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks.load(), after) << "a joined ticker ticked again";
  EXPECT_FALSE(w->running());
}

TEST(WorkerGroupConcurrentTest, StopAllWakesEachWorkerAndRefusesNewOnes) {
  WorkerGroup group;
  std::atomic<int> woken{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i) {
    // Blocked where the stop token cannot reach: only the wake call frees it.
    auto gate = std::make_shared<std::promise<void>>();
    auto opened = std::make_shared<std::shared_future<void>>(gate->get_future().share());
    ASSERT_TRUE(group.Start(
        "blocked", [opened, &finished](std::stop_token) { opened->wait(), ++finished; },
        [gate, &woken] { gate->set_value(), ++woken; }));
  }
  ASSERT_TRUE(group.Start("quick", [](std::stop_token) {}));
  EXPECT_GE(group.Running(), 3u);
  group.StopAll();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(finished.load(), 3) << "StopAll returned before its workers ended";
  auto late = group.Start("late", [](std::stop_token) {});
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Has(ErrorCode::kClosed));
}

TEST(WorkerGroupConcurrentTest, FinishedWorkersAreJoinedAsNewOnesStart) {
  WorkerGroup group;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(group.Start("short", [](std::stop_token) {}));
  // Each start joins those already done, so the group does not grow with
  // every connection a listener ever served.
  for (int i = 0; i < 200 && group.Running() > 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(group.Running(), 0u);
}

// A worker cannot wait for itself, and left running it would be joined by
// nobody: destroying it on its own thread ends the program at once.
TEST(WorkerDeathTest, AWorkerDestroyedOnItsOwnThreadStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto self = std::make_shared<std::optional<Worker>>();
        auto placed = std::make_shared<std::promise<void>>();
        auto ready = placed->get_future().share();
        auto started = Worker::Start("self", [self, ready](std::stop_token) {
          ready.wait();
          self->reset();
        });
        if (!started) std::abort();
        self->emplace(std::move(*started));
        placed->set_value();
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      "a worker was destroyed on its own thread");
}

}  // namespace
}  // namespace morvi
