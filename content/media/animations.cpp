/*
 * Fetches an animation archive or the users of a sequence with the session token and hands the
 * body on unparsed; reading the JSON is left to the caller.
 */
#include "content/media/animations.h"

#include "app/core/bound.h"
#include "app/core/call_context.h"
#include "backend/api_client.h"
#include "content/media/model_endpoints.h"
#include "content/request.h"

namespace morvi {

Result<std::string> CacheFetchAnimArchive(CallContext& call, int64_t id) {
  // A negative id fails here, before any request; an id the backend does not know comes back as
  // its HTTP error.
  if (auto ok = staff::CheckId(id, "animation archive id"); !ok) return Fail(ok.error());
  return api::GetBytesWithToken(call.token(), endpoints::kCacheAnimArchive, {{"id", id}});
}

Result<std::string> CacheSeqUsedBy(CallContext& call, int64_t seq_id) {
  if (auto ok = staff::CheckId(seq_id, "seq id"); !ok) return Fail(ok.error());
  return api::GetBytesWithToken(call.token(), endpoints::kCacheSeqUsedBy, {{"id", seq_id}});
}

void RegisterAnimationMethods(MethodRegistry& r) {
  r.Add("CacheFetchAnimArchive", &CacheFetchAnimArchive, {"id"}, Needs::kSession);
  r.Add("CacheSeqUsedBy", &CacheSeqUsedBy, {"seq_id"}, Needs::kSession);
}

}  // namespace morvi
