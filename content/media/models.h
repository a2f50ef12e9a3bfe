// The bound methods of the game's models: their list, their records and their raw bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/base64.h"
#include "app/core/error.h"
#include "app/core/record_codec.h"

namespace morvi {

// Forward declarations are enough here, because this header only takes references to both classes.
class CallContext;
class MethodRegistry;

// CacheListModels hands this maximum and the default below to NormalizePaging, in that order; both
// are plain int64_t, so swapping them would still compile.
inline constexpr int64_t kModelMaxPer = 500;
inline constexpr int64_t kModelDefaultPer = 200;

struct CacheModelListEntry {
  int64_t id = 0;
  std::string name;
};

// One page of the list. page and per come from the answer and can differ from the caller's
// arguments, which are normalized before they are sent.
struct CacheModelList {
  int64_t total = 0;
  int64_t page = 0;
  int64_t per = 0;
  std::vector<CacheModelListEntry> items;
};

// The model file's trailer as the backend decoded it; the keys are the
// codec's own (camelCase).
struct CacheModelTrailer {
  std::string format;
  int64_t vertexCount = 0;
  int64_t triangleCount = 0;
  int64_t texturedTriangleCount = 0;
  // This and the other use fields are integers, not bools, so a value other than 0 or 1 is kept as
  // it is.
  int64_t useTextures = 0;
  int64_t useTrianglePriority = 0;
  int64_t useAlpha = 0;
  int64_t useTriangleSkins = 0;
  int64_t useVertexSkins = 0;
  int64_t useAnimaya = 0;
  int64_t useFaceTextures = 0;
  int64_t dataLengthX = 0;
  int64_t dataLengthY = 0;
  int64_t dataLengthZ = 0;
  int64_t dataLengthTriangle = 0;
  int64_t dataLengthVertexBundle = 0;
  int64_t dataLengthFaceBundle = 0;
};

struct CacheModelDetail {
  int64_t id = 0;
  int64_t size = 0;
  // Empty when the record has no trailer, which keeps that case apart from a trailer whose counts
  // are all zero.
  std::optional<CacheModelTrailer> trailer;
};

// The pointer is unnamed and never read: its type alone picks the overload, so no object is
// needed. The overloads below work the same way. Each quoted name is a key of the record, separate
// from the member's name, so renaming a member leaves the key unchanged.
constexpr auto RecordFields(const CacheModelListEntry*) {
  using codec::Field;
  return codec::Fields("model list entry", Field("id", &CacheModelListEntry::id),
                       Field("name", &CacheModelListEntry::name));
}
constexpr auto RecordFields(const CacheModelList*) {
  using codec::Field;
  // The items are records themselves, described by the overload for CacheModelListEntry above.
  return codec::Fields("model list", Field("total", &CacheModelList::total),
                       Field("page", &CacheModelList::page), Field("per", &CacheModelList::per),
                       Field("items", &CacheModelList::items));
}
constexpr auto RecordFields(const CacheModelTrailer*) {
  using codec::Field;
  using codec::kOmitEmpty;
  using T = CacheModelTrailer;
  // Four fields carry kOmitEmpty: useAnimaya, useFaceTextures, dataLengthVertexBundle and
  // dataLengthFaceBundle. The rest do not, so a zero in one of those is still a stated value. A
  // new field needs an entry here as well as a member in the struct.
  return codec::Fields(
      "model trailer", Field("format", &T::format), Field("vertexCount", &T::vertexCount),
      Field("triangleCount", &T::triangleCount),
      Field("texturedTriangleCount", &T::texturedTriangleCount),
      Field("useTextures", &T::useTextures), Field("useTrianglePriority", &T::useTrianglePriority),
      Field("useAlpha", &T::useAlpha), Field("useTriangleSkins", &T::useTriangleSkins),
      Field("useVertexSkins", &T::useVertexSkins), Field("useAnimaya", &T::useAnimaya, kOmitEmpty),
      Field("useFaceTextures", &T::useFaceTextures, kOmitEmpty),
      Field("dataLengthX", &T::dataLengthX), Field("dataLengthY", &T::dataLengthY),
      Field("dataLengthZ", &T::dataLengthZ), Field("dataLengthTriangle", &T::dataLengthTriangle),
      Field("dataLengthVertexBundle", &T::dataLengthVertexBundle, kOmitEmpty),
      Field("dataLengthFaceBundle", &T::dataLengthFaceBundle, kOmitEmpty));
}
constexpr auto RecordFields(const CacheModelDetail*) {
  using codec::Field;
  // Only the trailer may be left out; id and size are plain fields of the record.
  return codec::Fields("model", Field("id", &CacheModelDetail::id),
                       Field("size", &CacheModelDetail::size),
                       Field("trailer", &CacheModelDetail::trailer, codec::kOmitEmpty));
}

Result<CacheModelList> CacheListModels(CallContext& call, const std::string& search, int64_t page,
                                       int64_t per);
Result<CacheModelDetail> CacheGetModel(CallContext& call, int64_t id);
// The model file as standard base64; a failed fetch names the model.
Result<std::string> CacheFetchModelRawBase64(CallContext& call, int64_t id);

// Adds the three methods above to the registry under their own function names, with a session
// required for each.
void RegisterModelMethods(MethodRegistry& r);

}  // namespace morvi
