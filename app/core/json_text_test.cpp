#include "app/core/json_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace morvi {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string Reference(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The text must be exactly what nlohmann writes, whatever the bytes: the
// page parses it, and tests elsewhere compare replies as text.
TEST(JsonTextTest, WritesWhatNlohmannWritesForEveryKindOfByte) {
  std::vector<std::string> strings = {
      "",
      "plain ascii longer than one machine word",
      "quote \" backslash \\ slash / del \x7f",
      "\b\f\n\r\t",
      std::string("nul \0 inside", 12),
      "\x01\x02\x1f at the start",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD",  // 2-, 3-, 4-byte sequences
      "\xE2\x80\xA8\xE2\x80\xA9",                                // line and paragraph separators
      "a\xff"
      "b",  // invalid byte
      "\xC0\xAF overlong",
      "\xED\xA0\x80 surrogate",
      "\xF4\x90\x80\x80 too big",
      "cut at the end \xE2\x82",
      "12345678\n2345678\"345678\\",  // specials on word edges
  };
  for (const auto& s : strings) EXPECT_EQ(JsonText(json(s)), Reference(json(s))) << s;

  // Random bytes of every length around the word size, mostly text.
  std::mt19937 rng(7);
  const std::string alphabet = "abc \"\\\n\t\x01\x7f\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string s(rng() % 40, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    ASSERT_EQ(JsonText(json(s)), Reference(json(s))) << testing::PrintToString(s);
  }
}

TEST(JsonTextTest, NestedValuesKeepTheirKeyOrder) {
  ordered_json record = {{"zeta", 1},
                         {"alpha", {1.5, -2, true, nullptr, "x\n"}},
                         {"k\xff", {{"b", json::object()}, {"a", json::array()}}},
                         {"big", 18446744073709551615ULL}};
  EXPECT_EQ(JsonText(record), record.dump(-1, ' ', false, json::error_handler_t::replace));
  EXPECT_EQ(JsonText(record).substr(0, 8), R"({"zeta":)");
  json sorted = {{"b", 1}, {"a", "y"}};
  EXPECT_EQ(JsonText(sorted), R"({"a":"y","b":1})");
}

// A large string lends its buffer to the text, which is written into it
// from the back: whatever the escapes, the members around it and the room
// the buffer has, the text is the same.
TEST(JsonTextTest, ALargeStringLendsItsBufferAndTheTextStaysTheSame) {
  auto dump = [](const ordered_json& v) {
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
  };
  std::mt19937 rng(11);
  const std::vector<std::string> pieces = {
      "log line",        " ", "\"", "\\", "\n", "\t", "\x01", "\x7f", "\xC3\xA9", "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80"};
  for (int round = 0; round < 40; ++round) {
    std::string big;
    const size_t size = 64 * 1024 + rng() % 5000;
    while (big.size() < size) big += pieces[rng() % pieces.size()];
    if (round % 4 == 0) big[rng() % big.size()] = '\xff';  // invalid: nlohmann's replacement
    ordered_json record;
    if (round % 2 == 0) record["path"] = "/a \"b\"";
    record["content"] = nullptr;
    if (round % 3 != 0) record["size"] = 12;
    record["content"] = big;
    auto& held = record["content"].get_ref<std::string&>();
    if (round % 5 == 0) {
      held.shrink_to_fit();  // no room: the buffer grows once
    } else {
      held.reserve(held.size() * 2);
    }
    const std::string want = dump(record);
    ASSERT_EQ(JsonText(std::move(record)), want) << "round " << round;
  }
  ordered_json small = {{"a", std::string(100, '\n')}, {"b", 1}};
  const std::string want = dump(small);
  EXPECT_EQ(JsonText(std::move(small)), want);
}

}  // namespace
}  // namespace morvi
