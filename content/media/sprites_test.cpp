/*
 * Drives the bound sprite methods against an in-process fake backend and a recording shell, then
 * checks both the replies and what was sent or written. SpriteTest seeds two groups and passes
 * calls through the method registry with JSON arguments, as a caller by name would. Tests that
 * need a malformed or oversized reply put a second FakeBackend in the place of the seeded one and
 * script its answers. Where exact reply text matters, CacheGetSpriteGroup is called directly.
 * SpriteExportTest adds a target folder on disk and scripts the save dialog's answer, so the
 * export tests can look at the files left behind.
 */
#include "content/media/sprites.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/core/base64.h"
#include "app/core/bound.h"
#include "app/core/call_context.h"
#include "app/core/text_util.h"
#include "content/media/sprite_endpoints.h"
#include "testing/fake_backend.h"
#include "testing/fake_sprite_desk.h"
#include "testing/files.h"
#include "testing/folder_methods.h"
#include "testing/recording_shell.h"
#include "testing/temp_home.h"

namespace morvi {
namespace {

namespace fs = std::filesystem;
namespace ep = endpoints;
using nlohmann::json;
using testing::FakeBackend;
using testing::RecordedRequest;

// Used on both sides: Call puts it in the session, and desk_ accepts a request when its
// Authorization header carries exactly this value after "Bearer ".
constexpr const char* kToken = "sprite-test-token";

// Fixture with a seeded sprite desk behind a fake backend. The seeds made in SetUp are facts that
// later tests count on: 5_479_0 has three frames of 8 by 6, and 4_12_0 is a second group that a
// search for "479" must leave out.
class SpriteTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    backend_.UseAsBackend();
    desk_.Install(backend_);
    // Width 8, height 6, three frames. One frame is therefore 48 pixels, its valid frame numbers
    // are 0 to 2, and changing these numbers breaks the list, PNG and import tests.
    desk_.SeedGroup("5_479_0", 8, 6, 3);
    desk_.SeedGroup("4_12_0", 4, 4, 1);
    desk_.SetLiveTargets("5_479_0", {479});
    shell_ = std::make_shared<testing::RecordingShell>();
  }

  // Runs a method by its registered name under a fresh CallContext. With signed_in false the token
  // is empty, which is how a signed-out session looks. nlohmann reads a brace list as an object
  // when all its elements are pairs led by a string, and otherwise as an array, so {"5_479_0", 0}
  // arrives as two positional arguments.
  Result<json> Call(const std::string& name, json args, bool signed_in = true) {
    CallContext call(shell_, {}, CallSession{.token = signed_in ? kToken : ""});
    return testing::FolderMethods<&RegisterSpriteMethods>().Call(call, name, args);
  }
  // The error text of a call that must fail, and whether it sent anything.
  std::string Refusal(const std::string& name, json args, bool* sent = nullptr) {
    // The count is taken before the call, so requests made earlier in the same test do not matter.
    size_t before = backend_.RequestCount();
    auto r = Call(name, std::move(args));
    if (sent) *sent = backend_.RequestCount() != before;
    // The marker stands in for an error text when the call went through, so a comparison with the
    // expected refusal fails readably and an EXPECT_NE against it can demand a refusal.
    return r ? "(succeeded)" : r.error().Text();
  }
  // The bound method takes its payload as JSON text, not as a value, hence the dump().
  Result<json> Action(const std::string& key, const std::string& action, const json& payload) {
    return Call("CacheSpriteEditorAction", {key, action, payload.dump()});
  }

  FakeBackend backend_;
  testing::FakeSpriteDesk desk_{[](const RecordedRequest& r) {
    return r.Header("Authorization") == "Bearer " + std::string(kToken);
  }};
  // Made anew in SetUp and shared with the CallContext of each call, so a test can set the
  // dialog's answer beforehand and read the recorded calls afterwards.
  std::shared_ptr<testing::RecordingShell> shell_;
};

// A JSON object of exactly `size` bytes.
std::string ObjectOfSize(size_t size) {
  // The opening is 8 bytes and the closing 2, so a size of 20 gets 10 fill characters. The size
  // must be at least 10, or the unsigned subtraction below wraps round.
  std::string text = "{\"pad\":\"";
  text += std::string(size - text.size() - 2, 'x');
  return text + "\"}";
}

