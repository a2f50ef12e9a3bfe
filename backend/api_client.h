// The one request path from the launcher to the game's web backend.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/core/error.h"
#include "app/core/settings.h"
#include "backend/endpoints.h"
#include "backend/transport.h"

namespace morvi::api {

using Duration = std::chrono::milliseconds;
using nlohmann::json;
using nlohmann::ordered_json;

inline constexpr size_t kMiB = 1024 * 1024;
inline constexpr Duration kDefaultGetTimeout = std::chrono::seconds(10);
inline constexpr Duration kDefaultPostTimeout = std::chrono::seconds(15);

// Where the client sends its requests: the built-in address, unless the
// automation build's start-up or a test installs another one
// (Scoped<BackendOptions>). Trailing slashes of `base` are ignored.
struct BackendOptions {
  std::string base = MORVI_BACKEND_URL;
};

// The backend's base address followed by `path` (which starts with "/").
std::string BackendUrl(std::string_view path);

// What the client asks of the layers above it, set once at start-up: the
// identity every request carries, and who hears of a 401 on a call that
// carried a token. Unset hooks send no identity and tell no one.
struct RequestHooks {
  std::function<RequestIdentity()> identity;
  std::function<void(const std::string& token)> unauthorized;
};
void SetRequestHooks(RequestHooks hooks);

// Each call sends exactly one request and maps a failure to an error whose
// text the interface shows unchanged. `token` is the session token to send
// as the bearer token, or "" for requests made before sign-in. A 401 on a
// call that carried a token is passed to the unauthorized hook.
//
// A request that got no answer fails with kUnreachableText (kIo) or
// kTimedOutText (kTimedOut), a reply that cannot be decoded with
// kUnreadableReplyText (kDecode); the details (method, address without its
// query, the transport's or decoder's own text) go to the launcher log. A
// failing status is kHttp with its status, or kUnauthorized for 401 and 403.
// Request bodies keep the key order they were written in.
Status GetJson(const std::string& url, json* result, const std::string& token,
               Duration timeout = kDefaultGetTimeout, size_t limit = kMiB);
// `result` may be null: the reply is read but not decoded.
Status PostJson(const std::string& url, const ordered_json& body, json* result,
                const std::string& token, Duration timeout = kDefaultPostTimeout,
                size_t limit = kMiB);
Status PutJson(const std::string& url, const ordered_json& body, json* result,
               const std::string& token);
Status DeleteJson(const std::string& url, const ordered_json& body, json* result,
                  const std::string& token);
Status PatchJson(const std::string& url, const ordered_json& body, json* result,
                 const std::string& token, Duration timeout = kDefaultPostTimeout,
                 size_t limit = kMiB);
// A record whose to_json writes plain JSON goes out with its keys sorted.
template <class Record>
requires(!std::is_convertible_v<const Record&, ordered_json>) Status
    PostJson(const std::string& url, const Record& body, json* result, const std::string& token,
             Duration timeout = kDefaultPostTimeout, size_t limit = kMiB) {
  return PostJson(url, ordered_json(json(body)), result, token, timeout, limit);
}
template <class Record>
requires(!std::is_convertible_v<const Record&, ordered_json>) Status
    PutJson(const std::string& url, const Record& body, json* result, const std::string& token) {
  return PutJson(url, ordered_json(json(body)), result, token);
}
// A multipart/form-data POST of `parts` (name, data, and for a file its
// file name and type); the reply is read like PostJson's.
Status PostMultipart(const std::string& url, std::vector<http::FormPart> parts, json* result,
                     const std::string& token, Duration timeout, size_t limit = kMiB);
// The raw body of a successful reply (16 MiB at most).
Result<std::string> GetBytes(const std::string& url, const std::string& token);

// Maps a reply of status >= 400 (or a failed read) to the error the user sees.
Error ErrorFromResponse(int status, std::string_view body, const Error* read_failure,
                        const std::string& token);

// ---- One call to one endpoint -----------------------------------------------
// Call<T>(endpoint, body, suffix) sends `body` (not for GET) to the
// endpoint's path followed by `suffix` (escaped by the caller), with the
// endpoint's time limit and reply limit, and the session token when the
// endpoint sends it. T is the reply record (decoded with its from_json;
// a reply of the wrong shape is a kDecode error with kUnreadableReply), json
// for the reply as it came, or void when the reply is not read.
inline constexpr const char* kUnreadableReply = "The backend sent a reply that could not be read.";

// The session token that Call sends (from the identity hook).
std::string SessionToken();

// The one request procedure: sends and, when `decode` is set, parses the
// reply.
Result<json> Send(const Endpoint& endpoint, const json& body, const std::string& suffix,
                  const std::string& token, bool decode);

template <class T = json>
Result<T> CallWithToken(const std::string& token, const Endpoint& endpoint,
                        const json& body = nullptr, const std::string& suffix = {}) {
  auto reply = Send(endpoint, body, suffix, token, !std::is_void_v<T>);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else if constexpr (std::is_same_v<T, json>) {
    return std::move(*reply);
  } else {
    try {
      return reply->template get<T>();
    } catch (const json::exception&) {
      return Fail(ErrorCode::kDecode, kUnreadableReply);
    }
  }
}

template <class T = json>
Result<T> Call(const Endpoint& endpoint, const json& body = nullptr,
               const std::string& suffix = {}) {
  return CallWithToken<T>(endpoint.sends_token ? SessionToken() : std::string(), endpoint, body,
                          suffix);
}

// The text of the error returned for a 401 on a call that carried a token.
inline constexpr const char* kSessionExpiredText =
    "Your session has expired. Please sign in again.";
inline constexpr const char* kUnreachableText =
    "Could not reach the Morvi servers. Check your connection and try again.";
inline constexpr const char* kTimedOutText =
    "The Morvi servers did not answer in time. Try again in a moment.";
inline constexpr const char* kUnreadableReplyText =
    "The Morvi servers sent a reply the launcher could not read.";

// The error for a reply that could not be decoded: the short text for the
// user, and one launcher-log line with `what` (the request) and `why`.
Error UnreadableReply(const std::string& what, const std::string& why);
// The request's method and address for the log, without query or fragment.
std::string LoggedRequest(const std::string& method, const std::string& url);

inline constexpr Duration kBytesTimeout = std::chrono::seconds(15);
inline constexpr size_t kBytesLimit = 16 * kMiB;
inline constexpr size_t kErrorBodyLimit = 64 * 1024;

// ---- Typed reply records ----------------------------------------------------
// Reply records decode like this: unknown keys are ignored, missing keys (or
// null) leave the field as it was, and a value of the wrong type is an error.
// Write a record's from_json with ReadField:
//
//   void from_json(const json& j, Reply& r) {
//     api::ReadField(j, "token", r.token);
//     api::ReadField(j, "user", r.user);
//   }

// A JSON error like the library's own, so that every decoder that catches
// json::exception also catches this one.
class DecodeError : public json::exception {
 public:
  explicit DecodeError(const std::string& what) : json::exception(0, what.c_str()) {}
};

template <class T>
void ReadField(const json& j, const char* key, T& out) {
  if (j.is_null()) return;
  if (!j.is_object()) throw DecodeError(std::string("expected an object, got ") + j.type_name());
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  try {
    it->get_to(out);
  } catch (const json::exception& e) {
    throw DecodeError(std::string("field \"") + key + "\": " + e.what());
  }
}

// Decodes `j` (the reply to `what`) into `out`; a failure is
// UnreadableReply, with the decoder's text in the log.
template <class T>
Status Decode(const json& j, T* out, const std::string& what = "a backend reply") {
  try {
    if (!j.is_null()) j.get_to(*out);
    return {};
  } catch (const std::exception& e) {
    return Fail(UnreadableReply(what, e.what()));
  }
}

template <class T>
Status GetJsonAs(const std::string& url, T* result, const std::string& token,
                 Duration timeout = kDefaultGetTimeout, size_t limit = kMiB) {
  json j;
  if (auto st = GetJson(url, &j, token, timeout, limit); !st) return st;
  return Decode(j, result, LoggedRequest("GET", url));
}

template <class T>
Status PostJsonAs(const std::string& url, const ordered_json& body, T* result,
                  const std::string& token, Duration timeout = kDefaultPostTimeout,
                  size_t limit = kMiB) {
  json j;
  if (auto st = PostJson(url, body, &j, token, timeout, limit); !st) return st;
  return Decode(j, result, LoggedRequest("POST", url));
}

template <class T>
Status PutJsonAs(const std::string& url, const ordered_json& body, T* result,
                 const std::string& token) {
  json j;
  if (auto st = PutJson(url, body, &j, token); !st) return st;
  return Decode(j, result, LoggedRequest("PUT", url));
}

template <class T>
Status DeleteJsonAs(const std::string& url, const ordered_json& body, T* result,
                    const std::string& token) {
  json j;
  if (auto st = DeleteJson(url, body, &j, token); !st) return st;
  return Decode(j, result, LoggedRequest("DELETE", url));
}

// DeleteJson without a body value: sends the JSON text "null".
Status DeleteJson(const std::string& url, json* result, const std::string& token);

}  // namespace morvi::api
