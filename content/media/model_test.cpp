/*
 * Drives the bound media methods by name against a fake backend, from model lists and raw bytes to
 * animation archives and the import of reference models. Call builds a fresh context for each
 * request from a token, and the desk accepts just the one test token; an empty token plays the
 * signed-out user. Tests of local refusals compare the request count before and after, while
 * refusals by the backend are recognised by their HTTP status. The last test checks the base64
 * encoder alone, with no backend.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "app/core/bound.h"
#include "app/core/call_context.h"
#include "app/core/settings.h"
#include "backend/api_client.h"
#include "backend/transport.h"
#include "content/media/methods.h"
#include "content/media/model_endpoints.h"
#include "content/media/models.h"
#include "testing/fake_backend.h"
#include "testing/fake_model_desk.h"
#include "testing/folder_methods.h"
#include "testing/model_writer.h"
#include "testing/temp_home.h"

namespace morvi {
namespace {

using nlohmann::json;
using testing::FakeBackend;
using testing::RecordedRequest;

constexpr const char* kToken = "model-test-token";

// Standard base64 back to bytes (through OpenSSL, not the encoder tested).
std::string Decode(const std::string& text) {
  // Four characters decode to three bytes, and EVP_DecodeBlock counts the padding as zero bytes,
  // so these are cut off afterwards: "Zg==" gives 3 bytes, pad is 2, and the 1 byte "f" remains.
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return "<not base64>";
  out.resize(static_cast<size_t>(n));
  size_t pad = text.size() - text.find_last_not_of('=') - 1;
  // Text made only of "=" gives a pad of its full length, more than was decoded; the min keeps the
  // new size from wrapping below zero.
  out.resize(out.size() - std::min(pad, out.size()));
  return out;
}

// The backend must exist before the desk is installed on it, hence the order in SetUp. backend_ is
// declared after desk_ and so is destroyed first, while the desk installed on it is still alive.
class ModelTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    backend_ = std::make_unique<FakeBackend>();
    backend_->UseAsBackend();
    desk_.Install(*backend_);
  }

  Result<json> Call(const std::string& name, json args, const std::string& token = kToken) {
    CallContext call(nullptr, {}, CallSession{.token = token});
    return testing::FolderMethods<&RegisterMediaMethods>().Call(call, name, args);
  }

  testing::FakeModelDesk desk_{[](const RecordedRequest& r) {
    return r.Header("Authorization") == std::string("Bearer ") + kToken;
  }};
  std::unique_ptr<FakeBackend> backend_;
};

TEST_F(ModelTest, ListQueryIsNormalisedAndSearchReachesTheDesk) {
  // A page below 1 becomes 1. A size of 0 or 501 becomes 200, while 1 and 500 are kept as the ends
  // of the range. An empty search leaves its key out of the query.
  struct Case {
    json args;
    const char* query;
  } cases[] = {
      {{"", 0, 0}, "page=1&per=200"},
      {{"12", 3, 501}, "page=3&per=200&search=12"},
      {{"", -2, 500}, "page=1&per=500"},
      {{"crate", 1, 1}, "page=1&per=1&search=crate"},
  };
  for (const auto& c : cases) {
    auto r = Call("CacheListModels", c.args);
    ASSERT_TRUE(r) << c.args << ": " << r.error().Text();
    EXPECT_EQ(backend_->LastRequest().query, c.query) << c.args;
  }
  // The model is named "Crate", so this finds it only if the search ignores case.
  auto found = Call("CacheListModels", {"CRATE", 1, 50});
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["total"], 1);
  EXPECT_EQ((*found)["items"], json::parse(R"([{"id":1,"name":"Crate"}])"));
}

TEST_F(ModelTest, DetailCarriesTheTrailerAndRawBytesComeAsBase64) {
  auto models = testing::FixtureModels();
  // The same spec written again gives the expected bytes; index 2 holds the model with id 3.
  auto written = testing::WriteModel(models[2].spec);  // the type3 statue
  auto detail = Call("CacheGetModel", {3});
  ASSERT_TRUE(detail) << detail.error().Text();
  EXPECT_EQ((*detail)["id"], 3);
  EXPECT_EQ((*detail)["size"], written.bytes.size());
  EXPECT_EQ((*detail)["trailer"]["format"], "type3");
  EXPECT_EQ((*detail)["trailer"]["useFaceTextures"], 1);
  EXPECT_FALSE((*detail)["trailer"].contains("useAnimaya"));  // 0 stays out

  auto raw = Call("CacheFetchModelRawBase64", {3});
  ASSERT_TRUE(raw) << raw.error().Text();
  // Raw model bytes need not be valid UTF-8, which JSON text requires, so they travel as base64
  // and are compared after decoding.
  EXPECT_EQ(Decode(raw->get<std::string>()), written.bytes);

  // A model without a trailer has no "trailer" key.
  desk_.AddModel(9, "Bare", "xy");
  auto bare = Call("CacheGetModel", {9});
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->contains("trailer"));
}

TEST_F(ModelTest, RawBytesAtTheLimitPassAndOneMoreIsTheNamedError) {
  // Exactly the 16 MiB that kCacheModelRaw allows for a reply.
  std::string at_limit(16 * 1024 * 1024, '\x07');
  desk_.AddModel(7, "Huge", at_limit);
  auto ok = Call("CacheFetchModelRawBase64", {7});
  ASSERT_TRUE(ok) << ok.error().Text();
  // Every started group of three bytes takes four characters: 16777216 bytes make 5592406 groups,
  // so 22369624 characters.
  EXPECT_EQ(ok->get<std::string>().size(), 4 * ((at_limit.size() + 2) / 3));

  desk_.AddModel(8, "Too big", std::string(16 * 1024 * 1024 + 1, '\x07'));
  auto r = Call("CacheFetchModelRawBase64", {8});
  ASSERT_FALSE(r);
  // The outer message names the model, and the reason sits beneath it as the cause. Comparing with
  // BodyTooLargeError itself keeps the test free of that error's wording.
  EXPECT_EQ(r.error().message(), "Could not fetch model 8");
  EXPECT_EQ(r.error().cause()->Text(), http::BodyTooLargeError(16 * 1024 * 1024).Text());

  auto missing = Call("CacheFetchModelRawBase64", {404});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Could not fetch model 404");
  EXPECT_EQ(missing.error().Find(ErrorCode::kHttp)->http_status(), 404);
}

TEST_F(ModelTest, RefusedWithoutSendingWhenSignedOutOrTheIdIsNegative) {
  struct Case {
    const char* method;
    json args;
    std::string token;
  } cases[] = {
      {"CacheListModels", {"", 1, 200}, ""},      {"CacheGetModel", {1}, ""},
      {"CacheFetchModelRawBase64", {1}, ""},      {"CacheGetModel", {-1}, kToken},
      {"CacheFetchModelRawBase64", {-1}, kToken},
  };
  // Rows without a token must fail for the missing session, rows with one for the id, which the
  // error has to name.
  for (const auto& c : cases) {
    size_t before = backend_->RequestCount();
    auto r = Call(c.method, c.args, c.token);
    ASSERT_FALSE(r) << c.method;
    if (c.token.empty()) {
      EXPECT_TRUE(r.error().Has(ErrorCode::kUnauthorized)) << c.method;
    } else {
      EXPECT_NE(r.error().Text().find("-1"), std::string::npos) << r.error().Text();
    }
    EXPECT_EQ(backend_->RequestCount(), before) << c.method;
  }
}

TEST_F(ModelTest, AnArchiveAndASeqsUsersComeAsTheBodysText) {
  auto archive = Call("CacheFetchAnimArchive", {testing::FakeModelDesk::kArchive});
  ASSERT_TRUE(archive) << archive.error().Text();
  // The result is a JSON string whose content is JSON again, so it needs a second parse before its
  // fields can be read.
  auto parsed = json::parse(archive->get<std::string>());
  EXPECT_EQ(parsed["base"]["jointCount"], 2);
  EXPECT_TRUE(parsed["frames"].contains("3"));
  auto used = Call("CacheSeqUsedBy", {testing::FakeModelDesk::kAnimatedSeq});
  ASSERT_TRUE(used);
  EXPECT_EQ(json::parse(used->get<std::string>())["npcs"].size(), 2U);
  auto missing = Call("CacheFetchAnimArchive", {404});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Find(ErrorCode::kHttp)->http_status(), 404);
}

TEST_F(ModelTest, ReferenceIdsModesAndSessionsAreCheckedBeforeSending) {
  // The range ends are tested from outside: object ids, reference model ids and replace targets
  // are refused at 131070, a source model id at 131075. Modes must match exactly, so "Replace" is
  // refused with an error that quotes "replace". A target of -1 is refused for "replace", whereas
  // "new" ignores the target.
  struct Case {
    const char* method;
    json args;
    std::string token;
    const char* names;  // what the error names ("" for the session)
  } refused[] = {
      {"CacheGetReferenceObject", {131070}, kToken, "131070"},
      {"CacheGetReferenceModel", {131070}, kToken, "131070"},
      {"CacheGetReferenceModel", {-1}, kToken, "-1"},
      {"CachePreviewModelImport", {131070, 100, "new", -1}, kToken, "131070"},
      {"CachePreviewModelImport", {1, 131075, "new", -1}, kToken, "131075"},
      {"CachePreviewModelImport", {1, 100, "Replace", 3}, kToken, "\"replace\""},
      {"CachePreviewModelImport", {1, 100, "", 3}, kToken, "\"new\""},
      {"CachePreviewModelImport", {1, 100, "replace", 131070}, kToken, "131070"},
      {"CachePreviewModelImport", {1, 100, "replace", -1}, kToken, "-1"},
      {"CachePublishModelImport", {""}, kToken, "preview"},
      {"CacheFetchAnimArchive", {-2}, kToken, "-2"},
      {"CacheSeqUsedBy", {-3}, kToken, "-3"},
      {"CacheListReferenceObjects", {"", 1, 200}, "", ""},
      {"CacheRefreshReferenceObjects", json::array(), "", ""},
      {"CachePreviewModelImport", {1, 100, "new", -1}, "", ""},
      {"CachePublishModelImport", {"plan-1"}, "", ""},
      {"CacheFetchAnimArchive", {5}, "", ""},
  };
  // The rows without a token carry valid arguments, so the session is the only thing left to
  // refuse.
  for (const auto& c : refused) {
    size_t before = backend_->RequestCount();
    auto r = Call(c.method, c.args, c.token);
    ASSERT_FALSE(r) << c.method << " " << c.args;
    if (c.token.empty())
      EXPECT_TRUE(r.error().Has(ErrorCode::kUnauthorized)) << c.method;
    else
      EXPECT_NE(r.error().Text().find(c.names), std::string::npos) << r.error().Text();
    EXPECT_EQ(backend_->RequestCount(), before) << c.method << " " << c.args;
  }
  // The last id in range goes out (and the desk has no such object).
  auto edge = Call("CacheGetReferenceObject", {131069});
  ASSERT_FALSE(edge);
  // An HTTP status shows that 131069 passed the local check and that the backend gave the refusal.
  EXPECT_EQ(edge.error().Find(ErrorCode::kHttp)->http_status(), 404);
  EXPECT_EQ(backend_->LastRequest().raw_path, "/api/launcher/cache/reference/objects/131069");
}

TEST_F(ModelTest, AnImportIsPreviewedThenPublishedOnceByItsToken) {
  // "new" goes without a target, whatever the page passed.
  auto plan = Call("CachePreviewModelImport", {2, 102, "new", 131070});
  ASSERT_TRUE(plan) << plan.error().Text();
  // The whole body is compared, so a target_model_id would fail the test. The 131070 passed above
  // is out of range for a target, yet it is neither checked nor sent in this mode.
  EXPECT_EQ(backend_->LastRequest().Json(),
            json::parse(R"({"source_object_id":2,"source_model_id":102,"mode":"new"})"));
  EXPECT_TRUE((*plan)["safe_to_publish"]);
  EXPECT_EQ((*plan)["target_model_id"], 6);
  // A new model replaces nothing, so there is no mesh to set beside the imported one.
  EXPECT_TRUE((*plan)["existing_mesh"].is_null());
  EXPECT_EQ((*plan)["mesh"]["triangleCount"], 12);
  const std::string token = (*plan)["plan_token"];

  auto done = Call("CachePublishModelImport", {token});
  ASSERT_TRUE(done) << done.error().Text();
  // The caller hands over only the token; the method adds "confirm" itself.
  EXPECT_EQ(backend_->LastRequest().Json(), (json{{"confirm", true}, {"plan_token", token}}));
  EXPECT_TRUE((*done)["published"]);
  // Reference model 102 has the geometry of the first fixture model, so publishing it must store
  // exactly that model's bytes under the planned id 6.
  EXPECT_EQ(desk_.ModelBytes(6), testing::WriteModel(testing::FixtureModels()[0].spec).bytes);
  auto again = Call("CachePublishModelImport", {token});
  // A plan token is spent by its first publication: the second try gets a 409, and the count of
  // published imports stays at 1.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Find(ErrorCode::kHttp)->http_status(), 409);
  EXPECT_EQ(desk_.PublishedImports(), 1);

  // Replacing the crate by the same geometry: both meshes, identical.
  auto replace = Call("CachePreviewModelImport", {2, 102, "replace", 1});
  ASSERT_TRUE(replace) << replace.error().Text();
  // In "replace" mode the fourth argument does go out, here as target 1.
  EXPECT_EQ(backend_->LastRequest().Json()["target_model_id"], 1);
  EXPECT_TRUE((*replace)["identical"]);
  EXPECT_EQ((*replace)["existing_mesh"]["id"], 1);
  auto reference = Call("CacheGetReferenceModel", {100});
  ASSERT_TRUE(reference);
  EXPECT_EQ((*reference)["vertexSkin"], json::parse("[0,0,0,0,1,1,1,1]"));
  EXPECT_EQ((*reference)["bounds"].size(), 6U);
}

// The short inputs cover each remainder of the length divided by three: one byte left over gives
// two "=", two give one, none gives none.
TEST(EncodeBase64, MatchesTheStandardAlphabetWithPadding) {
  EXPECT_EQ(EncodeBase64(""), "");
  EXPECT_EQ(EncodeBase64("f"), "Zg==");
  EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
  EXPECT_EQ(EncodeBase64("foo"), "Zm9v");
  // Three 0xfb bytes encode to "+/v7", so this input uses both characters in which the standard
  // alphabet differs from the URL-safe one. The 5 extra bytes leave a remainder of two, so the
  // long text also ends in padding.
  std::string big(3 * 1024 * 1024 + 5, '\xfb');
  EXPECT_EQ(Decode(EncodeBase64(big)), big);
}

}  // namespace
}  // namespace morvi
