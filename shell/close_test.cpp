// Closing the real window while a long bound call runs: the call sees its
// stop token, ends before the services are stopped, and the run ends
// within the bound. And a call the page cancels: it alone sees its stop
// token, while the window stays open. Run by CTest under xvfb-run, one test
// a process.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/core/bound.h"
#include "backend/fake_keyring.h"
#include "shell/shell.h"
#include "shell/window_test_support.h"

namespace morvi {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8">
<script type="module" src="/t/close.js"></script>)";
// The page starts the long call (id 0), then asks the window to close (id 1).
constexpr const char* kScript = R"(
window.__morviCall(0, []).catch(() => {});
setTimeout(() => window.__morviCall(1, []), 300);
)";

struct Seen {
  std::atomic<bool> started{false};
  std::atomic<bool> saw_stop{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> ended_before_cleanup{false};
  std::atomic<bool> cleanup_ran{false};
  Clock::time_point quit_at;
};
Seen g_seen;

// A call that would run for a minute unless its stop token ends it.
Status Long(CallContext& call) {
  g_seen.started = true;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, call.stop(), std::chrono::minutes(1), [] { return false; });
  g_seen.saw_stop = call.stop_requested();
  // Still working a little after the request: the run waits for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  g_seen.ended = true;
  return Fail("stopped");
}

void Quit(CallContext& call) {
  g_seen.quit_at = Clock::now();
  call.shell().Quit();
}

TEST(ShellCloseTest, ALongCallSeesItsStopAndEndsBeforeTheServices) {
  testing::FakeKeyring keyring(std::filesystem::path(getenv("HOME")) / "keyring");
  MethodRegistry methods;
  methods.Add("Long", &Long);
  methods.Add("Quit", &Quit);
  ShellOptions options;
  options.methods = &methods;
  options.start_path = "/t/close.html";
  options.asset_handler = testing::PageAndScript("close", kPage, kScript);
  testing::GiveUpAfter(60, "the page never asked to close");
  App app;
  // The oldest clean-up step runs last: after every service the start-up
  // began.
  app.AddCleanup([] {
    g_seen.ended_before_cleanup = g_seen.ended.load();
    g_seen.cleanup_ran = true;
  });
  ASSERT_TRUE(RunShell(app, options));
  const auto took = Clock::now() - g_seen.quit_at;

  EXPECT_TRUE(g_seen.started);
  EXPECT_TRUE(g_seen.saw_stop);
  EXPECT_TRUE(g_seen.ended);
  EXPECT_TRUE(g_seen.cleanup_ran);
  EXPECT_TRUE(g_seen.ended_before_cleanup);
  // Within the bound that running calls have (three seconds), with room
  // for the services' own stop.
  EXPECT_LT(took, std::chrono::seconds(3));
}

// The page starts two long calls (ids 0 and 1) with signals of their own,
// cancels the first after 300 ms, and once it has ended asks the window to
// close (id 2).
constexpr const char* kCancelPage = R"(<!doctype html><meta charset="utf-8">
<script type="module" src="/t/cancel.js"></script>)";
constexpr const char* kCancelScript = R"(
const first = new AbortController(), second = new AbortController();
const cancelled = window.__morviCall(0, [], first.signal).catch(() => {});
window.__morviCall(1, [], second.signal).catch(() => {});
setTimeout(() => first.abort(), 300);
cancelled.then(() => window.__morviCall(2, []));
)";

struct CancelSeen {
  std::atomic<bool> first_saw_stop{false};
  std::atomic<bool> other_saw_stop{false};
  std::atomic<bool> closing{false};
  std::atomic<bool> stop_before_close{false};
  std::atomic<long long> first_took_ms{0};
};
CancelSeen g_cancel;

Status WaitForStop(CallContext& call, std::chrono::milliseconds limit) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, call.stop(), limit, [] { return false; });
  return Fail("stopped");
}

Status First(CallContext& call) {
  const auto began = Clock::now();
  (void)WaitForStop(call, std::chrono::seconds(30));
  g_cancel.first_saw_stop = call.stop_requested();
  g_cancel.stop_before_close = call.stop_requested() && !g_cancel.closing;
  g_cancel.first_took_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
  return Fail("cancelled");
}

// Runs for a second and a half unless stopped; a stop that reaches it before
// the window closes is the fault.
Status Other(CallContext& call) {
  (void)WaitForStop(call, std::chrono::milliseconds(1500));
  g_cancel.other_saw_stop = call.stop_requested() && !g_cancel.closing;
  return {};
}

void CloseWindow(CallContext& call) {
  g_cancel.closing = true;
  call.shell().Quit();
}

TEST(ShellCancelTest, ThePageCancelsOneCallAndOnlyThatOne) {
  testing::FakeKeyring keyring(std::filesystem::path(getenv("HOME")) / "keyring");
  MethodRegistry methods;
  methods.Add("A", &First);
  methods.Add("B", &Other);
  methods.Add("C", &CloseWindow);
  ShellOptions options;
  options.methods = &methods;
  options.start_path = "/t/cancel.html";
  options.asset_handler = testing::PageAndScript("cancel", kCancelPage, kCancelScript);
  testing::GiveUpAfter(60, "the page never asked to close");
  App app;
  ASSERT_TRUE(RunShell(app, options));

  EXPECT_TRUE(g_cancel.first_saw_stop);
  EXPECT_TRUE(g_cancel.stop_before_close);
  EXPECT_FALSE(g_cancel.other_saw_stop);
  // Cancelled after 300 ms, it ends long before its 30 s.
  EXPECT_LT(g_cancel.first_took_ms, 5000);
}

}  // namespace
}  // namespace morvi