// Pairs bad actions, payloads and keys with the good ones next to them. Replies are ignored, since
// the desk may well refuse an empty save or a padded import; what counts is whether a request
// left.
TEST_F(SpriteTest, ActionChecksAndLimitsComeBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    std::string key, action, payload;
    // Whether exactly one request is expected; false means that the refusal must come before the
    // backend is reached.
    bool sent;
  } cases[] = {
      {"capital Save", "5_479_0", "Save", "{}", false},
      {"delete", "5_479_0", "delete", "{}", false},
      {"a list", "5_479_0", "save", "[]", false},
      {"null", "5_479_0", "save", "null", false},
      {"broken JSON", "5_479_0", "save", "{\"a\":", false},
      {"an empty object", "5_479_0", "save", "{}", true},
      {"exactly 32 MiB", "5_479_0", "import", ObjectOfSize(kEditorPayloadMaxBytes), true},
      {"one byte more", "5_479_0", "import", ObjectOfSize(kEditorPayloadMaxBytes + 1), false},
      {"kind 3", "3_1_1", "save", "{}", false},
      {"a leading zero", "5_01_0", "save", "{}", false},
      {"eight digits", "5_12345678_0", "save", "{}", false},
      {"a slash", "5_1/_0", "save", "{}", false},
  };
  for (const auto& c : cases) {
    size_t before = backend_.RequestCount();
    (void)Call("CacheSpriteEditorAction", {c.key, c.action, c.payload});
    // An exact count catches a request that should not have gone out as well as one sent twice.
    // ASSERT stops here because LastRequest would otherwise belong to an earlier case.
    ASSERT_EQ(backend_.RequestCount(), before + (c.sent ? 1 : 0)) << c.what;
    if (c.sent) {
      // Byte for byte: the payload is checked to be an object but must not be parsed and written
      // anew on its way.
      EXPECT_EQ(backend_.LastRequest().body, c.payload) << c.what;  // as it stands
    }
  }
}

// Save writes to the group's own path, while the other actions add a segment. Discard is the odd
// one: it becomes a DELETE of "draft", not a path of its own name.
TEST_F(SpriteTest, EachActionGoesToItsVerbAndPath) {
  const std::pair<const char*, std::string> cases[] = {
      {"save", "PUT /api/launcher/cache/sprite-groups/5_479_0"},
      {"export", "POST /api/launcher/cache/sprite-groups/5_479_0/export"},
      {"import", "POST /api/launcher/cache/sprite-groups/5_479_0/import"},
      {"preview", "POST /api/launcher/cache/sprite-groups/5_479_0/preview"},
      {"publish", "POST /api/launcher/cache/sprite-groups/5_479_0/publish"},
      {"discard", "DELETE /api/launcher/cache/sprite-groups/5_479_0/draft"},
  };
  for (const auto& [action, request] : cases) {
    (void)Action("5_479_0", action, json::object());
    auto last = backend_.LastRequest();
    EXPECT_EQ(last.method + " " + last.raw_path, request) << action;
    // Holds for the DELETE of discard too, which carries a JSON payload like the rest.
    EXPECT_EQ(last.Header("Content-Type"), "application/json") << action;
    EXPECT_EQ(last.Header("Authorization"), std::string("Bearer ") + kToken) << action;
  }
}

// The arguments are all acceptable in themselves, so the missing session is the one reason left
// for a refusal.
TEST_F(SpriteTest, SignedOutNothingIsSent) {
  const std::pair<const char*, json> cases[] = {
      {"CacheFetchMediaSpritePng", {"compass"}},
      {"CacheListSpriteGroups", {"", 1, 50}},
      {"CacheGetSpriteGroup", {"5_479_0"}},
      {"CacheFetchSpriteGroupFramePng", {"5_479_0", 0}},
      {"CacheSpriteEditorAction", {"5_479_0", "save", "{}"}},
      {"CacheSpriteLiveTargets", {"5_479_0"}},
      {"CacheSaveSpriteExport", {"5_479_0.json", "e30="}},
  };
  for (const auto& [name, args] : cases) {
    auto r = Call(name, args, false);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().Text(), kNotSignedInText) << name;
  }
  EXPECT_EQ(backend_.RequestCount(), 0u);
  // The export is refused before its save dialog opens, not after the user has picked a place.
  EXPECT_TRUE(shell_->calls().empty());
}

