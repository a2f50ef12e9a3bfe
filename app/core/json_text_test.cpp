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

// What nlohmann reads, the reader reads the same: values, key order, a key
// given twice, numbers of every kind, escapes, and strings of every length
// around the block size.
TEST(ReadJsonTextTest, ReadsWhatNlohmannReads) {
  std::vector<std::string> texts = {
      R"({"b":1,"a":[true,false,null],"c":{"z":"x","y":-0.5e-3}})",
      R"( [ 0 , -1 , 18446744073709551615 , -9223372036854775808 , 9223372036854775808 ] )",
      R"([1e308, 12.5, 1E2, -0, 123456789012345678901234567890])",
      R"({"k":1,"k":2,"j":3})",
      R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC\ud83d\ude00", "é€😀"])",
      R"("top")",
      "42",
      "null",
      "{}",
      "[]",
  };
  std::mt19937 random(3);
  for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 100, 4099}) {
    std::string s;
    const char* const pieces[] = {"a", "b", "\"", "\\", "\n", "\x01", "\xc3\xa9", "/"};
    for (size_t i = 0; i < n; ++i) s += pieces[random() % 8];
    texts.push_back("{\"s\":" + json(s).dump() + "}");
  }
  for (const auto& text : texts) {
    auto got = ReadJsonText(text);
    ASSERT_TRUE(got) << text;
    const auto want = ordered_json::parse(text);
    EXPECT_EQ(got->dump(), want.dump()) << text;
    EXPECT_EQ(got->type(), want.type()) << text;
  }
}

TEST(ReadJsonTextTest, WhatIsNotUtf8BecomesAReplacementAndBrokenTextIsNothing) {
  const std::pair<std::string, std::string> repaired[] = {
      {"[\"a\xff"
       "b\"]",
       "a\xEF\xBF\xBD"
       "b"},
      {"[\"\xc3\"]", "\xEF\xBF\xBD"},
      {"[\"\xed\xa0\x80\"]", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
      {"[\"\\ud800x\"]",
       "\xEF\xBF\xBD"
       "x"},
      {"[\"\\udc00\\ud83d\\ude00\"]", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"[\"" + std::string(40, 'x') + "\xfe\"]", std::string(40, 'x') + "\xEF\xBF\xBD"},
  };
  for (const auto& [text, want] : repaired) {
    auto got = ReadJsonText(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ((*got)[0], want) << text;
  }
  const std::string deep_ok = std::string(kJsonReadDepth, '[') + std::string(kJsonReadDepth, ']');
  EXPECT_TRUE(ReadJsonText(deep_ok));
  for (const std::string& bad :
       {std::string(), std::string("{"), std::string("[1,]"), std::string("{\"a\" 1}"),
        std::string("01"), std::string("1."), std::string("-"), std::string("1e999"),
        std::string("tru"), std::string("[\"a\nb\"]"), std::string("\"\\x\""),
        std::string("\"\\u12g4\""), std::string("{} {}"), std::string("\"open"),
        std::string(kJsonReadDepth + 1, '[') + std::string(kJsonReadDepth + 1, ']')})
    EXPECT_FALSE(ReadJsonText(bad)) << bad.substr(0, 40);
  for (const auto& [text, object] :
       std::vector<std::pair<std::string, bool>>{{" {\"a\":[1]} ", true},
                                                 {"{}", true},
                                                 {"[]", false},
                                                 {"null", false},
                                                 {"\"{}\"", false},
                                                 {"{\"a\":}", false},
                                                 {"{} x", false}})
    EXPECT_EQ(IsJsonObjectText(text), object) << text;
}

// Members are found without reading their values; the span of each is its
// text as it stands. Whatever a page would read otherwise than the reader
// does, or what is not one object, gives nothing.
TEST(ReadJsonMembersTest, SpansOfAnObjectReadAsItStands) {
  const std::string text = R"( {"a":1, "b" : [1,{"c":"\u00e9\/"}] ,"a":"x","-":-0.0} )";
  auto members = ReadJsonMembers(text);
  ASSERT_TRUE(members);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& m : *members) got.emplace_back(m.key, text.substr(m.begin, m.end - m.begin));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"a", "\"x\""}, {"b", R"([1,{"c":"\u00e9\/"}])"}, {"-", "-0.0"}}));
  ASSERT_TRUE(ReadJsonMembers("{}"));
  EXPECT_TRUE(ReadJsonMembers("{}")->empty());
  for (const std::string& no :
       {std::string("[1]"), std::string("\"a\""), std::string("{\"a\":1} x"),
        std::string("{\"a\":"), std::string("{\"a\":[-0]}"), std::string("{\"a\":\"\\ud800\"}"),
        std::string("{\"\\udc00\":1}"), std::string("{\"a\":\"\xff\"}"),
        std::string("{\"a\":\"\\ufffd\"}")})
    EXPECT_FALSE(ReadJsonMembers(no)) << no;
}

}  // namespace
}  // namespace morvi
