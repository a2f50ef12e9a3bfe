// The music service's own HTTP client: requests carry only the headers
// given here (never the backend's bearer, device hash or installation id),
// bodies are read up to a bound, and failures carry the service's status
// and at most kSpotifyErrorBodyBytes of its answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include "app/core/error.h"

namespace morvi {

inline constexpr int64_t kSpotifyTokenReplyBytes = 1 << 20;
inline constexpr int64_t kSpotifyApiReplyBytes = 1 << 20;
inline constexpr size_t kSpotifyErrorBodyBytes = 4096;
inline constexpr std::chrono::seconds kSpotifyApiTimeout{10};

struct MusicRequest {
  std::string method = "GET";
  std::string url;
  // "Bearer " + this, when set.
  std::string bearer;
  // A form-encoded body, sent when `form` is set; a bodiless PUT or POST
  // goes with an empty body.
  bool form = false;
  std::string body;
  std::chrono::milliseconds timeout = kSpotifyApiTimeout;
  int64_t limit = kSpotifyApiReplyBytes;
  // Ends the exchange early once requested.
  std::stop_token stop;
};

struct MusicReply {
  int status = 0;
  std::string body;
};

// Sends one request. A reply of status 400 or more is an error (kHttp with
// the status) whose text carries the status and the start of the body;
// no answer is kIo or kTimedOut.
Result<MusicReply> SendMusicRequest(const MusicRequest& request);

}  // namespace morvi
