/*
 * Sends the client log to the support server in numbered chunks and returns the link the server
 * gives for it. The file is opened once and its size fixed at that moment; the chunks are then
 * read and sent strictly one after another under one upload id. Each chunk's failure is either
 * marked as retryable, and sent again after a growing wait, or ends the whole upload. The full
 * link goes to the caller, but the launcher log gets a reduced form.
 */
#include "support/log_upload.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/core/call_context.h"
#include "app/core/launcher_log.h"
#include "app/core/random_id.h"
#include "app/core/settings.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "backend/transport.h"
#include "support/endpoints.h"
#include "support/log_reader.h"

namespace morvi {
namespace {

using nlohmann::json;

// The wrapping is the signal to UploadLogFileChunked, which repeats a chunk only when its error
// has kWrapped.
std::unexpected<Error> Retryable(Error cause) {
  return std::unexpected<Error>(http::WrappedError{std::move(cause)}.AsError());
}

// The reply's fields, or false when it is not a chunk reply.
bool DecodeReply(const std::string& body, ChunkReply* out, std::string* refusal) {
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
  // takes the same exit as an array or a number.
  json j = json::parse(body, nullptr, false);
  if (!j.is_object()) return false;
  auto field = [&](const char* key, auto& value) {
    auto it = j.find(key);
    // An absent or null field keeps the default in `out`; only a present value of the wrong type
    // spoils the reply. A chunkIndex of 3.0 counts as wrong, being a floating point number.
    if (it == j.end() || it->is_null()) return true;
    using T = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<T, bool>) {
      if (!it->is_boolean()) return false;
    } else if constexpr (std::is_same_v<T, int64_t>) {
      if (!it->is_number_integer()) return false;
    } else {
      if (!it->is_string()) return false;
    }
    value = it->get<T>();
    return true;
  };
  if (!field("success", out->success) || !field("complete", out->complete) ||
      !field("chunkIndex", out->chunk_index) || !field("url", out->url))
    return false;
  for (const char* key : {"error", "message"}) {
    auto it = j.find(key);
    // The first text that is not empty wins, so "message" is used only when "error" is absent,
    // empty or not a string.
    if (refusal->empty() && it != j.end() && it->is_string()) *refusal = it->get<std::string>();
  }
  return true;
}

// The link as the launcher log may keep it: no user information, query or
// fragment (a stored log's link may carry a signature); "" when it is not a
// web address.
std::string LoggableLink(const std::string& link) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, link.c_str(), 0) != CURLUE_OK) return "";
  for (CURLUPart part :
       {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT})
    curl_url_set(u.get(), part, nullptr, 0);
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return "";
  // The text belongs to curl and must be released with curl_free, so it is copied first.
  std::string text(out);
  curl_free(out);
  return text;
}

std::string UploadName() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  // Local time to the second, such as client-log-20260102-030405.txt: 30 characters, well within
  // the buffer.
  size_t n = std::strftime(buf, sizeof buf, "client-log-%Y%m%d-%H%M%S.txt", &tm);
  return std::string(buf, n);
}

// Owns the descriptor for the rest of the scope, so each early return closes it. A copy would
// close it twice.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