// A sprite id is free text and is escaped into one path segment, while a group key must match its
// pattern or is refused.
TEST_F(SpriteTest, IdsAndKeysAreOneSegmentAndTheKeyPatternHoldsForFetches) {
  (void)Call("CacheFetchMediaSpritePng", {"a/b"});
  // An unescaped slash would split the id in two and address another path.
  EXPECT_EQ(backend_.LastRequest().raw_path, "/api/launcher/cache/media/sprites/a%2Fb");
  (void)Call("CacheFetchMediaSpritePng", {"two words"});
  EXPECT_EQ(backend_.LastRequest().raw_path, "/api/launcher/cache/media/sprites/two%20words");
  // Starts as true so that the checks below fail if Refusal does not set it.
  bool sent = true;
  // Escaping cannot help here: dots are unreserved characters, and "." or ".." as a whole segment
  // has a meaning of its own in a URL. An empty id would leave no segment at all.
  for (const char* id : {"..", ".", ""}) {
    EXPECT_NE(Refusal("CacheFetchMediaSpritePng", {id}, &sent), "(succeeded)") << id;
    EXPECT_FALSE(sent) << id;
  }
  // Covers a climb out of the path, a valid key with something after it, a trailing space, a kind
  // outside 4 and 5, and nothing at all. The three fetching methods must give the same refusal.
  for (const char* key : {"..", "5_479_0/..", "5_479_0 ", "6_1_1", ""}) {
    for (const auto& [name, args] : {std::pair<const char*, json>{"CacheGetSpriteGroup", {key}},
                                     {"CacheFetchSpriteGroupFramePng", {key, 0}},
                                     {"CacheSpriteLiveTargets", {key}}}) {
      EXPECT_EQ(Refusal(name, args, &sent), kBadSpriteKeyText) << name << " " << key;
      EXPECT_FALSE(sent) << name << " " << key;
    }
  }
}

// A page below 1 becomes 1. A page size out of range falls back to the default instead of being
// clamped, so 501 asks for 200 and not 500. An empty search is left out of the query, and a space
// in it becomes "+", unlike the "%20" used in paths.
TEST_F(SpriteTest, ListPagingAndQuery) {
  const struct {
    json args;
    const char* query;
  } cases[] = {
      {{"", 0, 0}, "page=1&per=200"},
      {{"a b", 2, 500}, "page=2&per=500&search=a+b"},
      {{"", -3, 501}, "page=1&per=200"},
  };
  for (const auto& c : cases) {
    (void)Call("CacheListSpriteGroups", c.args);
    EXPECT_EQ(backend_.LastRequest().query, c.query) << c.args.dump();
  }
  // Of the two seeded groups only 5_479_0 contains "479", so both the total and the item count are
  // 1.
  auto list = Call("CacheListSpriteGroups", {"479", 1, 50});
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ((*list)["total"], 1);
  ASSERT_EQ((*list)["items"].size(), 1u);
  const json& item = (*list)["items"][0];
  EXPECT_EQ(item["key"], "5_479_0");
  EXPECT_EQ(item["frames"], 3);
  EXPECT_EQ(item["maxWidth"], 8);
  EXPECT_EQ(item["maxHeight"], 6);
  // An empty status is omitted from the written item, so its absence is what tells the page that
  // there is no draft.
  EXPECT_FALSE(item.contains("status"));  // no saved project
}

TEST_F(SpriteTest, PngsAreDataUrlsOfTheBytes) {
  // Frame 2 is the last of the three, numbered from 0.
  auto frame = Call("CacheFetchSpriteGroupFramePng", {"5_479_0", 2});
  ASSERT_TRUE(frame) << frame.error().Text();
  const std::string url = frame->get<std::string>();
  // ASSERT, since the substr below relies on the prefix being there.
  ASSERT_TRUE(url.starts_with(kPngDataUrlPrefix));
  auto png = DecodeBase64(url.substr(kPngDataUrlPrefix.size()));
  ASSERT_TRUE(png);
  auto image = testing::DecodeRgbaPng(*png);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 8);
  EXPECT_EQ(image->height, 6);
  // A frame the group does not have is the backend's to refuse.
  auto missing = Call("CacheFetchSpriteGroupFramePng", {"5_479_0", 3});
  ASSERT_FALSE(missing);
  // The method does not know the frame count, so frame 3 is sent and the status of the refusal
  // reaches the caller unchanged.
  EXPECT_EQ(missing.error().http_status(), 404);

  FakeBackend empty;
  // Takes over from backend_ for the calls that follow, so the desk and its seeds no longer
  // answer.
  empty.UseAsBackend();
  empty.On(ep::kMediaSpritePng, testing::Reply{});
  auto nothing = Call("CacheFetchMediaSpritePng", {"blank"});
  ASSERT_TRUE(nothing) << nothing.error().Text();
  // An empty body in a successful reply is not an error; the result is the bare prefix with no
  // base64 after it.
  EXPECT_EQ(*nothing, kPngDataUrlPrefix);
}

