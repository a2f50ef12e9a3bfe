// The backend client: one request per call over the shared transport.
#include "backend/api_client.h"

#include <mutex>
#include <optional>
#include <utility>

#include "app/core/launcher_log.h"
#include "backend/transport.h"

namespace morvi::api {
namespace {

constexpr const char* kJsonType = "application/json";

// The request's method and address for the log, without query or fragment.
std::string LoggedRequest(const std::string& method, const std::string& url) {
  return method + " " + url.substr(0, url.find_first_of("?#"));
}

struct Hooks {
  std::mutex mu;
  RequestHooks hooks;
};
// Never destroyed: requests may still run while the process exits.
Hooks& InstalledHooks() {
  static auto* h = new Hooks;
  return *h;
}
RequestHooks CurrentHooks() {
  auto& h = InstalledHooks();
  std::lock_guard lock(h.mu);
  return h.hooks;
}

// The headers of a backend request, in the order the backend expects them.
http::Headers RequestHeaders(bool has_body, const std::string& token) {
  // One consistent snapshot of what the request carries from the settings.
  auto hooks = CurrentHooks();
  RequestIdentity id = hooks.identity ? hooks.identity() : RequestIdentity{};
  http::Headers h;
  if (has_body) h.push_back({"Content-Type", kJsonType});
  h.push_back({"Accept", kJsonType});
  h.push_back({std::string(http::kClientIdHeader), http::ClientIdentification()});
  if (!id.device_hash.empty())
    h.push_back({std::string(http::kDeviceHashHeader), std::move(id.device_hash)});
  if (!id.install_uuid.empty())
    h.push_back({std::string(http::kInstallIdHeader), std::move(id.install_uuid)});
  if (!token.empty()) h.push_back({std::string(http::kBearerHeader), "Bearer " + token});
  return h;
}

Result<std::string> Encode(const ordered_json& body) {
  try {
    return body.dump();
  } catch (const json::exception& e) {
    return Fail(std::string("could not encode the request: ") + e.what());
  }
}

Status DecodeBody(const http::Request& req, const std::string& body, json* result) {
  try {
    json parsed = json::parse(body);
    if (result) *result = std::move(parsed);
    return {};
  } catch (const json::exception& e) {
    return Fail(UnreadableReply(LoggedRequest(req.method, req.url), e.what()));
  }
}

// A request that got no answer (or whose answer broke off). The transport's
// text names the method, the address without its query and libcurl's
// reason; it goes to the log only.
Error Unanswered(const Error& transport) {
  AppendLauncherLog("backend request failed: " + transport.Text());
  if (transport.Has(ErrorCode::kTimedOut))
    return Error(kTimedOutText).WithCode(ErrorCode::kTimedOut);
  return Error(kUnreachableText).WithCode(ErrorCode::kIo);
}

// A success reply whose body could not be read: a broken-off transfer is
// shown like a missing answer; the size limit's error stays as it is.
Error ReadFailure(const Error& failure) {
  if (failure.Has(ErrorCode::kTimedOut) || failure.Has(ErrorCode::kIo)) return Unanswered(failure);
  return failure;
}

// Sends `req` once and maps its reply, read up to `limit(status)`.
Status Exchange(const http::Request& req, json* result, bool decode, const std::string& token,
                const std::function<int64_t(int status)>& limit) {
  auto reply = http::Send(req, limit);
  if (!reply) return Fail(Unanswered(reply.error()));
  const int status = reply->head.status;
  if (status >= 400) {
    return Fail(ErrorFromResponse(status, reply->body,
                                  reply->read_failure ? &*reply->read_failure : nullptr, token));
  }
  if (reply->read_failure) return Fail(ReadFailure(*reply->read_failure));
  if (!decode) return {};
  return DecodeBody(req, reply->body, result);
}
Status Exchange(const http::Request& req, json* result, bool decode, const std::string& token,
                size_t limit) {
  return Exchange(req, result, decode, token, [limit](int) { return static_cast<int64_t>(limit); });
}

// Reads an error reply's body into memory, the body of a success into the
// caller's sink.
class ErrorOrSink : public http::BodySink {
 public:
  explicit ErrorOrSink(http::BodySink& sink) : sink_(sink) {}
  int64_t OnHead(const http::ReplyHead& head) override {
    failed_ = head.status >= 400;
    return failed_ ? static_cast<int64_t>(kErrorBodyLimit) : sink_.OnHead(head);
  }
  Status OnData(std::string_view piece) override {
    if (!failed_) return sink_.OnData(piece);
    error_body_ += piece;
    return {};
  }
  const std::string& error_body() const { return error_body_; }

