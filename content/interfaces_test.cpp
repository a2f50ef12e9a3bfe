/*
 * Calls the bound interface methods by name against a fake service and checks both the request
 * that left and the result that came back. The fixture seeds the fake's definitions and signs a
 * user in; the tests then cover the list's query, the decoding of `def`, and a save followed by a
 * read. The request count tells refusals apart: one made locally leaves it unchanged.
 */
#include "content/interfaces.h"

#include <gtest/gtest.h>

#include <string>

#include "content/interface_endpoints.h"
#include "testing/fake_interface_desk.h"
#include "testing/session_base.h"

namespace morvi {
namespace {

using nlohmann::json;
namespace ep = endpoints;

// The desk's check captures this and reads token_ when it runs, so it compares a request with the
// same token that SetUp signs in with.
class InterfaceTest : public testing::FolderSessionTest<&RegisterInterfaceMethods> {
 protected:
  void SetUp() override {
    FolderSessionTest::SetUp();
    desk_.SeedWorld();
    desk_.Install(*backend_);
    SignIn(token_, MakeUser(7, "ui@morvi.gg"));
  }

  std::string token_ = Token("ui");
  testing::FakeInterfaceDesk desk_{[this](const testing::RecordedRequest& r) {
    return r.Header("Authorization") == "Bearer " + token_;
  }};
};

TEST_F(InterfaceTest, TheListSendsOnlyTheFiltersThatAreSet) {
  // The expected queries list their keys in alphabetical order, not in the order the method sets
  // them. Sizes 0 and 501 both give per=200, while 1 and 500 are in range and stay.
  struct Case {
    json args;
    const char* query;
    size_t rows;
  } cases[] = {
      {{"", "", "", false, 0, 0}, "page=1&per=200", 6},
      {{"", "", "", true, 1, 501}, "page=1&per=200&top=1", 2},
      {{"bank", " 3000", "4", false, 2, 500}, "page=2&parent=+3000&per=500&search=bank&type=4", 0},
      {{"", "3000", "4", false, 1, 1}, "page=1&parent=3000&per=1&type=4", 1},
  };
  for (const auto& c : cases) {
    auto list = Call("CacheListInterfaces", c.args);
    // The fake refuses a parent that is no number, as the service does.
    if (std::string(c.query).find("+3000") != std::string::npos) {
      ASSERT_FALSE(list);
    } else {
      ASSERT_TRUE(list) << c.args << " " << list.error().Text();
      EXPECT_EQ((*list)["items"].size(), c.rows) << c.args;
    }
    // Checked for the refused row too: " 3000" went out untrimmed, its space encoded as "+".
    EXPECT_EQ(backend_->LastRequest().query, c.query) << c.args;
  }
  auto top = Call("CacheListInterfaces", {"", "", "", true, 1, 200});
  ASSERT_TRUE(top);
  EXPECT_EQ((*top)["items"][0],
            json::parse(R"({"id":3000,"parent":3000,"type":0,"label":"Bank","width":512,
                            "height":334,"has_children":true})"));
}

// The stored text lacks its closing brace, so no `def` could be decoded from it, yet it must come
// back unchanged. The "a text" row holds a string that would itself parse as an object, and still
// counts as no object.
TEST_F(InterfaceTest, ADefinitionThatIsNoObjectIsEmptyAndItsTextStays) {
  struct Case {
    const char* what;
    json reply;
  } cases[] = {
      {"absent", {{"id", 5}, {"json", "{\"type\": 4"}}},
      {"a text", {{"id", 5}, {"json", "{\"type\": 4"}, {"def", "{\"type\": 4}"}}},
      {"a list", {{"id", 5}, {"json", "{\"type\": 4"}, {"def", {1, 2}}}},
      {"null", {{"id", 5}, {"json", "{\"type\": 4"}, {"def", nullptr}}},
  };
  for (const auto& c : cases) {
    backend_->On(ep::kInterface, testing::JsonReply(c.reply));
    auto got = Call("CacheGetInterface", {5});
    ASSERT_TRUE(got) << c.what << " " << got.error().Text();
    EXPECT_EQ((*got)["def"], json::object()) << c.what;
    EXPECT_EQ((*got)["json"], "{\"type\": 4") << c.what;
  }
}

TEST_F(InterfaceTest, ASaveSendsTheTextAsItStandsAndTheNextReadShowsIt) {
  auto got = Call("CacheGetInterface", {3000});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ((*got)["def"]["childX"][1], 8);
  json def = (*got)["def"];
  def["childX"][1] = 64;
  // The indentation and the white space at both ends would reveal trimming or reformatting on the
  // way.
  const std::string text = "  " + def.dump(2) + "\n";
  auto saved = Call("CacheSaveInterface", {3000, text});
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(backend_->LastRequest().Json(), json({{"json", text}}));
  EXPECT_EQ((*saved)["size"], text.size());
  // A SHA-256 digest is 32 bytes, hence 64 hex digits.
  EXPECT_EQ((*saved)["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(desk_.Definition(3000)["childX"][1], 64);
  EXPECT_EQ((*Call("CacheGetInterface", {3000}))["json"], text);

  // An empty text is refused before anything is sent; a negative id goes
  // as it is, and the service's refusal comes back as its text.
  size_t before = backend_->RequestCount();
  EXPECT_FALSE(Call("CacheSaveInterface", {3000, ""}));
  EXPECT_EQ(backend_->RequestCount(), before);
  auto negative = Call("CacheSaveInterface", {-4, "{}"});
  ASSERT_FALSE(negative);
  EXPECT_EQ(backend_->LastRequest().path, "/api/launcher/interfaces/-4");
  EXPECT_EQ(negative.error().Text(), "No interface #-4.");

  CloseSession();
  before = backend_->RequestCount();
  for (const char* m : {"CacheListInterfaces", "CacheGetInterface", "CacheSaveInterface"}) {
    // The arguments go as a list: json{1} is the one-element array [1], not the number 1.
    json args = std::string(m) == "CacheListInterfaces" ? json{"", "", "", false, 1, 200}
                : std::string(m) == "CacheGetInterface" ? json{1}
                                                        : json{1, "{}"};
    auto r = Call(m, args);
    ASSERT_FALSE(r) << m;
    EXPECT_TRUE(r.error().Has(ErrorCode::kUnauthorized)) << m;
  }
  EXPECT_EQ(backend_->RequestCount(), before);
}

}  // namespace
}  // namespace morvi
