/*
 * Feeds a table of inputs to CanonicalJson and compares the exact bytes that come back, or checks
 * that the input was refused.
 */
#include "game/canonical_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morvi::game {
namespace {

// Empty arrays nested `depth` deep, so Nest(2) is [[]]; it gives the inputs at the nesting limit
// of 64 and one past it.
std::string Nest(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(CanonicalJsonTest, EncodesOrRefuses) {
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> out;  // nullopt: refused
  };
  // Accepted rows expect one line feed at the end, whether the input had none, one, or CR LF. Key
  // order is by byte, so "B" (0x42) comes before "a" (0x61), and the key starting with 0xc3 comes
  // last. In the invalid UTF-8 row ff, c0 and af each turn into their own U+FFFD, three in all.
  const Case cases[] = {
      {"already canonical", "{\"a\":1,\"b\":[true,false,null]}\n",
       "{\"a\":1,\"b\":[true,false,null]}\n"},
      {"CR LF at the end", "{\"a\":1}\r\n", "{\"a\":1}\n"},
      {"space after a colon", "{\"a\": 1}\n", "{\"a\":1}\n"},
      {"keys out of byte order", "{\"b\":1,\"B\":2,\"a\":3,\"\xc3\xa9\":4}",
       "{\"B\":2,\"a\":3,\"b\":1,\"\xc3\xa9\":4}\n"},
      {"numbers kept as written", "[2.0,1e3,-0,1E+2,12345678901234567890123]",
       "[2.0,1e3,-0,1E+2,12345678901234567890123]\n"},
      {"html characters escaped", "\"<a href='x'>&</a>\"",
       "\"\\u003ca href='x'\\u003e\\u0026\\u003c/a\\u003e\"\n"},
      {"line separators escaped", "\"\xe2\x80\xa8\xe2\x80\xa9\"", "\"\\u2028\\u2029\"\n"},
      {"escapes reduced to the minimal form", "\"\\u0041\\/\\u00e9\\u0001\\t\\b\\f\\r\\n\\\"\\\\\"",
       "\"A/\xc3\xa9\\u0001\\t\\b\\f\\r\\n\\\"\\\\\"\n"},
      {"surrogate pair joined", "\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\"\n"},
      {"lone surrogate replaced", "\"\\ud83dx\"", "\"\xef\xbf\xbdx\"\n"},
      {"invalid UTF-8 replaced", "\"a\xff\xc0\xafz\"",
       "\"a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz\"\n"},
      {"64 deep", Nest(64), Nest(64) + "\n"},
      {"65 deep", Nest(65), std::nullopt},
      {"duplicate key", "{\"a\":1,\"a\":1}", std::nullopt},
      {"duplicate key written two ways", "{\"a\":1,\"\\u0061\":2}", std::nullopt},
      {"second value", "{} {}", std::nullopt},
      {"trailing comma", "[1,]", std::nullopt},
      {"raw control character", "\"a\tb\"", std::nullopt},
      {"leading zero", "[01]", std::nullopt},
      {"bare word", "nul", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = CanonicalJson(c.in);
    if (c.out) {
      // An assertion, since *got below may be read only when there is a value; a failure here also
      // ends the test before the later rows.
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, *c.out);
    } else {
      EXPECT_FALSE(got);
    }
  }
}

}  // namespace
}  // namespace morvi::game
