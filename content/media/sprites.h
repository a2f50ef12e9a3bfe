// The bound methods of the sprites and sprite groups, the sprite editor's actions and the exports.
//
// PNG bytes reach the page as data URLs. A group is addressed by its key
// ("<kind>_<archive>_<file>", kind 4 or 5), checked before anything is sent.
// The large replies (a group's detail, an action's result) are read as
// text, made valid UTF-8 (U+FFFD for what is not) and parsed once into the
// ordered JSON that the shell writes for the page, so that no second copy
// of them is made on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/bound.h"  // WrittenJson
#include "app/core/error.h"
#include "app/core/record_codec.h"
#include "backend/endpoints.h"
#include "backend/request_target.h"
#include "content/media/textures.h"  // kPngDataUrlPrefix

namespace morvi {

class CallContext;
class MethodRegistry;

void RegisterSpriteMethods(MethodRegistry& r);

inline constexpr int64_t kSpriteGroupMaxPer = 500;
inline constexpr int64_t kSpriteGroupDefaultPer = 200;
// The largest action payload, in bytes, and the largest export, in
// characters of base64.
inline constexpr size_t kEditorPayloadMaxBytes = size_t{32} << 20;
inline constexpr size_t kExportDataMaxChars = size_t{64} << 20;

inline constexpr const char* kBadSpriteKeyText =
    "That is not a sprite group key (kind 4 or 5, archive and file, joined by \"_\").";
inline constexpr const char* kUnknownSpriteActionText = "That sprite editor action is unknown.";

struct CacheSpriteGroupListItem {
  std::string status;
  std::string key;
  int64_t idx = 0;
  int64_t archive = 0;
  int64_t file = 0;
  int64_t frames = 0;
  int64_t max_width = 0;
  int64_t max_height = 0;
};

struct CacheSpriteGroupList {
  int64_t total = 0;
  int64_t page = 0;
  int64_t per = 0;
  std::vector<CacheSpriteGroupListItem> items;
};

constexpr auto RecordFields(const CacheSpriteGroupListItem*) {
  using codec::Field;
  using R = CacheSpriteGroupListItem;
  return codec::Fields("sprite group", Field("status", &R::status, codec::kOmitEmpty),
                       Field("key", &R::key), Field("idx", &R::idx), Field("archive", &R::archive),
                       Field("file", &R::file), Field("frames", &R::frames),
                       Field("maxWidth", &R::max_width), Field("maxHeight", &R::max_height));
}
constexpr auto RecordFields(const CacheSpriteGroupList*) {
  using codec::Field;
  using R = CacheSpriteGroupList;
  return codec::Fields("sprite group list", Field("total", &R::total), Field("page", &R::page),
                       Field("per", &R::per), Field("items", &R::items));
}

// Whether `key` is a group key: "4" or "5", then archive and file, each 0
// or a decimal of at most seven digits without a leading zero, joined by
// "_".
bool IsSpriteGroupKey(std::string_view key);
// Whether `name` is a name an export may be saved under: one file name of
// letters, digits, ".", "_" and "-" (not starting with "."), ending in
// ".zip", ".png", ".json", ".dat", ".obj" or ".mtl" ("5_479_0.zip",
// "model-12-90.obj").
bool IsExportName(std::string_view name);

// Checks the session and the key; the group's path.
Result<std::string> CheckSpriteTarget(const CallContext& call, const std::string& key);

// The one request of the editor actions (of the sprite editor and the
// repack): `body`, a JSON object as text, sent as it is to the endpoint
// with the session token; the reply of a success (up to the endpoint's
// limit) must be a JSON object. A failing status is mapped as every
// backend call's.
Result<nlohmann::ordered_json> CacheEditorActionRequest(const std::string& token,
                                                        const api::Endpoint& endpoint,
                                                        const api::PathArgs& args,
                                                        std::string body);

// Bound.
Result<std::string> CacheFetchMediaSpritePng(CallContext& call, const std::string& id);
Result<CacheSpriteGroupList> CacheListSpriteGroups(CallContext& call, const std::string& search,
                                                   int64_t page, int64_t per);
// The detail as JSON text: a large document's text goes on as it stands.
Result<WrittenJson> CacheGetSpriteGroup(CallContext& call, const std::string& key);
Result<std::string> CacheFetchSpriteGroupFramePng(CallContext& call, const std::string& key,
                                                  int64_t frame);
Result<nlohmann::ordered_json> CacheSpriteEditorAction(CallContext& call, const std::string& key,
                                                       const std::string& action,
                                                       std::string payload);
Result<nlohmann::ordered_json> CacheSpriteLiveTargets(CallContext& call, const std::string& key);
Result<std::string> CacheSaveSpriteExport(CallContext& call, const std::string& name,
                                          const std::string& data);

}  // namespace morvi