Result<ChunkReply> UploadLogChunk(const ChunkRequest& c) {
  auto bytes = ReadAt(c.fd, c.offset, c.length);
  if (!bytes) return Fail("could not read the log file", bytes.error());
  // The server is told sizes taken when the file was opened, so a short read cannot be sent as
  // this chunk. The error is not wrapped, and thus not retried.
  if (static_cast<int64_t>(bytes->size()) != c.length)
    return Fail(ErrorCode::kIo, "the log file became shorter during the upload");

  const api::Endpoint& ep = endpoints::kClientLogUpload;
  http::Request req = api::EndpointRequest(ep, ep.path, c.token, false);
  req.form = {
      {kChunkFilePart, std::move(*bytes), "chunk_" + std::to_string(c.index),
       "application/octet-stream"},
      {kChunkIndexField, std::to_string(c.index)},
      {kChunkCountField, std::to_string(c.count)},
      {kUploadIdField, c.upload_id},
      {kUploadNameField, c.upload_name},
      {kTotalSizeField, std::to_string(c.total_size)},
  };

  auto reply = http::Send(req, static_cast<int64_t>(ep.limit));
  if (!reply) return Retryable(reply.error());
  const int status = reply->head.status;
  if (status >= 400) {
    const Error* read_failure = reply->read_failure ? &*reply->read_failure : nullptr;
    Error e = Error(api::ErrorFromResponse(status, reply->body, read_failure, c.token))
                  .WithHttpStatus(status);
    if (e.code() == ErrorCode::kOther) e.WithCode(ErrorCode::kHttp);
    // Too many requests or a server fault may pass, so those are retried; another status, such as
    // 404, ends the upload at once.
    if (status == 429 || status >= 500) return Retryable(std::move(e));
    return Fail(std::move(e));
  }
  // The status was good but the body did not arrive whole, so it is not decoded; the chunk is sent
  // again under the same index and upload id.
  if (reply->read_failure) return Retryable(*reply->read_failure);
  ChunkReply out;
  std::string refusal;
  if (!DecodeReply(reply->body, &out, &refusal))
    return Retryable(
        Error("the server's reply to a log chunk is not valid").WithCode(ErrorCode::kDecode));
  if (!out.success) return Fail(refusal.empty() ? "the server refused the log chunk" : refusal);
  return out;
}

Result<std::string> UploadLogFileChunked(const std::string& path, const std::string& upload_name,
                                         const std::string& token) {
  struct stat info {};
  auto fd = OpenRegularFile(path, &info);
  if (!fd) return Fail(fd.error());
  FdCloser closer{*fd};
  if (info.st_size <= 0) return Fail(ErrorCode::kIo, "The client log is empty.");
  auto upload_id = RandomHexToken(16);
  if (!upload_id) return Fail("could not make an upload id", upload_id.error());

  ChunkRequest chunk;
  chunk.fd = *fd;
  // Rounds up: a file one byte longer than two chunks gives 3, the last with a length of 1. Bytes
  // appended after the open are not sent.
  chunk.count = (info.st_size + kLogChunkBytes - 1) / kLogChunkBytes;
  chunk.upload_id = *upload_id;
  chunk.upload_name = upload_name;
  chunk.total_size = info.st_size;
  chunk.token = token;
  for (int64_t i = 0; i < chunk.count; ++i) {
    chunk.index = i;
    chunk.offset = i * kLogChunkBytes;
    chunk.length = std::min(info.st_size - chunk.offset, kLogChunkBytes);
    const std::string which =
        "chunk " + std::to_string(i + 1) + " of " + std::to_string(chunk.count);
    Result<ChunkReply> reply;
    for (int attempt = 0;; ++attempt) {
      reply = UploadLogChunk(chunk);
      if (reply) break;
      // Waits double from the first: w, 2w, 4w. The last permitted attempt returns its error
      // without another wait.
      if (!reply.error().Has(ErrorCode::kWrapped) || attempt + 1 >= kLogChunkAttempts)
        return Fail("Upload of " + which + " failed", reply.error());
      std::this_thread::sleep_for(kLogChunkFirstRetryWait * (1 << attempt));
    }
    // Tested before the acknowledged index, so a completing reply needs a link but no matching
    // chunkIndex.
    if (reply->complete) {
      if (reply->url.empty()) return Fail(ErrorCode::kDecode, "The server returned no link.");
      return reply->url;
    }
    if (reply->chunk_index != i)
      return Fail(ErrorCode::kDecode, "The server acknowledged chunk " +
                                          std::to_string(reply->chunk_index) + " for chunk " +
                                          std::to_string(i) + ".");
    if (i + 1 == chunk.count)
      return Fail(ErrorCode::kDecode, "The server did not complete the upload.");
  }
  return Fail(ErrorCode::kDecode, "The server did not complete the upload.");
}

Result<std::string> UploadClientLog(CallContext& call) {
  auto found = FindClientLogFile();
  if (!found) return Fail(ErrorCode::kIo, "No client log was found.");
  // Checked on the lookup's stat to fail early; the upload checks again on the opened file, which
  // may have changed since.
  if (found->info.st_size <= 0) return Fail(ErrorCode::kIo, "The client log is empty.");
  auto link = UploadLogFileChunked(found->path, UploadName(), call.token());
  if (!link) return link;
  AppendLauncherLog("client log uploaded: " + LoggableLink(*link));
  return link;
}

}  // namespace morvi