TEST_F(SpriteTest, RepliesThatAreNotUtf8OrNotObjects) {
  FakeBackend other;
  other.UseAsBackend();
  testing::Reply bad;
  // The literal is split after \xff because a hex escape takes in all the hex digits that follow,
  // and "b" is one of them.
  bad.body =
      "{\"document\":{\"schema\":\"a\xff"
      "b\"},\"key\":\"5_1_1\",\"frames\":[0]}";
  other.On(ep::kSpriteGroup, bad);
  auto detail = Call("CacheGetSpriteGroup", {"5_1_1"});
  ASSERT_TRUE(detail) << detail.error().Text();
  EXPECT_EQ((*detail)["document"]["schema"],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ((*detail)["frames"], json::array({0}));
  // The reply has no status; the detail fills in an empty string, whereas a list item leaves the
  // member out.
  EXPECT_EQ((*detail)["status"], "");

  // All three bodies must fail the detail, each for another reason: not an object, a member of the
  // wrong type, and text that ends early.
  const std::pair<const char*, const char*> broken[] = {
      {"[1,2]", "a list"}, {"{\"frames\":\"x\"}", "frames of the wrong kind"}, {"{", "cut short"}};
  for (const auto& [body, what] : broken) {
    testing::Reply r;
    r.body = body;
    other.On(ep::kSpriteGroup, r);
    other.On(ep::kSpriteGroupSave, r);
    auto got = Call("CacheGetSpriteGroup", {"5_1_1"});
    ASSERT_FALSE(got) << what;
    EXPECT_TRUE(got.error().Has(ErrorCode::kDecode)) << what;
    // An action's reply need only be a JSON object, whatever its members hold, so this body is a
    // fault for the detail but not for an action.
    if (std::string_view(what) != "frames of the wrong kind") {
      auto action = Action("5_1_1", "save", json::object());
      ASSERT_FALSE(action) << what;
      EXPECT_TRUE(action.error().Has(ErrorCode::kDecode)) << what;
    }
  }
}

// The detail's text as the page gets it: the document's text as the
// backend wrote it, moved to the front, the other members written after it;
// a reply that would read otherwise as it stands is read and written anew.
TEST_F(SpriteTest, DetailTextKeepsTheDocumentAsWritten) {
  FakeBackend other;
  other.UseAsBackend();
  // The members after the document, in the fixed order in which they are written. A string missing
  // from the reply is written as "".
  const std::string rest = R"("revision":"","status":"","key":"","toml":"t","frames":[2,0]})";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"toml":"t","document": {"b" : [1, 2.50]},"frames":[2,0]})",
       R"({"document":{"b" : [1, 2.50]},)" + rest},
      {R"({"document":{"s":"\u00e9\/"},"toml":"t","frames":[2,0]})",
       R"({"document":{"s":"\u00e9\/"},)" + rest},
      {R"({"document":{"old":1},"toml":"t","document":{"new":2},"frames":[2,0]})",
       R"({"document":{"new":2},)" + rest},
      {R"({"toml":"t","frames":[2,0]})", "{" + rest},
      {R"({"document":null,"toml":"t","frames":[2,0]})", "{" + rest},
      {R"({"document":[1],"toml":"t","frames":[2,0]})", R"({"document":{},)" + rest},
      {R"({"revision":"\u0041","document":{},"frames":null,"extra":[1]})",
       R"({"document":{},"revision":"A","status":"","key":"","toml":"","frames":[]})"},
      // Read anew: "-0" and a lone surrogate.
      {R"({"document":{"n":-0},"toml":"t","frames":[2,0]})", R"({"document":{"n":0},)" + rest},
      {R"({"document":{"s":"\ud800"},"toml":"t","frames":[2,0]})",
       "{\"document\":{\"s\":\"\xEF\xBF\xBD\"}," + rest},
  };
  CallContext call(shell_, {}, CallSession{.token = kToken});
  for (const auto& [body, want] : cases) {
    testing::Reply r;
    r.body = body;
    other.On(ep::kSpriteGroup, r);
    // Called directly because Call hands back parsed JSON, in which differences of spacing,
    // escapes and number form would be lost.
    auto got = CacheGetSpriteGroup(call, "5_1_1");
    ASSERT_TRUE(got) << body << ": " << got.error().Text();
    EXPECT_EQ(got->text, want) << body;
  }
  // A wrong type outside the document is an error, not a default. The third body also holds -0, so
  // the path that reads the reply anew must refuse it as well.
  for (const char* body : {R"({"document":{},"revision":5})", R"({"document":{},"frames":[1.5]})",
                           R"({"document":{"n":-0},"toml":[]})"}) {
    testing::Reply r;
    r.body = body;
    other.On(ep::kSpriteGroup, r);
    auto got = CacheGetSpriteGroup(call, "5_1_1");
    ASSERT_FALSE(got) << body;
    EXPECT_TRUE(got.error().Has(ErrorCode::kDecode)) << body;
  }
}

