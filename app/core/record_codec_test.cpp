#include "app/core/record_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvi::testrecords {

using nlohmann::json;
using nlohmann::ordered_json;

struct Inner {
  std::string label;
  std::optional<std::string> note;
};
constexpr auto RecordFields(const Inner*) {
  return codec::Fields("inner", codec::Field("label", &Inner::label),
                       codec::Field("note", &Inner::note));
}

struct Outer {
  int64_t id = 0;
  std::string name;
  bool flag = false;
  int count = 0;
  std::vector<std::string> tags;
  std::optional<std::string> maybe;
  std::optional<Inner> inner;
  std::vector<Inner> items;
  json extra;
};
constexpr auto RecordFields(const Outer*) {
  return codec::Fields("outer", codec::Field("zid", &Outer::id), codec::Field("name", &Outer::name),
                       codec::Field("flag", &Outer::flag, codec::kOmitEmpty),
                       codec::Field("count", &Outer::count, codec::kOmitEmpty),
                       codec::Field("tags", &Outer::tags, codec::kOmitEmpty),
                       codec::Field("maybe", &Outer::maybe),
                       codec::Field("inner", &Outer::inner, codec::kOmitEmpty),
                       codec::Field("items", &Outer::items), codec::Field("extra", &Outer::extra));
}

struct Camel {
  std::string game_username;
  uint32_t seen_count = 0;
};
constexpr auto RecordFields(const Camel*) {
  return codec::Fields("camel", codec::KeyStyle::kCamelCase,
                       codec::Field("game_username", &Camel::game_username),
                       codec::Field("seen_count", &Camel::seen_count));
}

namespace {

TEST(RecordCodecTest, WritesInListOrderLeavingOutOnlyWhatMayBeLeftOut) {
  Outer empty;
  // Nothing set: the kOmitEmpty fields are gone, an absent optional without
  // the option is null, never left out.
  EXPECT_EQ(ordered_json(empty).dump(),
            R"({"zid":0,"name":"","maybe":null,"items":[],"extra":null})");

  Outer full;
  full.id = 9007199254740993;  // 2^53 + 1: not a double
  full.name = "n";
  full.flag = true;
  full.count = 3;
  full.tags = {"a"};
  full.maybe = "m";
  full.inner = Inner{"l", std::nullopt};
  full.items = {Inner{"x", "y"}};
  full.extra = {{"k", 1}};
  const std::string want =
      R"({"zid":9007199254740993,"name":"n","flag":true,"count":3,"tags":["a"],"maybe":"m",)"
      R"("inner":{"label":"l","note":null},"items":[{"label":"x","note":"y"}],"extra":{"k":1}})";
  EXPECT_EQ(ordered_json(full).dump(), want);
  // The plain form holds the same values, its keys sorted.
  EXPECT_EQ(json(full), json::parse(want));

  // Reading back what was written gives the same record.
  auto back = json::parse(want).get<Outer>();
  EXPECT_EQ(ordered_json(back).dump(), want);
}

TEST(RecordCodecTest, ReadingIgnoresUnknownKeysAndKeepsDefaultsForMissingOrNull) {
  auto r = json::parse(R"({"name":null,"unknown":[1,2],"count":4,"maybe":null,"inner":null})")
               .get<Outer>();
  EXPECT_EQ(r.name, "");
  EXPECT_EQ(r.count, 4);
  EXPECT_FALSE(r.maybe.has_value());
  EXPECT_FALSE(r.inner.has_value());

  // A record read into an old one starts from the defaults.
  Outer reused;
  reused.name = "old";
  json::parse(R"({"zid":1})").get_to(reused);
  EXPECT_EQ(reused.name, "");
  EXPECT_EQ(reused.id, 1);
}

TEST(RecordCodecTest, ReadingRefusesWrongShapesNamingTheField) {
  struct Case {
    const char* input;
    const char* error_part;
  };
  const Case cases[] = {
      {R"([1])", "outer must be an object"},
      {R"(null)", "outer must be an object"},
      {R"({"name":5})", "field \"name\""},
      {R"({"flag":1})", "field \"flag\""},
      {R"({"tags":"a"})", "field \"tags\""},
      {R"({"inner":{"label":1}})", "field \"label\""},
      {R"({"inner":[]})", "inner must be an object"},
      // Integers are exact: no fraction, no float, nothing out of range.
      {R"({"zid":1.5})", "field \"zid\": expected an integer"},
      {R"({"zid":2.0})", "field \"zid\": expected an integer"},
      {R"({"zid":9223372036854775808})", "field \"zid\": integer out of range"},
      {R"({"count":2147483648})", "field \"count\": integer out of range"},
      {R"({"count":"3"})", "field \"count\": expected an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    try {
      (void)json::parse(c.input).get<Outer>();
      ADD_FAILURE() << "decoded";
    } catch (const json::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(json::parse(R"({"zid":-9223372036854775808})").get<Outer>().id, INT64_MIN);
  EXPECT_EQ(json::parse(R"({"zid":9223372036854775807})").get<Outer>().id, INT64_MAX);
}

TEST(RecordCodecTest, CamelCaseRecordsWriteAndReadConvertedKeys) {
  EXPECT_EQ(ordered_json(Camel{"ann", 2}).dump(), R"({"gameUsername":"ann","seenCount":2})");
  auto r = json::parse(R"({"gameUsername":"bo","seenCount":7,"game_username":"no"})").get<Camel>();
  EXPECT_EQ(r.game_username, "bo");
  EXPECT_EQ(r.seen_count, 7U);
  try {
    (void)json::parse(R"({"seenCount":-1})").get<Camel>();
    ADD_FAILURE() << "a negative count decoded";
  } catch (const json::exception& e) {
    EXPECT_NE(std::string(e.what()).find("field \"seenCount\""), std::string::npos) << e.what();
  }
  EXPECT_EQ(codec::CamelCaseKey("a_b_c"), "aBC");
  EXPECT_EQ(codec::CamelCaseKey("plain"), "plain");
  EXPECT_EQ(codec::CamelCaseKey("_lead"), "_lead");
}

}  // namespace
}  // namespace morvi::testrecords
