// Large answers in the real window: they are handed to the page beside the
// call's reply, in one piece or several, and arrive whole and equal
// (non-ASCII text, line and paragraph separators, "</script>", invalid UTF-8
// from outside as U+FFFD); an answer one byte below the hand-over size keeps
// the reply and one at it does not; a large error still arrives as an
// error; an answer meant for a page that has since reloaded is refused by
// the new page; and once handed, an answer leaves nothing of itself in the
// launcher's heap. Run by CTest under xvfb-run.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/core/bound.h"
#include "backend/fake_keyring.h"
#include "shell/shell.h"
#include "shell/window_test_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVI_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MORVI_ASAN 1
#endif
#ifdef MORVI_ASAN
// The sanitizer's allocator counts what the heap holds (its header is not
// installed with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace morvi {
namespace {

using nlohmann::ordered_json;

constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8">
<script type="module" src="/t/answer.js"></script>)";
// The first load fetches each kind of answer and sends it back to be
// compared, starts a slow call and reloads; the second lets the slow call
// answer, waits until its answer was offered, fetches once more and closes.
constexpr const char* kScript = R"(
const M = window.__morviMethods;
const call = (name, args = []) => window.__morviCall(M.indexOf(name), args);
if (await call('Step') === 1) {
  for (const kind of ['mixed', 'text', 'wide', 'small', 'below', 'at'])
    await call('Check', [kind, await call('Big', [kind])]);
  // Warmed up, then many answers of one piece each, taken and dropped.
  await call('Big', ['flat']);
  const before = await call('HeapBytes');
  for (let i = 0; i < 16; i++) await call('Big', ['flat']);
  await call('Grew', [before, await call('HeapBytes')]);
  await call('Refuse').then(() => call('Check', ['error', 'answered']),
    (e) => call('Check', ['error', e instanceof Error ? e.message : 'not an Error']));
  call('Slow').catch(() => {});
  await call('WaitSlow');
  location.reload();
} else {
  await call('Release');
  await call('WaitOffered');
  await call('Check', ['mixed', await call('Big', ['mixed'])]);
  await call('Quit');
}
)";

// `count` of `pieces` in turn.
std::string Repeat(const std::vector<std::string>& pieces, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += pieces[i % pieces.size()];
  return out;
}

// What the backend might send: the bytes 0xFF 0xFE are not UTF-8.
const std::vector<std::string> kRaw = {"plain ",
                                       "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80",
                                       "\xE2\x80\xA8",
                                       "\xE2\x80\xA9",
                                       "</script><script>",
                                       "\"\\\n\t\x01",
                                       "\xFF\xFE",
                                       "'${x}`"};
// The same as the page must see it.
const std::vector<std::string> kSeen = {"plain ",
                                        "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80",
                                        "\xE2\x80\xA8",
                                        "\xE2\x80\xA9",
                                        "</script><script>",
                                        "\"\\\n\t\x01",
                                        "\xEF\xBF\xBD\xEF\xBF\xBD",
                                        "'${x}`"};

// The size from which an answer's JSON text is handed over beside the reply.
constexpr size_t kHandedAnswerBytes = size_t{128} << 10;

ordered_json Answer(const std::string& kind, const std::vector<std::string>& pieces) {
  if (kind == "small") return {{"small", pieces[1]}};
  // A string's text is its quotes and its letters.
  // One piece.
  if (kind == "flat") return std::string(size_t{3} << 20, 'f');
  if (kind == "below") return std::string(kHandedAnswerBytes - 3, 'a');
  if (kind == "at") return std::string(kHandedAnswerBytes - 2, 'a');
  // Over 8 MiB: three pieces.
  if (kind == "text") return Repeat(pieces, 1100000);
  // Four-byte characters only, past one piece: the piece must end before
  // the character it would cut.
  if (kind == "wide") return Repeat({"\xF0\x9F\x98\x80"}, size_t{3} << 19);
  ordered_json frames = ordered_json::array();
  for (int i = 0; i < 3; ++i)
    frames.push_back({{"n", i}, {"\xE2\x80\xA8key", Repeat(pieces, 25000)}});
  return {{"\xC3\xA9", pieces[1]}, {"frames", std::move(frames)}, {"n", 1.5}};
}

struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  int steps = 0;
  bool slow_running = false;
  bool released = false;
  std::vector<bool> offered;  // kept or not, in order
  std::vector<std::string> checks;
  std::optional<double> grew;  // bytes
};
Seen g_seen;

