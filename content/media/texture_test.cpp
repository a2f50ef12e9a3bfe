/*
 * Runs the bound texture methods by name against a fake backend and a recording shell, and checks
 * both what they answer and what they send. The fixture ties the pieces together: Call builds a
 * context with a token, the registry dispatches to the method, and its requests reach the texture
 * desk installed on the backend. The desk learns the caller's permissions from the fixture, so a
 * test can change them between two calls. The draft tests carry the revision from one answer into
 * the next call, because a save makes the earlier revision stale.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/base64.h"
#include "app/core/bound.h"
#include "app/core/call_context.h"
#include "app/core/settings.h"
#include "backend/api_client.h"
#include "content/media/texture_endpoints.h"
#include "content/media/textures.h"
#include "testing/fake_backend.h"
#include "testing/fake_images.h"
#include "testing/fake_texture_desk.h"
#include "testing/files.h"
#include "testing/folder_methods.h"
#include "testing/recording_shell.h"
#include "testing/temp_home.h"

namespace morvi {
namespace {

namespace fs = std::filesystem;
namespace ep = endpoints;
using nlohmann::json;
using testing::RecordedRequest;

constexpr const char* kToken = "texture-test-token";

// A valid RGBA image whose bytes are all 0x7f, four per pixel: 64 × 64 takes 16384 of them. The
// size_t widens the product before it is multiplied.
std::string Png(uint32_t width, uint32_t height) {
  return testing::RgbaPng(width, height, std::string(size_t{width} * height * 4, '\x7f'));
}
std::string DataUrl(const std::string& bytes) {
  return std::string(kPngDataUrlPrefix) + EncodeBase64(bytes);
}

class TextureTest : public testing::TempHomeTest {
 protected:
  // The order matters: the temporary home comes first, and the backend must exist before the desk
  // can install its handlers on it.
  void SetUp() override {
    TempHomeTest::SetUp();
    api::SetRequestHooks({.identity = [] { return Settings().Identity(); }});
    backend_ = std::make_unique<testing::FakeBackend>();
    backend_->UseAsBackend();
    desk_.Install(*backend_);
  }
  // The backend goes while the desk and the permissions its handlers use are still alive, and
  // before the base class tears down the home.
  void TearDown() override {
    backend_.reset();
    TempHomeTest::TearDown();
  }

  // Arguments are a JSON array in the order of the method's parameters. Each call gets a context
  // of its own but shares the shell, so dialogs add up over a test. An empty token stands for a
  // signed-out user.
  Result<json> Call(const std::string& name, json args, std::string token = kToken) {
    CallContext call(shell_, {}, CallSession{.token = std::move(token)});
    return testing::FolderMethods<&RegisterTextureMethods>().Call(call, name, args);
  }

  std::shared_ptr<testing::RecordingShell> shell_ = std::make_shared<testing::RecordingShell>();
  std::vector<std::string> permissions_ = {testing::kTextureDeployPermission};
  // Another bearer token yields nullopt, which is not the same as a known caller with an empty
  // permission list. The lambda reads permissions_ when it runs, so clearing the list affects
  // later requests without a new desk.
  testing::FakeTextureDesk desk_{
      [this](const RecordedRequest& r) -> std::optional<std::vector<std::string>> {
        if (r.Header("Authorization") != std::string("Bearer ") + kToken) return std::nullopt;
        return permissions_;
      }};
  std::unique_ptr<testing::FakeBackend> backend_;
};

// Out-of-range paging is replaced, not refused: page 0 or -3 becomes 1, and per 500 or 0 becomes
// the default 60, not the maximum 120. The bounds 1 and 120 themselves pass unchanged. The
// expected queries list their keys alphabetically, whatever order the method sets them in.
TEST_F(TextureTest, BrowsePagesAtMostOneHundredTwentyAndSendsOnlyTheFiltersSet) {
  struct Case {
    json args;
    const char* query;
  } cases[] = {
      {{"", "all", 0, 500}, "filter=all&page=1&per=60"},
      {{"brick", "", 2, 120}, "page=2&per=120&search=brick"},
      {{"", "draft", -3, 0}, "filter=draft&page=1&per=60"},
      {{"", "", 1, 1}, "page=1&per=1"},
  };
  for (const auto& c : cases) {
    auto list = Call("CacheBrowseTextures", c.args);
    ASSERT_TRUE(list) << c.args << ": " << list.error().Text();
    EXPECT_EQ(backend_->LastRequest().query, c.query) << c.args;
  }
  // The same oversized request again, now for its answer: with per brought down to 60, the 40
  // textures still fit on one page.
  auto first = Call("CacheBrowseTextures", {"", "all", 0, 500});
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["total"], 40);
  EXPECT_EQ((*first)["items"].size(), 40u);
  EXPECT_EQ((*first)["items"][3]["name"], "Lava 3");
}

TEST_F(TextureTest, NothingIsSentWithoutASessionOrForAnIdOutsideTheRange) {
  const std::string png = DataUrl(Png(64, 64));
  struct Case {
    const char* method;
    json args;  // with the id first
  } cases[] = {
      {"CacheGetTexture", json::array()},
      {"CacheFetchTexturePng", {false}},
      {"CacheSaveTexture", {1, json::object(), png}},
      {"CacheDiscardTexture", {1}},
      {"CachePreviewTexture", {1}},
      {"CachePublishTexture", {"plan"}},
      {"CacheExportTexture", {"png", png}},
  };
  // Each argument list lacks its id, which is inserted in front. CacheGetTexture has no other
  // argument and so needs an explicit empty array: insert throws on a null JSON value.
  for (const auto& c : cases) {
    // The nearest values outside 0..65535 on either side.
    for (int64_t id : {int64_t{-1}, int64_t{65536}}) {
      json args = c.args;
      args.insert(args.begin(), id);
      auto r = Call(c.method, args);
      EXPECT_FALSE(r) << c.method << " " << id;
    }
    json args = c.args;
    // Id 7 is in range, so the missing token is the one thing left to refuse.
    args.insert(args.begin(), 7);
    auto signed_out = Call(c.method, args, "");
    ASSERT_FALSE(signed_out) << c.method;
    EXPECT_TRUE(signed_out.error().Has(ErrorCode::kUnauthorized)) << c.method;
  }
  EXPECT_FALSE(Call("CacheBrowseTextures", {"", "all", 1, 60}, ""));
  EXPECT_FALSE(Call("CacheListTextures", {"", 1, 60}, ""));
  // These counts cover all the calls above, exports included: no request went out and no dialog
  // opened. The call with 65535 must come after them, since it does reach the backend.
  EXPECT_EQ(backend_->RequestCount(), 0u);
  EXPECT_TRUE(shell_->calls().empty());
  EXPECT_TRUE(Call("CacheGetTexture", {65535}).error().Has(ErrorCode::kHttp));  // in range: asked
}

TEST_F(TextureTest, APayloadIsShortValidJsonOrASquareTexturePng) {
  const std::string p64 = Png(64, 64), p128 = Png(128, 128);
  std::string mangled = p64;
  // A PNG starts with an 8-byte signature and a 4-byte chunk length, so the chunk type takes bytes
  // 12 to 15 and index 15 is the R of IHDR.
  mangled[15] = 'X';  // "IHDX"
  std::string long_payload = EncodeBase64(p128);
  // Pads the text to 400001 characters, one over the limit. The count is unsigned, so the encoded
  // image must be shorter than that to begin with.
  long_payload.append(kTexturePayloadMaxChars + 1 - long_payload.size(), 'A');
  struct Case {
    const char* kind;
    std::string payload;
    std::optional<std::string> bytes;  // nothing: refused
  } cases[] = {
      {"png", DataUrl(p64), p64},
      {"png", EncodeBase64(p128), p128},
      {"png", DataUrl(Png(32, 32)), std::nullopt},
      {"png", DataUrl(Png(64, 128)), std::nullopt},
      {"png", DataUrl(Png(256, 256)), std::nullopt},
      {"png", DataUrl(testing::CoverJpeg()), std::nullopt},
      {"png", DataUrl(mangled), std::nullopt},
      {"png", DataUrl(p64.substr(0, 23)), std::nullopt},
      {"png", "data:image/png;base64,@@@@", std::nullopt},
      {"png", long_payload, std::nullopt},
      {"json", R"({"id": 7, "fields": {"opaque": 1}})", R"({"id": 7, "fields": {"opaque": 1}})"},
      {"json", R"({"id": 7,)", std::nullopt},
      {"json", "", std::nullopt},
      {"gif", DataUrl(p64), std::nullopt},
      {"PNG", DataUrl(p64), std::nullopt},
  };
  // Accepted payloads must come back byte for byte, with or without the data-URL prefix. The
  // 23-byte case stops one byte short of the end of the height, which fills bytes 20 to 23. Kinds
  // are case-sensitive, so "PNG" is refused although its image is good.
  for (const auto& c : cases) {
    auto bytes = DecodeTexturePngPayload(c.kind, c.payload);
    if (c.bytes) {
      ASSERT_TRUE(bytes) << c.kind << " " << c.payload.substr(0, 40) << ": "
                         << bytes.error().Text();
      EXPECT_EQ(*bytes, *c.bytes);
    } else {
      EXPECT_FALSE(bytes) << c.kind << " " << c.payload.substr(0, 40);
    }
  }
  // The limit counts the payload as given, prefix included.
  EXPECT_TRUE(
      DecodeTexturePngPayload("json", "\"" + std::string(kTexturePayloadMaxChars - 2, 'a') + "\""));
  // The two quotes count as well: 2 + 399998 letters make exactly 400000 and pass, while one more
  // letter makes 400001 and fails.
  EXPECT_FALSE(
      DecodeTexturePngPayload("json", "\"" + std::string(kTexturePayloadMaxChars - 1, 'a') + "\""));
}

// Follows one texture through save, preview and publish, with a refusal tried at each stage; later
// steps depend on the revision and token that earlier ones returned.
TEST_F(TextureTest, ADraftIsSavedReviewedAndPublishedOnceAgainstItsRevision) {
  auto texture = Call("CacheGetTexture", {3});
  ASSERT_TRUE(texture) << texture.error().Text();
  EXPECT_EQ((*texture)["draft_status"], "live");
  EXPECT_EQ((*texture)["image"]["width"], 128);
  const int64_t revision = (*texture)["revision"];

  // The image must be a PNG of a texture's size; nothing is sent otherwise.
  size_t before = backend_->RequestCount();
  EXPECT_FALSE(Call("CacheSaveTexture", {3, revision, json::object(), DataUrl(Png(32, 32))}));
  EXPECT_FALSE(
      Call("CacheSaveTexture", {3, revision, json::object(), DataUrl(testing::CoverJpeg())}));
  EXPECT_EQ(backend_->RequestCount(), before);

  const std::string pixels = testing::RgbaPng(128, 128, std::string(128 * 128 * 4, '\x20'));
  auto saved =
      Call("CacheSaveTexture", {3,
                                revision,
                                {{"animation_direction", 0}, {"animation_speed", 4}, {"opaque", 1}},
                                DataUrl(pixels)});
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ((*saved)["draft_status"], "draft");
  EXPECT_EQ((*saved)["image_changed"], true);
  EXPECT_EQ((*saved)["fields"]["animation_speed"], 4);
  // Compares the whole body, so an added or missing key fails too. The image travels as the data
  // URL it was given, not as decoded bytes.
  EXPECT_EQ(backend_->LastRequest().Json(),
            json({{"revision", revision},
                  {"fields", {{"animation_direction", 0}, {"animation_speed", 4}, {"opaque", 1}}},
                  {"png", DataUrl(pixels)}}));

  // The revision read before the save is stale now.
  auto stale = Call("CacheSaveTexture", {3, revision, json::object(), ""});
  // The empty image passes the local checks, so this refusal comes from the backend as a 409
  // conflict.
  ASSERT_FALSE(stale);
  ASSERT_TRUE(stale.error().Find(ErrorCode::kHttp));
  EXPECT_EQ(stale.error().Find(ErrorCode::kHttp)->http_status(), 409);

  auto draft_png = Call("CacheFetchTexturePng", {3, true});
  ASSERT_TRUE(draft_png) << draft_png.error().Text();
  EXPECT_EQ(*draft_png, DataUrl(pixels));
  auto live_png = Call("CacheFetchTexturePng", {3, false});
  ASSERT_TRUE(live_png);
  EXPECT_EQ(*live_png, DataUrl(desk_.LiveTexture(3)->png));

  // The preview must name the revision the save returned; the one read at the start no longer
  // matches.
  auto plan = Call("CachePreviewTexture", {3, (*saved)["revision"]});
  ASSERT_TRUE(plan) << plan.error().Text();
  EXPECT_EQ((*plan)["image_changed"], true);
  // Three settings were saved but one differs from the live texture: the speed, from 0 to 4. The
  // plan leaves out settings that keep their value.
  ASSERT_EQ((*plan)["field_changes"].size(), 1u);
  EXPECT_EQ((*plan)["field_changes"][0],
            json({{"field", "animation_speed"}, {"before", 0}, {"after", 4}}));
  const std::string token = (*plan)["plan_token"];
  ASSERT_FALSE(token.empty());

  // An empty token is refused locally. The next attempt has a real token but no deploy permission,
  // and the backend answers 403.
  EXPECT_FALSE(Call("CachePublishTexture", {3, ""}));
  permissions_.clear();
  auto refused = Call("CachePublishTexture", {3, token});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().http_status(), 403);
  permissions_ = {testing::kTextureDeployPermission};

  // The same token works once the permission is back, so the refused attempt did not use up the
  // plan.
  auto published = Call("CachePublishTexture", {3, token});
  ASSERT_TRUE(published) << published.error().Text();
  EXPECT_EQ((*published)["published"], true);
  EXPECT_FALSE((*published)["backup"].get<std::string>().empty());
  EXPECT_EQ((*published)["detail"]["draft_status"], "live");
  EXPECT_EQ(backend_->LastRequest().Json(), json({{"confirm", true}, {"plan_token", token}}));
  EXPECT_EQ(desk_.LiveTexture(3)->png, pixels);
  EXPECT_EQ(desk_.LiveTexture(3)->fields.at("animation_speed"), 4);

  // A plan is published once.
  auto again = Call("CachePublishTexture", {3, token});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Find(ErrorCode::kHttp)->http_status(), 409);
}

TEST_F(TextureTest, ADiscardedDraftLeavesTheLiveTexture) {
  auto texture = Call("CacheGetTexture", {5});
  ASSERT_TRUE(texture);
  // An empty image string leaves the pixels alone: the draft changes one setting and image_changed
  // stays false.
  auto saved = Call("CacheSaveTexture", {5, (*texture)["revision"], {{"opaque", 0}}, ""});
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ((*saved)["image_changed"], false);
  EXPECT_EQ(backend_->LastRequest().Json()["png"], "");
  EXPECT_FALSE(Call("CacheDiscardTexture", {5, (*texture)["revision"]}));  // stale
  // Only the revision from the save discards the draft. The setting saved as 0 then reads 1 again,
  // its live value.
  auto discarded = Call("CacheDiscardTexture", {5, (*saved)["revision"]});
  ASSERT_TRUE(discarded) << discarded.error().Text();
  EXPECT_EQ((*discarded)["draft_status"], "live");
  EXPECT_EQ((*discarded)["fields"]["opaque"], 1);
  EXPECT_FALSE(desk_.HasDraft(5));
}

TEST_F(TextureTest, AnExportGoesWholeToTheChosenFileOrNowhere) {
  const std::string p64 = Png(64, 64);
  const fs::path dir = home_ / "exports";
  fs::create_directories(dir);
  const std::string target = (dir / "brick.png").string();

  shell_->SetSaveDialogAnswer(target);
  auto saved = Call("CacheExportTexture", {7, "png", DataUrl(p64)});
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(*saved, target);
  // The file holds the decoded PNG, not the data URL text.
  EXPECT_EQ(testing::ReadFileText(target), p64);
  EXPECT_EQ(shell_->last_save_options().default_filename, "texture-7.png");
  ASSERT_EQ(shell_->last_save_options().filters.size(), 1u);
  EXPECT_EQ(shell_->last_save_options().filters[0].pattern, "*.png");

  // An empty answer is how the shell reports a cancelled dialog. The method treats it as success
  // with an empty path, and the recorded options show that the dialog did open.
  shell_->SetSaveDialogAnswer(std::string());
  auto cancelled = Call("CacheExportTexture", {7, "json", R"({"id":7})"});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
  EXPECT_EQ(shell_->last_save_options().default_filename, "texture-7.json");

  // Refused before the dialog: a small image, something else named PNG.
  size_t dialogs = shell_->calls().size();
  EXPECT_FALSE(Call("CacheExportTexture", {7, "png", DataUrl(Png(32, 32))}));
  EXPECT_FALSE(Call("CacheExportTexture", {7, "png", DataUrl(testing::CoverJpeg())}));
  EXPECT_EQ(shell_->calls().size(), dialogs);

  // A target that cannot be replaced (a folder) fails and leaves nothing
  // beside it; a file in place is untouched by a failed export.
  const fs::path folder = dir / "taken.png";
  fs::create_directories(folder);
  shell_->SetSaveDialogAnswer(folder.string());
  // The payload is valid and the dialog answers, so the failure can only come from replacing a
  // folder with a file.
  EXPECT_FALSE(Call("CacheExportTexture", {7, "png", DataUrl(p64)}));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  // Directory iteration has no defined order, so the names are sorted before the comparison. A
  // leftover temporary file would show up here as a third name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"brick.png", "taken.png"}));
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace morvi
