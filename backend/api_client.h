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
#include "backend/request_target.h"
#include "backend/transport.h"

namespace morvi::api {

using Duration = std::chrono::milliseconds;
using nlohmann::json;
using nlohmann::ordered_json;

inline constexpr size_t kMiB = 1024 * 1024;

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

// Maps a reply of status >= 400 (or a failed read) to the error the user sees.
Error ErrorFromResponse(int status, std::string_view body, const Error* read_failure,
                        const std::string& token);

// ---- One call to one endpoint -----------------------------------------------
// Call<T>(endpoint, body, args, query) sends exactly one request: `body`
// (not for GET; its keys go out in their order) to the endpoint's path with
// its named segments filled from `args` (each escaped as one segment) and
// the query of the values that are set, with the endpoint's time limit and
// reply limit, and the session token when the endpoint sends it. A path
// that cannot be filled (a missing value, "." or "..") fails before
// anything is sent. T is the reply record (decoded with its from_json),
// json for the reply as it came, or void when the reply is not read. A 401
// on a call that carried a token is passed to the unauthorized hook.
//
// A failure is an error whose text the interface shows unchanged. A request
// that got no answer fails with kUnreachableText (kIo) or kTimedOutText
// (kTimedOut), a reply that cannot be decoded with kUnreadableReplyText
// (kDecode); the details (method, address without its query, the
// transport's or decoder's own text) go to the launcher log. A failing
// status is kHttp with its status, or kUnauthorized for 401 and 403.

// The session token that Call sends (from the identity hook).
std::string SessionToken();

// The request as the launcher log names it: method and address, without
// query or fragment. Without a filled path, the endpoint's template.
std::string RequestName(const Endpoint& endpoint, std::string_view path = {});

// A request to the endpoint at `target` (its filled path and query), with
// the endpoint's method and time limit and the headers every backend
// request carries: the client identification, the installation's identity
// and, when `token` is not empty, the bearer token. `has_body` adds the JSON
// content type.
http::Request EndpointRequest(const Endpoint& endpoint, const std::string& target,
                              const std::string& token, bool has_body);

// The one request procedure: sends and, when `decode` is set, parses the
// reply.
Result<json> Send(const Endpoint& endpoint, const ordered_json& body, const PathArgs& args,
                  const Query& query, const std::string& token, bool decode);

template <class T = json>
Result<T> CallWithToken(const std::string& token, const Endpoint& endpoint,
                        const ordered_json& body = nullptr, const PathArgs& args = {},
                        const Query& query = {}) {
  auto reply = Send(endpoint, body, args, query, token, !std::is_void_v<T>);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else if constexpr (std::is_same_v<T, json>) {
    return std::move(*reply);
  } else {
    try {
      return reply->template get<T>();
    } catch (const std::exception& e) {
      return std::unexpected(UnreadableReply(RequestName(endpoint), e.what()));
    }
  }
}

template <class T = json>
Result<T> Call(const Endpoint& endpoint, const ordered_json& body = nullptr,
               const PathArgs& args = {}, const Query& query = {}) {
  return CallWithToken<T>(endpoint.sends_token ? SessionToken() : std::string(), endpoint, body,
                          args, query);
}

// A request to the endpoint whose body is `body` as it stands (JSON text the
// caller has checked; not sent for GET), mapped like Call's: a success
// reply is read up to the endpoint's limit and decoded, an error reply up
// to kErrorBodyLimit.
Result<json> SendTextWithToken(const std::string& token, const Endpoint& endpoint, std::string body,
                               const PathArgs& args = {});

// A multipart/form-data request of `parts` (name, data, and for a file its
// file name and type) to the endpoint, mapped like Call's; the reply is
// read but not decoded.
Status CallFormWithToken(const std::string& token, const Endpoint& endpoint,
                         std::vector<http::FormPart> parts, const PathArgs& args = {});

// The raw body of a successful GET of the endpoint, read up to the
// endpoint's limit within its time limit; an error reply's body is read up
// to kErrorBodyLimit and mapped like Call's.
Result<std::string> GetBytesWithToken(const std::string& token, const Endpoint& endpoint,
                                      const PathArgs& args = {}, const Query& query = {});
Result<std::string> GetBytes(const Endpoint& endpoint, const PathArgs& args = {},
                             const Query& query = {});
// A request of the endpoint whose JSON body is `body` exactly as given (a
// text the caller has checked), answering the raw body of a success read
// up to the endpoint's limit; an error reply is read and mapped as
// GetBytes's.
Result<std::string> SendTextWithToken(const std::string& token, const Endpoint& endpoint,
                                      const PathArgs& args, std::string body);

// A GET of the endpoint whose successful body streams into `sink` (which
// sets its own limit in OnHead), within the endpoint's time limit and ended
// by `cancelled` (kCancelled) when it returns true. An error reply's body
// is read up to kErrorBodyLimit, never handed to the sink, and mapped like
// Call's; a body the sink refused or that broke off is the sink's or the
// transport's error. Returns the successful reply's head.
Result<http::ReplyHead> DownloadWithToken(const std::string& token, const Endpoint& endpoint,
                                          const PathArgs& args, const Query& query,
                                          http::BodySink& sink,
                                          std::function<bool()> cancelled = {});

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

}  // namespace morvi::api
