// The one request of the sprite editor's and the cache repack's actions: a
// JSON object that the page wrote, checked and sent as it stands to one
// endpoint, whose reply is a free-form object.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "app/core/error.h"
#include "backend/endpoints.h"
#include "backend/request_target.h"

namespace morvi::media {

// The largest action payload the page may send.
inline constexpr size_t kActionPayloadLimit = size_t{32} << 20;
// The largest action reply read.
inline constexpr size_t kActionReplyLimit = size_t{72} << 20;

// Refuses a payload above kActionPayloadLimit or one that is not a JSON
// object ("[]", "null", broken text), before anything is sent.
Status CheckActionPayload(const std::string& payload);

// Sends `body` (a checked JSON object's text, not sent for GET) to the
// endpoint with the session `token`; the reply must be a JSON object, which
// is the result. An error reply is mapped as every backend call maps it.
Result<nlohmann::json> CacheEditorActionRequest(const std::string& token,
                                                const api::Endpoint& endpoint,
                                                const api::PathArgs& args, std::string body);

}  // namespace morvi::media