template <class Pred>
void WaitFor(Pred pred) {
  std::unique_lock lock(g_seen.mu);
  g_seen.cv.wait_for(lock, std::chrono::seconds(30), pred);
}

int Step(CallContext&) {
  std::lock_guard lock(g_seen.mu);
  return ++g_seen.steps;
}
ordered_json Big(CallContext&, std::string kind) { return Answer(kind, kRaw); }
// An error's text far above the hand-over size.
std::string ErrorText() { return "refused: " + Repeat(kSeen, 60000); }
Result<int> Refuse(CallContext&) { return Fail(ErrorText()); }
void Check(CallContext&, std::string kind, nlohmann::json value) {
  const nlohmann::json expected =
      kind == "error" ? nlohmann::json(ErrorText()) : nlohmann::json(Answer(kind, kSeen));
  std::lock_guard lock(g_seen.mu);
  g_seen.checks.push_back(kind + (value == expected ? " equal" : " differs"));
}
ordered_json Slow(CallContext&) {
  {
    std::lock_guard lock(g_seen.mu);
    g_seen.slow_running = true;
  }
  g_seen.cv.notify_all();
  WaitFor([] { return g_seen.released; });
  return Answer("mixed", kRaw);
}
// Bytes the heap holds in use.
double HeapBytes(CallContext&) {
#ifdef MORVI_ASAN
  return static_cast<double>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<double>(mallinfo2().uordblks);
#endif
}
void Grew(CallContext&, double before, double after) {
  std::lock_guard lock(g_seen.mu);
  g_seen.grew = after - before;
}
void WaitSlow(CallContext&) {
  WaitFor([] { return g_seen.slow_running; });
}
void Release(CallContext&) {
  {
    std::lock_guard lock(g_seen.mu);
    g_seen.released = true;
  }
  g_seen.cv.notify_all();
}
void WaitOffered(CallContext&) {
  WaitFor([] { return g_seen.offered.size() >= 4 + 17 + 1; });
}
void Quit(CallContext& call) { call.shell().Quit(); }

TEST(ShellAnswerTest, LargeAnswersArriveWholeOnlyAtThePageThatAsked) {
  testing::FakeKeyring keyring(std::filesystem::path(getenv("HOME")) / "keyring");
  MethodRegistry methods;
  methods.Add("Big", &Big, {"kind"});
  methods.Add("Check", &Check, {"kind", "value"});
  methods.Add("Grew", &Grew, {"before", "after"});
  methods.Add("HeapBytes", &HeapBytes);
  methods.Add("Quit", &Quit);
  methods.Add("Refuse", &Refuse);
  methods.Add("Release", &Release);
  methods.Add("Slow", &Slow);
  methods.Add("Step", &Step);
  methods.Add("WaitOffered", &WaitOffered);
  methods.Add("WaitSlow", &WaitSlow);
  ShellOptions options;
  options.methods = &methods;
  options.start_path = "/t/answer.html";
  options.asset_handler = testing::PageAndScript("answer", kPage, kScript);
  options.on_answer_handed = [](bool kept) {
    {
      std::lock_guard lock(g_seen.mu);
      g_seen.offered.push_back(kept);
    }
    g_seen.cv.notify_all();
  };
  testing::GiveUpAfter(90, "the page never asked to close");
  App app;
  ASSERT_TRUE(RunShell(app, options));

  std::lock_guard lock(g_seen.mu);
  EXPECT_EQ(g_seen.steps, 2);
  // 16 answers of 3 MiB: were any of them kept, the heap would hold 3 MiB
  // more for each.
  ASSERT_TRUE(g_seen.grew.has_value());
  EXPECT_LT(*g_seen.grew, 3.0 * 1048576) << "the heap grew by " << *g_seen.grew / 1048576 << " MiB";
  EXPECT_EQ(g_seen.checks,
            (std::vector<std::string>{"mixed equal", "text equal", "wide equal", "small equal",
                                      "below equal", "at equal", "error equal", "mixed equal"}));
  // The four large answers of the first load (the small one, the one just
  // below the size and the error went by reply) and its 17 of one piece,
  // the slow one refused by the reloaded page, then the second load's own.
  std::vector<bool> offered(4 + 17, true);
  offered.insert(offered.end(), {false, true});
  EXPECT_EQ(g_seen.offered, offered);
}

}  // namespace
}  // namespace morvi
