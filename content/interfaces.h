// The bound methods of the interface definitions (the game's screen
// widgets, kept by the backend as JSON documents): a filtered list, one
// definition with its document decoded, and the save of a changed text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/error.h"
#include "app/core/record_codec.h"
#include "content/records.h"
#include "content/request.h"

namespace morvi {

class CallContext;
class MethodRegistry;

struct CacheInterfaceListEntry {
  int64_t id = 0;
  int64_t parent = 0;
  int64_t type = 0;
  std::string label;
  int64_t width = 0;
  int64_t height = 0;
  bool has_children = false;
};
constexpr auto RecordFields(const CacheInterfaceListEntry*) {
  using codec::Field;
  using E = CacheInterfaceListEntry;
  return codec::Fields("interface", Field("id", &E::id), Field("parent", &E::parent),
                       Field("type", &E::type), Field("label", &E::label),
                       Field("width", &E::width), Field("height", &E::height),
                       Field("has_children", &E::has_children));
}

struct CacheInterfaceList {
  int64_t total = 0;
  int64_t page = 0;
  int64_t per = 0;
  std::vector<CacheInterfaceListEntry> items;
};
constexpr auto RecordFields(const CacheInterfaceList*) {
  using codec::Field;
  using L = CacheInterfaceList;
  return codec::Fields("interface list", Field("total", &L::total), Field("page", &L::page),
                       Field("per", &L::per), Field("items", &L::items));
}

// `json` is the document as stored; `def` the same decoded (an object, `{}`
// when the backend's value is absent or no object).
struct CacheInterfaceDetail {
  int64_t id = 0;
  std::string json;
  staff::FreeForm def;
};
constexpr auto RecordFields(const CacheInterfaceDetail*) {
  using codec::Field;
  using D = CacheInterfaceDetail;
  return codec::Fields("interface", Field("id", &D::id), Field("json", &D::json),
                       Field("def", &D::def));
}

// The list's page size: 1..kInterfaceMaxPer, else kInterfaceDefaultPer.
inline constexpr int64_t kInterfaceMaxPer = 500;
inline constexpr int64_t kInterfaceDefaultPer = 200;

// Bound. The parent and type filters go as typed, each only when set.
Result<CacheInterfaceList> CacheListInterfaces(CallContext&, const std::string& search,
                                               const std::string& parent, const std::string& type,
                                               bool top_level_only, int64_t page, int64_t per);
Result<CacheInterfaceDetail> CacheGetInterface(CallContext&, int64_t id);
// The text goes as it stands; the view checks that it parses.
Result<CacheSaveResult> CacheSaveInterface(CallContext&, int64_t id, const std::string& json);

void RegisterInterfaceMethods(MethodRegistry& r);

}  // namespace morvi