// The detail is read up to the 32 MiB the endpoint allows, and no further.
TEST_F(SpriteTest, TheDetailIsReadUpTo32MiB) {
  FakeBackend other;
  other.UseAsBackend();
  const std::string head = R"({"document":{"pad":")", tail = R"("}})";
  CallContext call(shell_, {}, CallSession{.token = kToken});
  // The first body is exactly as long as the limit and must be read whole; the second is one byte
  // longer and must fail.
  for (size_t size : {ep::kSpriteGroup.limit, ep::kSpriteGroup.limit + 1}) {
    testing::Reply r;
    // The padding takes up whatever head and tail leave, so the body's length equals size.
    r.body = head + std::string(size - head.size() - tail.size(), 'x') + tail;
    other.On(ep::kSpriteGroup, r);
    auto got = CacheGetSpriteGroup(call, "5_1_1");
    if (size > ep::kSpriteGroup.limit) {
      EXPECT_FALSE(got) << size;
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    const std::string rest = R"(,"revision":"","status":"","key":"","toml":"","frames":[]})";
    // The reply's last brace gives way to rest, which starts with a comma and brings its own
    // brace: hence one byte less, plus rest.
    EXPECT_EQ(got->text.size(), size - 1 + rest.size());
    EXPECT_TRUE(got->text.starts_with(head + "xxx"));
    EXPECT_TRUE(got->text.ends_with("xxx\"}" + rest));
  }
}

// Follows one group through its states: "source", "draft" after a save, "conflict" once the source
// changes, and "source" again after the discard. The steps build on each other, so their order
// matters.
TEST_F(SpriteTest, ProjectsSaveAgainstTheirRevisionAndConflictWhenTheSourceMoves) {
  auto opened = Call("CacheGetSpriteGroup", {"5_479_0"});
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ((*opened)["status"], "source");
  EXPECT_EQ((*opened)["frames"], json::array({0, 1, 2}));
  json doc = (*opened)["document"];
  EXPECT_EQ(doc["schema"], "morvi.sprite-group.v1");
  auto targets = Call("CacheSpriteLiveTargets", {"5_479_0"});
  ASSERT_TRUE(targets);
  EXPECT_EQ((*targets)["targets"], json::parse(R"([{"id":479}])"));

  doc["palette"].push_back("#00FF00");
  // "new" is the revision to give while the group has no draft yet.
  auto saved = Action("5_479_0", "save", {{"document", doc}, {"revision", "new"}});
  ASSERT_TRUE(saved) << saved.error().Text();
  // Kept for the discard at the end, which must name the revision being thrown away.
  const std::string revision = (*saved)["revision"];
  // The seeded palette has three colours; the one added above makes four, which shows that the
  // edit was stored.
  EXPECT_EQ(desk_.Draft("5_479_0")["palette"].size(), 4u);
  // The same request again, but now a draft with its own revision exists, so "new" is out of date
  // and the save is refused instead of overwriting it.
  auto stale = Action("5_479_0", "save", {{"document", doc}, {"revision", "new"}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().http_status(), 409);
  EXPECT_EQ((*Call("CacheGetSpriteGroup", {"5_479_0"}))["status"], "draft");
  EXPECT_EQ((*Call("CacheListSpriteGroups", {"479", 1, 50}))["items"][0]["status"], "draft");

  // A reviewed publication uses its plan once.
  auto plan =
      Action("5_479_0", "preview", {{"target", {{"kind", "texture"}, {"id", 479}}}, {"frame", 0}});
  ASSERT_TRUE(plan) << plan.error().Text();
  EXPECT_EQ((*plan)["path"], "textures/479.png");
  // The token ties the publication to the plan previewed above. It is used up by the first
  // publish, so sending the same payload again gives 409.
  json publish = {{"confirm", true}, {"plan_token", (*plan)["plan_token"]}};
  auto published = Action("5_479_0", "publish", publish);
  ASSERT_TRUE(published) << published.error().Text();
  EXPECT_EQ(desk_.Published().count("textures/479.png"), 1u);
  auto again = Action("5_479_0", "publish", publish);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().http_status(), 409);

  desk_.ChangeSource("5_479_0");
  EXPECT_EQ((*Call("CacheGetSpriteGroup", {"5_479_0"}))["status"], "conflict");
  // The revision from the save still fits: neither the publication nor the changed source has
  // given the draft another one.
  auto discarded = Action("5_479_0", "discard", {{"revision", revision}});
  ASSERT_TRUE(discarded) << discarded.error().Text();
  EXPECT_EQ((*discarded)["status"], "discarded");
  EXPECT_TRUE(desk_.Draft("5_479_0").is_null());
  EXPECT_EQ((*Call("CacheGetSpriteGroup", {"5_479_0"}))["status"], "source");
}

// A zip carries the whole project back, while a PNG carries one frame that is put into a document
// sent with it.
TEST_F(SpriteTest, ExportsImportBackAsTheSameProject) {
  json doc = (*Call("CacheGetSpriteGroup", {"5_479_0"}))["document"];
  auto zip = Action("5_479_0", "export", {{"document", doc}, {"format", "zip"}, {"frame", 0}});
  ASSERT_TRUE(zip) << zip.error().Text();
  EXPECT_EQ((*zip)["name"], "5_479_0.zip");
  auto from_zip = Action("5_479_0", "import", {{"archive", (*zip)["data"]}});
  ASSERT_TRUE(from_zip) << from_zip.error().Text();
  EXPECT_EQ((*from_zip)["document"], doc);

  auto png = Action("5_479_0", "export", {{"document", doc}, {"format", "png"}, {"frame", 1}});
  ASSERT_TRUE(png) << png.error().Text();
  json blank = doc;
  // 48 zero bytes, one index for each of the 8 by 6 pixels. With frame 0 blanked, its pixels after
  // the import must have come from the PNG and not from the document sent along.
  blank["frames"][0]["indices"] = EncodeBase64(std::string(48, '\0'));
  auto from_png = Action(
      "5_479_0", "import",
      {{"document", blank}, {"images", {(*png)["data"]}}, {"mode", "replace"}, {"frame", 0}});
  ASSERT_TRUE(from_png) << from_png.error().Text();
  // Frame 1 was exported and frame 0 replaced, so frame 0 of the result must equal the original
  // frame 1.
  EXPECT_EQ((*from_png)["document"]["frames"][0]["indices"], doc["frames"][1]["indices"]);
  EXPECT_EQ((*from_png)["quantized"], 0);
}

// Adds a real folder to export into, with one target path that the tests give as the dialog's
// answer.
class SpriteExportTest : public SpriteTest {
 protected:
  fs::path Target() const { return root_ / "exports" / "5_479_0.png"; }
  void SetUp() override {
    SpriteTest::SetUp();
    // Makes the folder but not the file. Without the folder, FolderEntries would throw when it
    // opens the directory.
    fs::create_directories(Target().parent_path());
  }
  // Lists everything in the folder, so a leftover temporary file shows up whatever its name.
  // Sorted, because directory_iterator gives no fixed order.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Target().parent_path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SpriteExportTest, CancelWritesNothingAndAFileIsReplacedWhole) {
  shell_->SetSaveDialogAnswer(std::string());
  auto cancelled = Call("CacheSaveSpriteExport", {"5_479_0.png", EncodeBase64("png bytes")});
  ASSERT_TRUE(cancelled) << cancelled.error().Text();
  // Cancelling is a success with an empty path, which a caller must tell apart from a saved file's
  // path.
  EXPECT_EQ(*cancelled, "");
  EXPECT_TRUE(FolderEntries().empty());
  EXPECT_EQ(shell_->last_save_options().default_filename, "5_479_0.png");

  shell_->SetSaveDialogAnswer(Target().string());
  { std::ofstream(Target()) << "old"; }
  // The length is given because the data holds a zero byte: a plain C string would end after "new"
  // and lose the last two bytes.
  auto saved = Call("CacheSaveSpriteExport",
                    {"5_479_0.png", EncodeBase64(std::string_view("new\x00\xff", 5))});
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(*saved, Target().string());
  EXPECT_EQ(testing::ReadFileText(Target()), std::string("new\x00\xff", 5));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"5_479_0.png"});
}

