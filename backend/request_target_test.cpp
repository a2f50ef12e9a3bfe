/*
 * Checks how paths are filled and queries encoded, by comparing whole strings for accepted input
 * and expecting a failure for the rest. No request is sent: the endpoints are made up on the spot
 * from a path.
 */
#include "backend/request_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvi::api {
namespace {

using namespace std::chrono_literals;

// Only the path matters to the functions tested here; the other values just complete the Endpoint.
constexpr Endpoint At(const char* path) { return {Method::kGet, path, 10s, 1024, false}; }

TEST(RequestTargetTest, EachArgumentStaysOnePathSegment) {
  struct Case {
    const char* value;
    const char* want;
  };
  // "..." is accepted because only "." and ".." are refused, and "../up" becomes harmless once its
  // slash is escaped. The accented letter is two bytes in UTF-8, and each is escaped on its own.
  const Case cases[] = {
      {"plain-id_1.2~x", "plain-id_1.2~x"},
      {"a b?c/d", "a%20b%3Fc%2Fd"},
      {"../up", "..%2Fup"},
      {"...", "..."},
      {"50%#&=+", "50%25%23%26%3D%2B"},
      {"caf\xC3\xA9", "caf%C3%A9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto path = FillPath(At("/items/{id}/frames"), {{"id", c.value}});
    ASSERT_TRUE(path) << path.error().Text();
    EXPECT_EQ(*path, std::string("/items/") + c.want + "/frames");
  }
  // The length is given because a plain literal would end at the null byte.
  EXPECT_EQ(EscapePathSegment(std::string("a\0b", 3)), "a%00b");
  // Several segments, in any order of the arguments; integers in decimal.
  auto two = FillPath(At("/groups/{key}/frames/{frame}"), {{"frame", -3}, {"key", "k"}});
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, "/groups/k/frames/-3");
  // This is 2^53 + 1, which a double cannot hold, so a detour through floating point would change
  // the last digit.
  EXPECT_EQ(*FillPath(At("/id/{n}"), {{"n", int64_t{9007199254740993}}}), "/id/9007199254740993");
  EXPECT_EQ(*FillPath(At("/plain"), {}), "/plain");
}

TEST(RequestTargetTest, PathsThatWouldNameAnotherPathAreRefused) {
  struct Case {
    const char* name;
    const char* path;
    PathArgs args;
  };
  const std::vector<Case> cases = {
      {"dot", "/items/{id}", {{"id", "."}}},
      {"dot dot", "/items/{id}/x", {{"id", ".."}}},
      {"empty", "/items/{id}/replies", {{"id", ""}}},
      {"missing", "/items/{id}", {}},
      {"misnamed", "/items/{id}", {{"ref", "1"}}},
      {"left over", "/items/{id}", {{"id", "1"}, {"extra", "2"}}},
      {"unclosed", "/items/{id", {{"id", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(FillPath(At(c.path), c.args));
    // A query that is set must not hide the path's failure.
    EXPECT_FALSE(RequestTarget(At(c.path), c.args, Query().Set("a", "b")));
  }
}

TEST(RequestTargetTest, QuerySendsOnlySetValuesWithSortedKeys) {
  const bool top_level = true;
  const bool draft = false;
  Query q;
  q.Set("per", 200)
      .Set("page", 1)
      .SetIfNotEmpty("search", "")
      .SetIfNotEmpty("parent", "a b&c=d/é")
      .SetIf(top_level, "top", "1")
      .SetIf(draft, "draft", "true")
      .Set("cursor", "")
      .Set("limit", int64_t{-9007199254740993});
  // "search" and "draft" are missing because they were not set, while "cursor" was set to an empty
  // value and is sent as "cursor=". The order is that of the keys, not of the calls.
  EXPECT_EQ(q.Encode(),
            "cursor=&limit=-9007199254740993&page=1&parent=a+b%26c%3Dd%2F%C3%A9&per=200&top=1");
  // Setting a key again replaces it.
  q.Set("page", 2);
  // The "&" on both sides pins the whole pair, which sorts between "limit" and "parent".
  EXPECT_NE(q.Encode().find("&page=2&"), std::string::npos) << q.Encode();

  EXPECT_TRUE(Query().empty());
  EXPECT_EQ(Query().SetIfNotEmpty("search", "").Encode(), "");
  auto bare = RequestTarget(At("/list"), {}, Query());
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, "/list");  // no "?" without a query
  auto with = RequestTarget(At("/list/{kind}"), {{"kind", "npc"}}, Query().Set("plane", 0));
  ASSERT_TRUE(with);
  EXPECT_EQ(*with, "/list/npc?plane=0");
}

}  // namespace
}  // namespace morvi::api
