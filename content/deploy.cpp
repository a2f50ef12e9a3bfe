#include "content/deploy.h"

#include "app/core/call_context.h"
#include "app/core/instance.h"
#include "backend/api_client.h"
#include "content/endpoints.h"

namespace morvi {
namespace {

using nlohmann::ordered_json;

ordered_json Body(const std::string& type, const std::vector<int64_t>& ids) {
  return ordered_json{{"type", type.empty() ? kDefaultDeployType : type}, {"ids", ids}};
}

Result<CacheDeployResult> Publish(const std::string& token, ordered_json body) {
  body["confirm"] = true;
  api::Endpoint endpoint = endpoints::kCacheDeployPublish;
  endpoint.timeout = Current<DeployOptions>()->publish_timeout;
  auto reply = api::CallWithToken<CacheDeployResult>(token, endpoint, body);
  // The request went out: the backend may have published after all.
  if (!reply && reply.error().Has(ErrorCode::kTimedOut))
    return Fail(Error(kPublishOutcomeUnknownText).WithCode(ErrorCode::kTimedOut));
  return reply;
}

}  // namespace

Result<CacheDeployResult> CacheDeployPreview(CallContext& call, const std::string& type,
                                             const std::vector<int64_t>& ids) {
  return api::CallWithToken<CacheDeployResult>(call.token(), endpoints::kCacheDeployPreview,
                                               Body(type, ids));
}

Result<CacheDeployResult> CacheDeployPublish(CallContext& call, const std::string& type,
                                             const std::vector<int64_t>& ids) {
  if (ids.empty()) return Fail("Choose at least one record to publish.");
  return Publish(call.token(), Body(type, ids));
}

Result<CacheDeployResult> CacheDeployPublishPlan(CallContext& call, const std::string& type,
                                                 const std::vector<int64_t>& ids,
                                                 const std::string& plan_token) {
  if (ids.empty() || plan_token.empty())
    return Fail("A plan publication needs the records and the plan of a preview.");
  auto body = Body(type, ids);
  body[endpoints::kCachePlanTokenKey] = plan_token;
  return Publish(call.token(), std::move(body));
}

}  // namespace morvi