TEST_F(SpriteExportTest, ALinkAtTheNameIsReplacedNeverWrittenThrough) {
  const fs::path elsewhere = root_ / "elsewhere.txt";
  { std::ofstream(elsewhere) << "keep me"; }
  // Opening the target for writing would follow the link and change elsewhere.txt. Renaming a
  // finished file onto the name replaces the link itself.
  fs::create_symlink(elsewhere, Target());
  shell_->SetSaveDialogAnswer(Target().string());
  ASSERT_TRUE(Call("CacheSaveSpriteExport", {"5_479_0.png", EncodeBase64("art")}));
  EXPECT_EQ(testing::ReadFileText(elsewhere), "keep me");
  EXPECT_FALSE(fs::is_symlink(Target()));
  EXPECT_EQ(testing::ReadFileText(Target()), "art");
}

TEST_F(SpriteExportTest, AFailedRenameLeavesNoTemporaryFileAndTheOldEntry) {
  // A directory with something in it stands at the target name, and a file cannot be renamed over
  // a directory, so the last step of the save fails.
  fs::create_directories(Target() / "inside");
  shell_->SetSaveDialogAnswer(Target().string());
  auto r = Call("CacheSaveSpriteExport", {"5_479_0.png", EncodeBase64("art")});
  ASSERT_FALSE(r);
  // The one entry is the directory itself: the temporary file has been removed although the save
  // failed.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"5_479_0.png"});
  EXPECT_TRUE(fs::is_directory(Target() / "inside"));
}

