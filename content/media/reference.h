// The bound methods of the reference set that the backend mirrors: its
// objects (paged, one at a time, fetched again on request), its models as
// decoded meshes, and the import of one of its models into the game's
// models in two steps (a preview that answers a plan token and both
// meshes, then the publication of that plan).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/error.h"
#include "app/core/record_codec.h"
#include "content/records.h"

namespace morvi {

class CallContext;
class MethodRegistry;

// Reference object and model ids are 0..kReferenceIdLimit - 1.
inline constexpr int64_t kReferenceIdLimit = 131070;

struct CacheReferenceList {
  int64_t total = 0;
  int64_t page = 0;
  int64_t per = 0;
  std::vector<CacheItemListEntry> items;
  std::string fetched_at;
  std::string config_sha256;
};

// A mesh the backend decoded; positions in file coordinates, bounds as
// minX, minY, minZ, maxX, maxY, maxZ.
struct CacheReferenceMesh {
  int64_t id = 0;
  int64_t vertexCount = 0;
  int64_t triangleCount = 0;
  std::vector<double> positions;
  std::vector<int64_t> triangleIndices;
  std::vector<int64_t> faceColorsHsl;
  std::vector<int64_t> vertexSkin;
  std::vector<int64_t> triangleSkin;
  std::vector<int64_t> trianglePriority;
  std::vector<double> bounds;
  std::vector<int64_t> textureIds;
};

struct CacheModelImportPreview {
  bool safe_to_publish = false;
  std::string plan_token;
  int64_t source_object_id = 0;
  int64_t source_model_id = 0;
  int64_t target_model_id = 0;
  std::string mode;
  std::string source_name;
  std::string sha256;
  bool identical = false;
  CacheReferenceMesh mesh;
  std::optional<CacheReferenceMesh> existing_mesh;  // null when the target is new
};

struct CacheModelImportResult {
  bool published = false;
  int64_t target_model_id = 0;
  int64_t source_model_id = 0;
  std::string sha256;
  int64_t files_changed = 0;
};

constexpr auto RecordFields(const CacheReferenceList*) {
  using codec::Field;
  using L = CacheReferenceList;
  return codec::Fields("reference list", Field("total", &L::total), Field("page", &L::page),
                       Field("per", &L::per), Field("items", &L::items),
                       Field("fetched_at", &L::fetched_at),
                       Field("config_sha256", &L::config_sha256));
}
constexpr auto RecordFields(const CacheReferenceMesh*) {
  using codec::Field;
  using M = CacheReferenceMesh;
  return codec::Fields("reference mesh", Field("id", &M::id), Field("vertexCount", &M::vertexCount),
                       Field("triangleCount", &M::triangleCount), Field("positions", &M::positions),
                       Field("triangleIndices", &M::triangleIndices),
                       Field("faceColorsHsl", &M::faceColorsHsl),
                       Field("vertexSkin", &M::vertexSkin), Field("triangleSkin", &M::triangleSkin),
                       Field("trianglePriority", &M::trianglePriority), Field("bounds", &M::bounds),
                       Field("textureIds", &M::textureIds));
}
constexpr auto RecordFields(const CacheModelImportPreview*) {
  using codec::Field;
  using P = CacheModelImportPreview;
  return codec::Fields(
      "model import preview", Field("safe_to_publish", &P::safe_to_publish),
      Field("plan_token", &P::plan_token), Field("source_object_id", &P::source_object_id),
      Field("source_model_id", &P::source_model_id), Field("target_model_id", &P::target_model_id),
      Field("mode", &P::mode), Field("source_name", &P::source_name), Field("sha256", &P::sha256),
      Field("identical", &P::identical), Field("mesh", &P::mesh),
      Field("existing_mesh", &P::existing_mesh));
}
constexpr auto RecordFields(const CacheModelImportResult*) {
  using codec::Field;
  using R = CacheModelImportResult;
  return codec::Fields("model import result", Field("published", &R::published),
                       Field("target_model_id", &R::target_model_id),
                       Field("source_model_id", &R::source_model_id), Field("sha256", &R::sha256),
                       Field("files_changed", &R::files_changed));
}

Result<CacheReferenceList> CacheListReferenceObjects(CallContext& call, const std::string& search,
                                                     int64_t page, int64_t per);
Result<CacheItemDetail> CacheGetReferenceObject(CallContext& call, int64_t id);
Result<CacheReferenceList> CacheRefreshReferenceObjects(CallContext& call);
Result<CacheReferenceMesh> CacheGetReferenceModel(CallContext& call, int64_t id);
// `mode` is exactly "new" or "replace"; the target goes only with
// "replace", and must then be in range.
Result<CacheModelImportPreview> CachePreviewModelImport(CallContext& call, int64_t object_id,
                                                        int64_t model_id, const std::string& mode,
                                                        int64_t target_model_id);
Result<CacheModelImportResult> CachePublishModelImport(CallContext& call,
                                                       const std::string& plan_token);

void RegisterReferenceMethods(MethodRegistry& r);

}  // namespace morvi
