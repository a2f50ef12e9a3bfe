// The one request path from the launcher to the game's web backend.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include "app/error.h"

namespace morvi::api {

using Duration = std::chrono::milliseconds;
using nlohmann::json;

inline constexpr size_t kMiB = 1024 * 1024;
inline constexpr Duration kDefaultGetTimeout = std::chrono::seconds(10);
inline constexpr Duration kDefaultPostTimeout = std::chrono::seconds(15);

// The backend's base address followed by `path` (which starts with "/").
std::string BackendUrl(std::string_view path);
// Points the client at another base address (tests and the automation
// build only).
void SetBackendBaseForTest(std::string base);

// Each call sends exactly one request and maps a failure to an error whose
// text the interface shows unchanged. `token` is the session token to send
// as the bearer token, or "" for requests made before sign-in. A 401 on a
// call that carried a token raises NotifyAuthRequired.
Status GetJson(const std::string& url, json* result, const std::string& token,
               Duration timeout = kDefaultGetTimeout, size_t limit = kMiB);
// `result` may be null: the reply is read but not decoded.
Status PostJson(const std::string& url, const json& body, json* result, const std::string& token,
                Duration timeout = kDefaultPostTimeout, size_t limit = kMiB);
Status PutJson(const std::string& url, const json& body, json* result, const std::string& token);
Status DeleteJson(const std::string& url, const json& body, json* result,
                  const std::string& token);
// The raw body of a successful reply (16 MiB at most).
Result<std::string> GetBytes(const std::string& url, const std::string& token);

// Maps a reply of status >= 400 (or a failed read) to the error the user sees.
Error ErrorFromResponse(int status, std::string_view body, const Error* read_failure,
                        const std::string& token);

}  // namespace morvi::api