TEST_F(SpriteExportTest, NamesSizesAndTheDialogsOwnFailure) {
  shell_->SetSaveDialogAnswer(Target().string());
  const std::pair<const char*, bool> names[] = {
      {"5_479_0.zip", true},
      {"5_479_0-sheet.png", true},
      {"5_479_0.json", true},
      {"5_479_0.dat", true},
      {"model-12.dat", true},
      {"model-12-90.obj", true},
      {"model-12.mtl", true},
      {"model-12-270.png", true},
      {"../5_479_0.png", false},
      {"a/b.png", false},
      {".png", false},
      {".hidden.png", false},
      {"5_479_0.exe", false},
      {"png", false},
      {"", false},
      {"two words.png", false},
  };
  // The pattern is tested on its own here; the refusals below show that the bound method applies
  // it.
  for (const auto& [name, ok] : names) EXPECT_EQ(IsExportName(name), ok) << name;
  EXPECT_EQ(Refusal("CacheSaveSpriteExport", {"../x.png", "e30="}),
            "The export's file name is not one the launcher saves.");
  EXPECT_EQ(Refusal("CacheSaveSpriteExport", {"x.png", "e30"}), "The export's data is not base64.");
  // An answer was set, but the dialog was not opened: name and data are checked before the user is
  // asked anything.
  EXPECT_TRUE(shell_->calls().empty());

  // 64 MiB of text is taken; one character more is refused before it is decoded.
  std::string data(kExportDataMaxChars, 'A');
  ASSERT_TRUE(Call("CacheSaveSpriteExport", {"x.png", data}));
  // Four characters give three bytes and the length is a multiple of four, so no padding is
  // needed: 67,108,864 characters become 50,331,648 bytes.
  EXPECT_EQ(fs::file_size(Target()), kExportDataMaxChars / 4 * 3);
  data.push_back('A');
  // This length is no longer a multiple of four, so the text is not valid base64 either. Getting
  // the size message shows that the size is checked first.
  EXPECT_EQ(Refusal("CacheSaveSpriteExport", {"x.png", data}), "The export exceeds 64 MiB.");

  shell_->SetSaveDialogAnswer(Fail("no display"));
  auto failed = Call("CacheSaveSpriteExport", {"x.png", "e30="});
  ASSERT_FALSE(failed);
  // A dialog that fails is an error with its own text, not a cancel with an empty path.
  EXPECT_EQ(failed.error().Text(), "no display");
}

}  // namespace
}  // namespace morvi
