// The bound methods of the textures: browsing, drafts, preview, publish and export.
// The backend keeps the textures, their drafts and publications; the
// launcher checks what it sends (the session, the id, the image it uploads)
// and writes exports.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/error.h"
#include "app/core/record_codec.h"
#include "content/records.h"

namespace morvi {

class CallContext;
class MethodRegistry;

void RegisterTextureMethods(MethodRegistry& r);

inline constexpr int64_t kTextureMaxId = 65535;
inline constexpr int64_t kTextureBrowseMaxPer = 120;
inline constexpr int64_t kTextureBrowseDefaultPer = 60;
// The longest payload an export or a draft takes, in characters.
inline constexpr size_t kTexturePayloadMaxChars = 400000;
// The prefix of every PNG data URL the methods answer with.
inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

struct CacheTextureListEntry {
  int64_t id = 0;
  std::string name;
  bool has_image = false;
  bool has_definition = false;
  std::string draft_status;
};

struct CacheTextureList {
  int64_t total = 0;
  int64_t page = 0;
  int64_t per = 0;
  std::vector<CacheTextureListEntry> items;
};

struct CacheTextureField {
  std::string key;
  std::string label;
  std::string kind;
  int64_t min = 0;
  int64_t max = 0;
  std::string help;
};

struct CacheTextureImage {
  int64_t width = 0;
  int64_t height = 0;
  std::string source_type;
  std::string format;
  int64_t bytes = 0;
  std::string sha256;
  bool has_alpha = false;
};

struct CacheTextureDetail {
  int64_t id = 0;
  std::map<std::string, int64_t> fields;
  std::map<std::string, int64_t> live_fields;
  std::vector<CacheTextureField> schema;
  CacheTextureImage image;
  int64_t revision = 0;
  int64_t live_revision = 0;
  std::string draft_status;  // "live", "draft" or a stale state
  bool image_changed = false;
  std::string cache_path;
  bool has_definition = false;
};

struct CacheTextureOperation {
  std::string path;
  std::string before;
  std::string after;
  int64_t bytes = 0;
};

struct CacheTextureChange {
  std::string field;
  std::optional<int64_t> before;  // null for a setting the live texture lacks
  std::optional<int64_t> after;   // null for a setting the draft removes
};

struct CacheTexturePlan {
  int64_t id = 0;
  int64_t revision = 0;
  std::string plan_token;
  std::string plan_sha256;
  std::vector<CacheTextureOperation> operations;
  std::vector<CacheTextureChange> field_changes;
  bool image_changed = false;
};

struct CacheTexturePublishResult {
  bool published = false;
  std::string backup;
  std::string plan_sha256;
  std::vector<std::string> files;
  CacheTextureDetail detail;
};

// The checks of every texture request: a session token is held (the token
// is the result) and `id` lies in 0..kTextureMaxId.
Result<std::string> CheckTextureRequest(const CallContext& call, int64_t id);

// The bytes of an export payload: at most kTexturePayloadMaxChars
// characters; "json" must parse (its bytes are the text); "png" is
// standard base64 (after an optional data-URL prefix) of a PNG whose
// header shows a square 64 x 64 or 128 x 128 image. Any other kind fails.
Result<std::string> DecodeTexturePngPayload(const std::string& kind, const std::string& payload);

Result<CacheTextureList> CacheBrowseTextures(CallContext& call, const std::string& search,
                                             const std::string& filter, int64_t page, int64_t per);
Result<CacheTextureDetail> CacheGetTexture(CallContext& call, int64_t id);
// The live or the draft image as a PNG data URL.
Result<std::string> CacheFetchTexturePng(CallContext& call, int64_t id, bool draft);
// Saves the draft: the settings and, unless `png` is empty, new pixels
// (a PNG data URL of the texture's square size).
Result<CacheTextureDetail> CacheSaveTexture(CallContext& call, int64_t id, int64_t revision,
                                            const std::map<std::string, int64_t>& fields,
                                            const std::string& png);
Result<CacheTextureDetail> CacheDiscardTexture(CallContext& call, int64_t id, int64_t revision);
Result<CacheTexturePlan> CachePreviewTexture(CallContext& call, int64_t id, int64_t revision);
Result<CacheTexturePublishResult> CachePublishTexture(CallContext& call, int64_t id,
                                                      const std::string& plan_token);
// Writes the payload to a file the user chooses: its path, or "" when the
// dialog was cancelled.
Result<std::string> CacheExportTexture(CallContext& call, int64_t id, const std::string& kind,
                                       const std::string& payload);
Result<CacheItemList> CacheListTextures(CallContext& call, const std::string& search, int64_t page,
                                        int64_t per);

constexpr auto RecordFields(const CacheTextureListEntry*) {
  using codec::Field;
  using E = CacheTextureListEntry;
  return codec::Fields("texture list entry", Field("id", &E::id), Field("name", &E::name),
                       Field("has_image", &E::has_image),
                       Field("has_definition", &E::has_definition),
                       Field("draft_status", &E::draft_status));
}
constexpr auto RecordFields(const CacheTextureList*) {
  using codec::Field;
  using L = CacheTextureList;
  return codec::Fields("texture list", Field("total", &L::total), Field("page", &L::page),
                       Field("per", &L::per), Field("items", &L::items));
}
constexpr auto RecordFields(const CacheTextureField*) {
  using codec::Field;
  using F = CacheTextureField;
  return codec::Fields("texture setting", Field("key", &F::key), Field("label", &F::label),
                       Field("kind", &F::kind), Field("min", &F::min), Field("max", &F::max),
                       Field("help", &F::help));
}
constexpr auto RecordFields(const CacheTextureImage*) {
  using codec::Field;
  using I = CacheTextureImage;
  return codec::Fields("texture image", Field("width", &I::width), Field("height", &I::height),
                       Field("source_type", &I::source_type), Field("format", &I::format),
                       Field("bytes", &I::bytes), Field("sha256", &I::sha256),
                       Field("has_alpha", &I::has_alpha));
}
constexpr auto RecordFields(const CacheTextureDetail*) {
  using codec::Field;
  using D = CacheTextureDetail;
  return codec::Fields(
      "texture", Field("id", &D::id), Field("fields", &D::fields),
      Field("live_fields", &D::live_fields), Field("schema", &D::schema), Field("image", &D::image),
      Field("revision", &D::revision), Field("live_revision", &D::live_revision),
      Field("draft_status", &D::draft_status), Field("image_changed", &D::image_changed),
      Field("cache_path", &D::cache_path), Field("has_definition", &D::has_definition));
}
constexpr auto RecordFields(const CacheTextureOperation*) {
  using codec::Field;
  using O = CacheTextureOperation;
  return codec::Fields("texture operation", Field("path", &O::path), Field("before", &O::before),
                       Field("after", &O::after), Field("bytes", &O::bytes));
}
constexpr auto RecordFields(const CacheTextureChange*) {
  using codec::Field;
  using C = CacheTextureChange;
  return codec::Fields("texture setting change", Field("field", &C::field),
                       Field("before", &C::before), Field("after", &C::after));
}
constexpr auto RecordFields(const CacheTexturePlan*) {
  using codec::Field;
  using P = CacheTexturePlan;
  return codec::Fields("texture plan", Field("id", &P::id), Field("revision", &P::revision),
                       Field("plan_token", &P::plan_token), Field("plan_sha256", &P::plan_sha256),
                       Field("operations", &P::operations),
                       Field("field_changes", &P::field_changes),
                       Field("image_changed", &P::image_changed));
}
constexpr auto RecordFields(const CacheTexturePublishResult*) {
  using codec::Field;
  using R = CacheTexturePublishResult;
  return codec::Fields("texture publication", Field("published", &R::published),
                       Field("backup", &R::backup), Field("plan_sha256", &R::plan_sha256),
                       Field("files", &R::files), Field("detail", &R::detail));
}

}  // namespace morvi
