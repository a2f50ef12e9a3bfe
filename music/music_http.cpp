/*
 * Turns a MusicRequest into one transport exchange and sorts the outcome into a reply or an error.
 * Failures to connect, time-outs, cancellations and broken-off bodies share one text and differ by
 * code, while a status of 400 or more is reported with its number and a trimmed excerpt.
 */
#include "music/music_http.h"

#include "app/core/text_util.h"
#include "backend/transport.h"

namespace morvi {

namespace {

constexpr const char* kUnreachableText = "Could not reach Spotify";

}  // namespace

Result<MusicReply> SendMusicRequest(const MusicRequest& request) {
  http::Request r;
  r.method = request.method;
  r.url = request.url;
  r.headers.push_back({"Accept", "application/json"});
  if (!request.bearer.empty()) r.headers.push_back({"Authorization", "Bearer " + request.bearer});
  if (request.form) {
    r.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    r.body = request.body;
  } else if (request.method != "GET") {
    r.body = std::string();
  }
  r.timeout = request.timeout;
  // A redirect comes back as an ordinary reply, so the bearer is not carried on to another
  // address.
  r.follow_redirects = false;
  if (request.stop.stop_possible())
    r.cancelled = [stop = request.stop] { return stop.stop_requested(); };
  auto reply = http::Send(r, [&](int status) {
    return status >= 400 ? static_cast<int64_t>(kSpotifyErrorBodyBytes) : request.limit;
  });
  if (!reply) {
    const Error& e = reply.error();
    ErrorCode code = e.Has(ErrorCode::kTimedOut)    ? ErrorCode::kTimedOut
                     : e.Has(ErrorCode::kCancelled) ? ErrorCode::kCancelled
                                                    : ErrorCode::kIo;
    return Fail(code, kUnreachableText, e);
  }
  const int status = reply->head.status;
  // Tested before read_failure, so an error status is still reported when its body broke off.
  if (status >= 400) {
    std::string body(CutUtf8(reply->body, kSpotifyErrorBodyBytes));
    std::string text = "Spotify answered HTTP " + std::to_string(status);
    if (!TrimSpace(body).empty()) text += ": " + EscapeControl(TrimSpace(body));
    return Fail(Error(text).WithCode(ErrorCode::kHttp).WithHttpStatus(status));
  }
  if (reply->read_failure) return Fail(ErrorCode::kIo, kUnreachableText, *reply->read_failure);
  return MusicReply{status, std::move(reply->body)};
}

}  // namespace morvi
