/*
 * Exercises the method registry through small sample functions that cover the allowed return
 * shapes: a result, a bare status, a plain value and void. They are registered, called with JSON
 * arguments and judged by their answer or by the exact error text. Further tests cover the session
 * check, when a call context takes its session, and the registry of the real program.
 */
#include "app/core/bound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "app/app.h"
#include "app/core/call_context.h"

namespace morvi {
namespace {

struct Point {
  int x = 0;
  int y = 0;
};
// Decoding relies on the exceptions here: at() throws on a missing key and get<int>() on a value
// that is not a number, and the registry turns either into a "does not fit" error for that
// argument.
void from_json(const json& j, Point& p) {
  p.x = j.at("x").get<int>();
  p.y = j.at("y").get<int>();
}
void to_json(json& j, const Point& p) { j = json{{"x", p.x}, {"y", p.y}}; }

Result<Point> Move(CallContext&, Point p, int dx) { return Point{p.x + dx, p.y}; }
Status Refuse(CallContext&, std::string why) { return Fail("refused", Error(why)); }
std::string Greet(CallContext&, std::string name, bool loud) { return loud ? name + "!" : name; }
void Nothing(CallContext&) {}
// The two parameters lose their fractions in different places: a while its argument is decoded, b
// by the cast here. For [-2.9, 1.5] that makes -2 + 1 = -1.
Result<int64_t> Add(CallContext&, int64_t a, double b) { return a + static_cast<int64_t>(b); }

// Builds a fresh registry for each caller, so what one test adds cannot reach another. The name
// list has one entry per parameter after the context; Nothing has none and uses the default empty
// list.
MethodRegistry Registry() {
  MethodRegistry r;
  r.Add("Move", &Move, {"p", "dx"});
  r.Add("Refuse", &Refuse, {"why"});
  r.Add("Greet", &Greet, {"name", "loud"});
  r.Add("Nothing", &Nothing);
  r.Add("Add", &Add, {"a", "b"});
  return r;
}

TEST(MethodRegistryTest, DecodesArgumentsAndEncodesResults) {
  CallContext app;
  auto r = Registry();
  EXPECT_EQ(*r.Call(app, "Move", json::parse(R"([{"x":1,"y":2},3])")),
            json::parse(R"({"x":4,"y":2})"));
  EXPECT_EQ(*r.Call(app, "Greet", json::parse(R"(["ann",true])")), "ann!");
  // A void method still answers, with JSON null.
  EXPECT_EQ(*r.Call(app, "Nothing", json::array()), nullptr);
  // Fractions are truncated toward zero for whole-number parameters.
  EXPECT_EQ(*r.Call(app, "Add", json::parse("[-2.9, 1.5]")), -1);
}

TEST(MethodRegistryTest, ParametersCarryTheirNamesAndTypes) {
  auto r = Registry();
  const BoundMethod* greet = r.Find("Greet");
  ASSERT_NE(greet, nullptr);
  ASSERT_EQ(greet->params.size(), 2u);
  EXPECT_EQ(greet->params[0].name, "name");
  EXPECT_EQ(greet->params[0].type, "string");
  EXPECT_EQ(greet->params[1].type, "boolean");
  EXPECT_EQ(r.Find("Move")->params[0].type, "object");
  EXPECT_EQ(r.Find("Add")->params[1].type, "number");
  // A parameter left unnamed fails at registration, not in the page.
  MethodRegistry bad;
  // The name list is an array sized by the function's parameters, so the entry left out is a null
  // pointer, which Add refuses. For Refuse below, the default list is null throughout.
  EXPECT_THROW(bad.Add("Greet", &Greet, {"name"}), std::invalid_argument);
  EXPECT_THROW(bad.Add("Refuse", &Refuse), std::invalid_argument);
}

TEST(MethodRegistryTest, MethodErrorTextArrivesWhole) {
  CallContext app;
  auto out = Registry().Call(app, "Refuse", json::parse(R"(["no reason"])"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "refused: no reason");
}

TEST(MethodRegistryTest, RejectsBadCallsNamingTheMethod) {
  CallContext app;
  auto r = Registry();
  struct Case {
    std::string method;
    json args;
    std::string error;
  };
  // The cases follow the order of the checks: the name, then that the arguments are an array, then
  // their count, then each type from left to right. 1 is not taken for true, null does not stand
  // for a missing value, and 1e300 is finite but beyond int64_t.
  const std::vector<Case> cases = {
      {"Missing", json::array(), "unknown method \"Missing\""},
      {"Greet", json::parse(R"(["ann"])"), "Greet: expected 2 arguments, got 1"},
      {"Nothing", json::parse("[1]"), "Nothing: expected 0 arguments, got 1"},
      {"Greet", json::parse(R"([1,true])"), "Greet: argument 1 must be a string, got a number"},
      {"Greet", json::parse(R"(["a","yes"])"), "Greet: argument 2 must be a boolean, got a string"},
      {"Greet", json::parse(R"(["a",1])"), "Greet: argument 2 must be a boolean, got a number"},
      {"Greet", json::parse(R"(["a",null])"), "Greet: argument 2 must be a boolean, got null"},
      {"Add", json::parse(R"([1e300, 1])"), "Add: argument 1 is out of range"},
      {"Greet", json::parse(R"({"name":"a"})"),
       "Greet: arguments must be a JSON array, got an object"},
  };
  for (const auto& c : cases) {
    auto out = r.Call(app, c.method, c.args);
    ASSERT_FALSE(out) << c.method << " " << c.args.dump();
    EXPECT_EQ(out.error().Text(), c.error);
  }
  // The string "1" is not converted to a number, so reading x throws. Only the start of the text
  // is compared, because the rest is the JSON library's own wording.
  auto bad_record = r.Call(app, "Move", json::parse(R"([{"x":"1"}, 1])"));
  ASSERT_FALSE(bad_record);
  EXPECT_TRUE(bad_record.error().Text().starts_with("Move: argument 1 does not fit"));
}

// A method that needs a session is refused before it runs when the call has
// none; the arguments are still judged first.
TEST(MethodRegistryTest, ASessionMethodRunsOnlyWithAToken) {
  // Static because Add takes a plain function pointer, so the method cannot capture locals and has
  // to report through variables that outlive the call.
  static std::atomic<int> runs{0};
  static std::string seen;
  struct Session {
    static std::string Token(CallContext& call, int n) {
      runs += n;
      seen = call.token();
      return call.token();
    }
  };
  MethodRegistry r;
  r.Add("Plain", &Session::Token, {"n"}, Needs::kSession);
  r.Add("Worded", &Session::Token, {"n"}, Needs::Session("Sign in to see this."));
  r.Add("Open", &Session::Token, {"n"});

  CallContext out;
  for (const auto& [method, text] :
       {std::pair{"Plain", kNotSignedInText}, std::pair{"Worded", "Sign in to see this."}}) {
    auto refused = r.Call(out, method, json::array({1}));
    ASSERT_FALSE(refused) << method;
    EXPECT_TRUE(refused.error().Has(ErrorCode::kUnauthorized));
    EXPECT_EQ(refused.error().Text(), text);
    // The same context without a session now gets the argument error, which shows that decoding
    // comes before the session check.
    auto bad = r.Call(out, method, json::array({"one"}));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(),
              std::string(method) + ": argument 1 must be a number, got a string");
  }
  // Neither the refusals nor the bad arguments reached the method. Each later call passes 1, so
  // runs goes up by one per run: 1 after "Open", 2 after "Plain".
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(*r.Call(out, "Open", json::array({1})), "");  // a method without needs runs
  EXPECT_EQ(runs, 1);

  CallContext in(nullptr, {}, CallSession{.token = "tok"});
  EXPECT_EQ(*r.Call(in, "Plain", json::array({1})), "tok");
  EXPECT_EQ(runs, 2);
}

// A call's session is copied once, when first asked for, and stays the
// same all through the call; a call that never asks never takes it.
TEST(CallContextTest, TheSessionIsTakenOnceAndOnlyWhenAskedFor) {
  int taken = 0;
  std::string current = "first";
  // The source reads current by reference at the moment it is asked, so the test can tell an early
  // copy from a late one, and taken counts how often it was asked.
  SessionSource source = [&] {
    ++taken;
    return CallSession{.token = current};
  };
  {
    // Asking about a stop request must not fetch the session, so the count is still 0 after this
    // block.
    CallContext never(nullptr, {}, source);
    EXPECT_FALSE(never.stop_requested());
  }
  EXPECT_EQ(taken, 0);
  CallContext call(nullptr, {}, source);
  EXPECT_EQ(call.token(), "first");
  current = "second";  // signed in again meanwhile
  EXPECT_EQ(call.token(), "first");
  EXPECT_TRUE(call.signed_in());
  EXPECT_EQ(taken, 1);
  // Without a shell, events go nowhere and a dialog fails instead.
  call.shell().Emit("nobody:listens");
  EXPECT_FALSE(call.shell().InfoDialog("t", "m", "OK"));
  EXPECT_EQ(call.shared_shell(), nullptr);
}

TEST(MethodRegistryTest, SortedListIsAlphabetical) {
  // Sorted returns pointers into the registry's map, so the registry needs a name of its own here;
  // those of a temporary would dangle after the statement.
  const auto registry = Registry();
  auto sorted = registry.Sorted();
  std::vector<std::string> names;
  for (const auto* m : sorted) names.push_back(m->name);
  EXPECT_EQ(names, (std::vector<std::string>{"Add", "Greet", "Move", "Nothing", "Refuse"}));
  // Index 1 is "Greet", which takes a name and a flag.
  EXPECT_EQ(sorted[1]->arity, 2u);
}

TEST(MethodRegistryDeathTest, ADuplicateNameStopsTheProgram) {
  // This style runs the test binary afresh for the death test instead of going on in a forked
  // copy, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto r = Registry();
        r.Add("Greet", &Nothing);
      },
      "bound method \"Greet\" registered twice");
}

// Building the program's registry aborts on a name added twice, so getting
// here means every name is registered once.
TEST(MethodRegistryTest, EveryProgramMethodIsRegisteredOnce) {
  const auto& all = AllMethods();
  EXPECT_NE(all.Find("Version"), nullptr);
  EXPECT_NE(all.Find("LogFrontendError"), nullptr);
  // Also shows that the list the page indexes by position leaves no method out.
  EXPECT_EQ(all.Sorted().size(), all.size());
}

}  // namespace
}  // namespace morvi