 private:
  http::BodySink& sink_;
  bool failed_ = false;
  std::string error_body_;
};

}  // namespace

void SetRequestHooks(RequestHooks hooks) {
  auto& h = InstalledHooks();
  std::lock_guard lock(h.mu);
  h.hooks = std::move(hooks);
}

std::string BackendUrl(std::string_view path) {
  auto options = Current<BackendOptions>();
  std::string_view base = options->base;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

std::string SessionToken() {
  auto hooks = CurrentHooks();
  return hooks.identity ? hooks.identity().token : std::string();
}

std::string RequestName(const Endpoint& endpoint, std::string_view path) {
  return LoggedRequest(MethodName(endpoint.method),
                       BackendUrl(path.empty() ? std::string_view(endpoint.path) : path));
}

http::Request EndpointRequest(const Endpoint& endpoint, const std::string& target,
                              const std::string& token, bool has_body) {
  http::Request req;
  req.method = MethodName(endpoint.method);
  req.url = BackendUrl(target);
  req.timeout = endpoint.timeout;
  req.headers = RequestHeaders(has_body, token);
  return req;
}

Result<json> Send(const Endpoint& endpoint, const ordered_json& body, const PathArgs& args,
                  const Query& query, const std::string& token, bool decode) {
  auto target = RequestTarget(endpoint, args, query);
  if (!target) return Fail(std::move(target.error()));
  const bool has_body = endpoint.method != Method::kGet;
  http::Request req = EndpointRequest(endpoint, *target, token, has_body);
  if (has_body) {
    auto encoded = Encode(body);
    if (!encoded) return Fail(encoded.error());
    req.body = std::move(*encoded);
  }
  json reply;
  if (auto st = Exchange(req, &reply, decode, token, endpoint.limit); !st)
    return Fail(std::move(st.error()));
  return reply;
}

Result<json> SendTextWithToken(const std::string& token, const Endpoint& endpoint, std::string body,
                               const PathArgs& args) {
  auto target = RequestTarget(endpoint, args, {});
  if (!target) return Fail(std::move(target.error()));
  const bool has_body = endpoint.method != Method::kGet;
  http::Request req = EndpointRequest(endpoint, *target, token, has_body);
  if (has_body) req.body = std::move(body);
  const auto limit = static_cast<int64_t>(endpoint.limit);
  json result;
  if (auto st = Exchange(req, &result, true, token,
                         [limit](int status) {
                           return status >= 400 ? static_cast<int64_t>(kErrorBodyLimit) : limit;
                         });
      !st)
    return Fail(std::move(st.error()));
  return result;
}

Status CallFormWithToken(const std::string& token, const Endpoint& endpoint,
                         std::vector<http::FormPart> parts, const PathArgs& args) {
  auto target = RequestTarget(endpoint, args, {});
  if (!target) return Fail(std::move(target.error()));
  http::Request req = EndpointRequest(endpoint, *target, token, false);
  req.form = std::move(parts);
  return Exchange(req, nullptr, false, token, endpoint.limit);
}

namespace {

// Sends `req` and answers the body of a success, read up to `limit`; an
// error reply's body is read up to kErrorBodyLimit and mapped.
Result<std::string> ExchangeBytes(const http::Request& req, const std::string& token,
                                  size_t limit) {
  auto reply = http::Send(req, [limit = static_cast<int64_t>(limit)](int status) {
    return status >= 400 ? static_cast<int64_t>(kErrorBodyLimit) : limit;
  });
  if (!reply) return Fail(Unanswered(reply.error()));
  if (reply->head.status >= 400) {
    return Fail(ErrorFromResponse(reply->head.status, reply->body,
                                  reply->read_failure ? &*reply->read_failure : nullptr, token));
  }
  if (reply->read_failure) return Fail(ReadFailure(*reply->read_failure));
  return std::move(reply->body);
}

}  // namespace

Result<std::string> GetBytesWithToken(const std::string& token, const Endpoint& endpoint,
                                      const PathArgs& args, const Query& query) {
  auto target = RequestTarget(endpoint, args, query);
  if (!target) return Fail(std::move(target.error()));
  return ExchangeBytes(EndpointRequest(endpoint, *target, token, false), token, endpoint.limit);
}

Result<std::string> SendTextWithToken(const std::string& token, const Endpoint& endpoint,
                                      const PathArgs& args, std::string body) {
  auto target = RequestTarget(endpoint, args, {});
  if (!target) return Fail(std::move(target.error()));
  http::Request req = EndpointRequest(endpoint, *target, token, true);
  req.body = std::move(body);
  return ExchangeBytes(req, token, endpoint.limit);
}

Result<std::string> GetBytes(const Endpoint& endpoint, const PathArgs& args, const Query& query) {
  return GetBytesWithToken(endpoint.sends_token ? SessionToken() : std::string(), endpoint, args,
                           query);
}

Result<http::ReplyHead> DownloadWithToken(const std::string& token, const Endpoint& endpoint,
                                          const PathArgs& args, const Query& query,
                                          http::BodySink& sink, std::function<bool()> cancelled) {
  auto target = RequestTarget(endpoint, args, query);
  if (!target) return Fail(std::move(target.error()));
  http::Request req = EndpointRequest(endpoint, *target, token, false);
  req.cancelled = std::move(cancelled);
  ErrorOrSink split(sink);
  auto reply = http::Stream(req, split);
  if (!reply) {
    if (reply.error().Has(ErrorCode::kCancelled)) return Fail(std::move(reply.error()));
    return Fail(Unanswered(reply.error()));
  }
  if (reply->head.status >= 400) {
    return Fail(ErrorFromResponse(reply->head.status, split.error_body(),
                                  reply->read_failure ? &*reply->read_failure : nullptr, token));
  }
  if (reply->read_failure) {
    if (reply->read_failure->Has(ErrorCode::kCancelled)) return Fail(*reply->read_failure);
    return Fail(ReadFailure(*reply->read_failure));
  }
  return std::move(reply->head);
}

Error UnreadableReply(const std::string& what, const std::string& why) {
  AppendLauncherLog("backend reply unreadable: " + what + ": " + why);
  return Error(kUnreadableReplyText).WithCode(ErrorCode::kDecode);
}

Error ErrorFromResponse(int status, std::string_view body, const Error* read_failure,
                        const std::string& token) {
  // 401 and 403 say the token is not (or no longer) good for this request;
  // callers decide on the kind, never on the text.
  const ErrorCode code =
      status == 401 || status == 403 ? ErrorCode::kUnauthorized : ErrorCode::kHttp;
  if (status == 401 && !token.empty()) {
    if (auto hooks = CurrentHooks(); hooks.unauthorized) hooks.unauthorized(token);
    return Error(kSessionExpiredText).WithCode(code).WithHttpStatus(status);
  }
  if (read_failure)
    return Error("HTTP " + std::to_string(status) + " (reply could not be read)", *read_failure)
        .WithCode(code)
        .WithHttpStatus(status);
  json map = json::parse(body, nullptr, false);
  if (map.is_object()) {
    // The backend's own code is the text it sends; the interface shows it
    // unless a caller knows a better one for that code.
    for (const char* key : {"error", "message"}) {
      auto it = map.find(key);
      if (it != map.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        const std::string& text = it->get_ref<const std::string&>();
        // The "error" member is the backend's own code ("invalid_code").
        return Error(text).WithCode(code).WithHttpStatus(status).WithBackendCode(
            std::string_view(key) == "error" ? text : "");
      }
    }
  }
  return Error("HTTP " + std::to_string(status)).WithCode(code).WithHttpStatus(status);
}

}  // namespace morvi::api
