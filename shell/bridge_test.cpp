/*
 * Checks the bridge between page and launcher with plain strings, with no window or main loop.
 * Call messages are decoded and run against three small methods, and each outcome is compared as
 * text. The event queue is driven by hand through ready, push and take, then by several threads at
 * once. Posted tasks run on turns that a fixture arms and counts, and the last test covers the key
 * put before each message. Most checks are tables whose failures print the message, so a new case
 * is usually one more row.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"

namespace morvi {
namespace {

using nlohmann::json;

int Add(CallContext&, int a, int b) { return a + b; }
Status Refuse(CallContext&, std::string why) { return Fail(std::move(why)); }
std::string Hello(CallContext&) { return "hi"; }

// Parses the events of a batch script back into JSON.
json Batch(const std::string& script) {
  // What is left to parse is the script less both ends: a batch holding only ["d"] is 30
  // characters, and 30 - 21 - 2 leaves the 7 of [["d"]].
  const std::string head = "window.__morviEvents(", tail = ");";
  EXPECT_TRUE(script.starts_with(head) && script.ends_with(tail)) << script.substr(0, 80);
  return json::parse(script.substr(head.size(), script.size() - head.size() - tail.size()));
}

// Takes a message through DecodeCall and then RunCall, the same two steps CallJob uses on a
// worker, but on the test's own thread.
class DecodeCallTest : public ::testing::Test {
 protected:
  DecodeCallTest() {
    registry_.Add("Add", &Add, {"a", "b"});     // id 0
    registry_.Add("Hello", &Hello);             // id 1
    registry_.Add("Refuse", &Refuse, {"why"});  // id 2
    // The id in a message is an index into this sorted list, not the order of registration. A new
    // method whose name sorts before another shifts the ids in the tables below.
    methods_ = registry_.Sorted();
  }
  // The call's JSON result or its error text.
  std::string Run(const std::string& message) {
    // Failures of decoding and of running get the same "error: " prefix, so a row pins the text
    // but not the step it came from.
    auto call = DecodeCall(message, methods_);
    if (!call) return "error: " + call.error().Text();
    auto result = RunCall(app_, *call);
    return result ? AnswerText(std::move(*result)) : "error: " + result.error().Text();
  }

  CallContext app_;
  MethodRegistry registry_;
  std::vector<const BoundMethod*> methods_;
};

// The number of a call the page may cancel is read from the message's head
// alone; anything else is an ordinary call.
TEST(CancellableCallTest, TheNumberComesFirstOrNotAtAll) {
  struct Case {
    const char* message;
    std::optional<uint64_t> number;
  };
  // The number must be unsigned, unquoted, first, and followed by more of the message. The
  // 20-digit number is refused although it would fit in uint64_t, so that refusal is no overflow
  // of the type.
  const std::vector<Case> cases = {
      {R"({"call":7,"id":0,"args":[]})", 7},
      {R"({"call":123456789012345,"id":0,"args":[]})", 123456789012345},
      {R"({"id":0,"args":[],"call":7})", std::nullopt},
      {R"({"call":"7","id":0,"args":[]})", std::nullopt},
      {R"({"call":-1,"id":0,"args":[]})", std::nullopt},
      {R"({"call":7})", std::nullopt},
      {R"({"call":12345678901234567890,"id":0})", std::nullopt},
      {R"({"call":)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CancellableCallNumber(c.message), c.number) << c.message;
}

TEST_F(DecodeCallTest, AnswersAndRejections) {
  struct Case {
    const char* message;
    const char* answer;
  };
  // Once the id names a method, faults in the arguments carry its name and count from 1: "3" at
  // index 1 is argument 2. Refuse's own text comes back without a name. An id of 3 is well formed
  // but past the end of the list, while -1 and 0.5 do not count as ids at all. The "invalid" key
  // is what the page sends when JSON.stringify fails on the arguments.
  const std::vector<Case> cases = {
      {R"({"id":0,"args":[2,3]})", "5"},
      {R"({"id":1,"args":[]})", R"("hi")"},
      {R"({"id":2,"args":["exactly this: text"]})", "error: exactly this: text"},
      {R"({"id":0,"args":[2]})", "error: Add: expected 2 arguments, got 1"},
      {R"({"id":0,"args":[2,"3"]})", "error: Add: argument 2 must be a number, got a string"},
      {R"({"id":0,"args":{"a":1}})", "error: Add: arguments must be a JSON array, got an object"},
      {R"({"id":0,"invalid":"cyclic object value"})",
       "error: Add: arguments are not JSON: cyclic object value"},
      {R"({"id":1})", "error: Hello: no arguments given"},
      {R"({"id":3,"args":[]})", "error: unknown method id 3"},
      {R"({"id":-1,"args":[]})", "error: malformed call message: no method id"},
      {R"({"id":0.5,"args":[]})", "error: malformed call message: no method id"},
      {R"({"args":[]})", "error: malformed call message: no method id"},
      {R"([0,[]])", "error: malformed call message: not a JSON object"},
      {"{\"id\":0,", "error: malformed call message: not a JSON object"},
      {"", "error: malformed call message: not a JSON object"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.message), c.answer) << c.message;
}

// The mark of the page load that made a call is kept only when it is a
// short run of letters and digits (it goes back to the page as a string).
TEST_F(DecodeCallTest, ThePageLoadsMarkIsKeptOnlyWhenPlain) {
  struct Case {
    const char* message;
    const char* to;
  };
  // The row with a quote and a bracket would end the string literal if it were written into a
  // script.
  const std::vector<Case> cases = {
      {R"({"to":"0f3a9cB7","id":1,"args":[]})", "0f3a9cB7"},
      {R"({"call":4,"to":"abc","id":1,"args":[]})", "abc"},
      {R"({"id":1,"args":[]})", ""},
      {R"({"to":"","id":1,"args":[]})", ""},
      {R"({"to":"a b","id":1,"args":[]})", ""},
      {R"({"to":"');x('","id":1,"args":[]})", ""},
      {R"({"to":7,"id":1,"args":[]})", ""},
  };
  for (const auto& c : cases) {
    auto call = DecodeCall(c.message, methods_);
    // A mark that is not kept does not refuse the call: it still decodes, only with an empty mark.
    // The check is fatal because the next line dereferences the call.
    ASSERT_TRUE(call) << c.message;
    EXPECT_EQ(call->to, c.to) << c.message;
  }
  // Sixty-four characters is the longest mark kept; the page's own has 32, two hex digits for each
  // of 16 bytes. One letter more and the mark is dropped whole, not cut short.
  const std::string longest(64, 'a');
  EXPECT_EQ(DecodeCall(R"({"to":")" + longest + R"(","id":1,"args":[]})", methods_)->to, longest);
  EXPECT_EQ(DecodeCall(R"({"to":")" + longest + R"(a","id":1,"args":[]})", methods_)->to, "");
}

TEST(JsonTextTest, InvalidUtf8IsReplacedNotThrown) {
  // The literal is split because a hex escape takes every hex digit after it, so "\xffb" would be
  // read as one escape. The lone byte FF becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(JsonText(json("a\xff"
                          "b")),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

// A true result from Push or SetReady obliges the caller to schedule one flush, as ShellCore does
// by posting FlushEvents. A wrong false would strand events; a wrong true would only post a
// needless flush.
TEST(EventQueueTest, HeldUntilReadyThenOneBatchInOrder) {
  EventQueue q;
  bool more = true;
  // A null payload leaves the event with its name alone, ["a"], and the page then calls the
  // listener without an argument.
  EXPECT_FALSE(q.Push("a", nullptr));  // not ready: held, no flush
  EXPECT_FALSE(q.Push("b", {{"n", 1}}));
  EXPECT_FALSE(q.TakeScript(&more).has_value());
  EXPECT_TRUE(q.SetReady(true));   // held events need a flush
  EXPECT_FALSE(q.Push("c", "x"));  // a flush is already scheduled
  auto script = q.TakeScript(&more);
  ASSERT_TRUE(script.has_value());
  EXPECT_FALSE(more);
  EXPECT_EQ(Batch(*script), json::parse(R"([["a"],["b",{"n":1}],["c","x"]])"));
  EXPECT_FALSE(q.TakeScript(&more).has_value());

  EXPECT_TRUE(q.Push("d", nullptr));  // ready and idle: schedule a flush
  // The flush that "d" asked for now finds nothing to take, so the next SetReady(true) must ask
  // for another or the event would stay in the queue.
  q.SetReady(false);                  // a new load starts: the event waits
  EXPECT_FALSE(q.TakeScript(&more).has_value());
  EXPECT_EQ(q.pending(), 1u);
  EXPECT_TRUE(q.SetReady(true));
  EXPECT_EQ(Batch(*q.TakeScript(&more)), json::parse(R"([["d"]])"));
}

TEST(EventQueueTest, LargeBacklogSplitsAcrossFlushes) {
  // The limit covers the whole script. One event is 102 characters as compact JSON and the
  // wrapping adds 25, so one fits in 127 but two need 230: each flush carries a single event.
  EventQueue q(200);
  q.SetReady(true);
  const std::string big(80, 'x');
  for (int i = 0; i < 5; ++i) q.Push("big", {{"i", i}, {"s", big}});
  std::vector<int> seen;
  bool more = true;
  int flushes = 0;
  while (more) {
    auto script = q.TakeScript(&more);
    // Whenever the last take reported more, this one must yield a script. The fatal check also
    // keeps a broken queue from looping here forever.
    ASSERT_TRUE(script.has_value());
    EXPECT_LE(script->size(), 200u);
    for (const auto& ev : Batch(*script)) seen.push_back(ev[1]["i"]);
    ++flushes;
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_GE(flushes, 3);
}

TEST(EventQueueConcurrentTest, EveryEventOnceInEachThreadsOrder) {
  EventQueue q;
  q.SetReady(true);
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::thread> threads;
  std::vector<json> batches;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    bool more = false;
    // The order of the two tests matters: done is set only after every pushing thread has been
    // joined, so once it reads true an empty queue can't fill again. Only this thread touches
    // batches until it is joined.
    while (!done || q.pending() > 0)
      if (auto s = q.TakeScript(&more)) batches.push_back(Batch(*s));
  });
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&q, t] {
      // The payload {t, i} becomes the JSON array [t,i], read back below as ev[1][0] and ev[1][1].
      for (int i = 0; i < kEach; ++i) q.Push("e", {t, i});
    });
  for (auto& th : threads) th.join();
  done = true;
  reader.join();
  std::vector<int> next(kThreads, 0);
  for (const auto& b : batches)
    for (const auto& ev : b) {
      int t = ev[1][0], i = ev[1][1];
      // Threads may interleave, but each one's numbers must rise by one. Continuing from i + 1
      // reports a gap once: after 0, 1, 3 only the 3 fails, and 4 is expected next.
      EXPECT_EQ(i, next[t]) << "thread " << t;
      next[t] = i + 1;
    }
  // Catches events lost at the end of a thread's run, which leave no gap to notice.
  EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

// A queue whose turns are one-shot sources, counted; tasks record their order.
struct PostedTasksFixture {
  int arms = 0;
  bool pending = false;
  std::vector<unsigned> disarmed;
  std::vector<std::string> log;
  // Declared after the fields its callbacks write, so those are built before the queue and
  // destroyed after it. The callbacks hold this, so the fixture must stay where it was made.
  PostedTasks q{[this] {
                  pending = true;
                  return static_cast<unsigned>(++arms);
                },
                [this](unsigned source) {
                  pending = false;
                  disarmed.push_back(source);
                }};
  PostedTasks::Task Note(std::string name, std::chrono::microseconds busy = {}) {
    return {[this, name, busy] {
              std::this_thread::sleep_for(busy);
              log.push_back(name);
            },
            [this, name] { log.push_back("cancelled " + name); }};
  }
  // Runs the pending turn, as the main loop runs the source.
  bool Turn() {
    if (!pending) return false;
    // Cleared before the turn runs, because RunTurn may arm the next one; clearing it afterwards
    // would lose that turn.
    pending = false;
    q.RunTurn(std::chrono::microseconds(1000));
    return true;
  }
};

TEST(PostedTasksTest, ATurnEndsAfterItsSliceAndTheRestRunFirstNextTurn) {
  PostedTasksFixture f;
  const auto slow = std::chrono::microseconds(400);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(f.q.Post(f.Note("slow" + std::to_string(i), slow)));
  EXPECT_EQ(f.arms, 1) << "one turn is armed for the whole burst";
  ASSERT_TRUE(f.Turn());
  // Each task takes 400 us or more: a 1 ms turn stops after at most three.
  ASSERT_GE(f.log.size(), 1u);
  // Tasks start at about 0, 400 and 800 us, and by 1200 us the slice of 1000 is used up. Sleeps
  // may overrun, so fewer is fine too.
  EXPECT_LE(f.log.size(), 3u);
  EXPECT_TRUE(f.pending) << "what is left armed the next turn";
  ASSERT_TRUE(f.q.Post(f.Note("later")));
  EXPECT_EQ(f.arms, 2) << "a post while a turn is pending arms none";
  while (f.Turn()) {
  }
  std::vector<std::string> want;
  for (int i = 0; i < 10; ++i) want.push_back("slow" + std::to_string(i));
  want.push_back("later");
  EXPECT_EQ(f.log, want);
}

TEST(PostedTasksTest, ATaskPostedWhileATaskRunsArmsItsOwnTurn) {
  // A task that runs a nested main loop must see what is posted meanwhile.
  PostedTasksFixture f;
  bool inner_ran = false;
  // The turn running this task is already spent, so the inner post has to arm a new one; waiting
  // for the outer task to finish would leave a nested loop with nothing to run.
  ASSERT_TRUE(f.q.Post({[&] {
                          ASSERT_TRUE(f.q.Post({[&] { inner_ran = true; }, nullptr}));
                          EXPECT_TRUE(f.Turn()) << "the nested loop finds a turn armed";
                        },
                        nullptr}));
  ASSERT_TRUE(f.Turn());
  EXPECT_TRUE(inner_ran);
  EXPECT_FALSE(f.pending);
}

TEST(PostedTasksTest, CloseDisarmsTheTurnCancelsWhatIsLeftAndRefusesMore) {
  PostedTasksFixture f;
  ASSERT_TRUE(f.q.Post(f.Note("a")));
  ASSERT_TRUE(f.q.Post(f.Note("b")));
  f.q.Close();
  // Two posts shared source 1, so there is exactly one to disarm.
  EXPECT_EQ(f.disarmed, std::vector<unsigned>{1});
  EXPECT_EQ(f.log, (std::vector<std::string>{"cancelled a", "cancelled b"}));
  EXPECT_FALSE(f.q.Post(f.Note("c")));
  f.q.RunTurn(std::chrono::microseconds(1000));
  EXPECT_EQ(f.log.size(), 2u) << "nothing runs or is cancelled after the close";
  EXPECT_TRUE(f.q.closed());
}

TEST(StripCallKeyTest, OnlyAMessageThatStartsWithTheKeyPasses) {
  const std::string key(64, 'a');
  struct Case {
    // The key must match to its last character: 63 of its letters and then a "b" fail. A refused
    // message is left unchanged; one that passes loses the key, leaving the JSON for DecodeCall.
    std::string message;
    bool passes;
    std::string rest;
  } cases[] = {
      {key + R"({"id":1,"args":[]})", true, R"({"id":1,"args":[]})"},
      {R"({"id":1,"args":[]})", false, R"({"id":1,"args":[]})"},
      {std::string(63, 'a') + "b{}", false, std::string(63, 'a') + "b{}"},
      {key.substr(0, 10), false, key.substr(0, 10)},
      {"", false, ""},
  };
  for (auto c : cases) {
    // StripCallKey edits its argument in place, so it gets a copy and the row's own message stays
    // whole for the failure text.
    std::string m = c.message;
    EXPECT_EQ(StripCallKey(m, key), c.passes) << c.message;
    EXPECT_EQ(m, c.rest) << c.message;
  }
  std::string m = "{}";
  EXPECT_FALSE(StripCallKey(m, "")) << "an empty key lets nothing through";
}

}  // namespace
}  // namespace morvi
