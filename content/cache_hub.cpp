#include "content/cache_hub.h"

#include <array>

#include "app/core/call_context.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "backend/session.h"
#include "content/endpoints.h"
#include "content/request.h"

namespace morvi {
namespace {

// The one field of a list reply that a count reads.
struct CountReply {
  int64_t total = 0;
};
constexpr auto RecordFields(const CountReply*) {
  return codec::Fields("list", codec::Field("total", &CountReply::total));
}

// The count of one kind, or -1. The session is read afresh for each count:
// once one has ended it, the rest go without a token.
int64_t Count(const char* kind) {
  auto count =
      api::CallWithToken<CountReply>(SessionNow().token, endpoints::kCacheKindList, nullptr,
                                     {{"kind", kind}}, api::Query().Set("per", 1));
  return count ? count->total : -1;
}

}  // namespace

CacheSource ActiveCacheSource() {
  return {"morvi-live", "Morvi live cache", std::string("https://") + MORVI_CACHE_HOST, true};
}

CacheSource CacheGetActiveSource(CallContext&) { return ActiveCacheSource(); }

CacheStats CacheGetStats(CallContext& call) {
  CacheStats stats;
  stats.source = ActiveCacheSource();
  if (!call.signed_in()) {
    stats.error = kNotSignedInText;
    return stats;
  }
  // One after another, never at once.
  const std::array<std::pair<const char*, int64_t*>, 6> kinds{{
      {"items", &stats.item_count},
      {"npcs", &stats.npc_count},
      {"locs", &stats.loc_count},
      {"seqs", &stats.seq_count},
      {"sprites", &stats.sprite_count},
      {"interfaces", &stats.interface_count},
  }};
  for (const auto& [kind, count] : kinds) *count = Count(kind);
  return stats;
}

Result<CacheVcsLog> CacheGetVcsLog(CallContext& call, const std::string& path, int64_t limit,
                                   const std::string& cursor) {
  return api::CallWithToken<CacheVcsLog>(
      call.token(), endpoints::kCacheVcsLog, nullptr, {},
      api::Query()
          .Set("limit", staff::InRangeOr(limit, 1, kVcsMaxLimit, kVcsDefaultLimit))
          .SetIfNotEmpty("path", path)
          .SetIfNotEmpty("cursor", cursor));
}

Result<CacheVcsRevertResult> CacheRevertFile(CallContext& call, const std::string& sha,
                                             const std::string& path) {
  nlohmann::ordered_json body{{"sha", sha}, {"path", path}};
  return api::CallWithToken<CacheVcsRevertResult>(call.token(), endpoints::kCacheVcsRevert, body);
}

}  // namespace morvi
