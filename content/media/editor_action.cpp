#include "content/media/editor_action.h"

#include "backend/api_client.h"

namespace morvi::media {

Status CheckActionPayload(const std::string& payload) {
  if (payload.size() > kActionPayloadLimit) return Fail("The request is larger than 32 MiB.");
  if (!nlohmann::json::accept(payload)) return Fail("The request is not a JSON object.");
  // Only the first character tells an object: accepted JSON text starts
  // with "{" after white space exactly when it is one.
  size_t first = payload.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || payload[first] != '{')
    return Fail("The request is not a JSON object.");
  return {};
}

Result<nlohmann::json> CacheEditorActionRequest(const std::string& token,
                                                const api::Endpoint& endpoint,
                                                const api::PathArgs& args, std::string body) {
  auto reply = api::SendTextWithToken(token, endpoint, std::move(body), args);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!reply->is_object())
    return std::unexpected(api::UnreadableReply(api::RequestName(endpoint), "not a JSON object"));
  return std::move(*reply);
}

}  // namespace morvi::media
