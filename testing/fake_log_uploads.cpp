/*
 * Takes log files in numbered chunks and serves each one under a link once its last chunk is in.
 * Handle checks the request by itself first, then under the lock compares it with what is stored
 * for that upload id. An upload lives in open_ while chunks arrive and moves to done_ when
 * complete. Chunks must come in order, with one exception: the newest chunk may be repeated and
 * gets its answer again.
 */
#include "testing/fake_log_uploads.h"

#include <charconv>

#include "backend/endpoints.h"
#include "support/endpoints.h"

namespace morvi::testing {
namespace {

constexpr int64_t kMaxChunk = 2097152;

Reply Refuse(int status, const std::string& why) {
  return JsonReply({{"success", false}, {"error", why}}, status);
}

// The number must fill the whole field, so "12x", " 12" and values too big for 64 bits are
// refused. A minus sign passes here and is caught by the range checks in Handle.
bool Number(const RecordedRequest& r, const char* field, int64_t* out) {
  const RecordedFormPart* p = r.Part(field);
  if (!p || p->content.empty()) return false;
  auto [end, ec] = std::from_chars(p->content.data(), p->content.data() + p->content.size(), *out);
  return ec == std::errc() && end == p->content.data() + p->content.size();
}

bool IsUploadId(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

FakeLogUploads::FakeLogUploads(std::string base,
                               std::function<bool(const RecordedRequest&)> authorized)
    : base_(std::move(base)), authorized_(std::move(authorized)) {}

std::string FakeLogUploads::LinkPath(const std::string& upload_id) { return "/logs/" + upload_id; }

Reply FakeLogUploads::Handle(const RecordedRequest& r) {
  if (!authorized_(r)) return JsonReply({{"error", "unauthorized"}}, 401);
  const RecordedFormPart* chunk = r.Part("chunk");
  const RecordedFormPart* id = r.Part("uploadId");
  const RecordedFormPart* name = r.Part("fileName");
  int64_t index = 0, count = 0, size = 0;
  if (!chunk || !id || !name || !Number(r, "chunkIndex", &index) ||
      !Number(r, "totalChunks", &count) || !Number(r, "totalSize", &size))
    return Refuse(400, "missing upload fields");
  if (!IsUploadId(id->content)) return Refuse(400, "invalid upload id");
  // The count must be the size divided by the chunk limit, rounded up: 5000000 bytes make 3
  // chunks, and exactly 4194304 make 2.
  if (count < 1 || size < 1 || count != (size + kMaxChunk - 1) / kMaxChunk)
    return Refuse(400, "invalid chunk count");
  if (index < 0 || index >= count) return Refuse(400, "chunk index out of range");
  if (chunk->filename != "chunk_" + std::to_string(index)) return Refuse(400, "invalid chunk name");
  // All chunks but the last are full. For 5000000 bytes the third must hold 5000000 - 2 * 2097152
  // = 805696.
  const int64_t want = index + 1 < count ? kMaxChunk : size - (count - 1) * kMaxChunk;
  if (static_cast<int64_t>(chunk->content.size()) != want) return Refuse(400, "invalid chunk size");

  auto ack = [&](const std::string& url) {
    nlohmann::json reply = {{"success", true}, {"complete", !url.empty()}, {"chunkIndex", index}};
    if (!url.empty()) reply["url"] = url;
    return JsonReply(reply);
  };
  // The last chunk taken, sent again because its answer was lost: the same
  // answer again, nothing stored twice.
  auto repeats_last = [&](const std::string& stored) {
    // The chunk has to end exactly where the stored bytes end. That test goes first because it
    // also keeps the offset in range for compare, which throws past the end.
    return index * kMaxChunk + want == static_cast<int64_t>(stored.size()) &&
           stored.compare(static_cast<size_t>(index * kMaxChunk), static_cast<size_t>(want),
                          chunk->content) == 0;
  };

  std::lock_guard lock(mu_);
  // Finished uploads are looked up first: their open_ entry is gone, so a repeated chunk 0 would
  // otherwise start the upload anew.
  if (auto done = done_.find(id->content); done != done_.end()) {
    if (repeats_last(done->second)) return ack(base_ + LinkPath(id->content));
    return Refuse(409, "upload already complete");
  }
  auto it = open_.find(id->content);
  if (it == open_.end()) {
    if (index != 0) return Refuse(409, "unexpected chunk index");
    it = open_.emplace(id->content, Upload{name->content, count, size, 0, {}}).first;
  }
  Upload& up = it->second;
  // The first chunk fixes name, count and size; a later one that differs is refused and the upload
  // stays open as it was.
  if (count != up.count || size != up.size || name->content != up.name)
    return Refuse(400, "chunk does not match its upload");
  // This must come before the order check, which would refuse a repeat since next has already
  // moved on.
  if (index + 1 == up.next && repeats_last(up.bytes)) return ack("");
  if (index != up.next) return Refuse(409, "unexpected chunk index");
  up.bytes += chunk->content;
  ++up.next;
  if (up.next < up.count) return ack("");
  // `up` refers into open_, so its bytes are moved out before the entry is erased. A log of one
  // chunk gets here on its first request.
  done_[id->content] = std::move(up.bytes);
  open_.erase(it);
  return ack(base_ + LinkPath(id->content));
}

std::vector<FakeRoute> FakeLogUploads::Routes() {
  std::vector<FakeRoute> routes;
  routes.push_back(LauncherRoute(
      endpoints::kClientLogUpload, [this](const RecordedRequest& r) { return Handle(r); },
      FakeRoute::Body::kForm));
  routes.push_back(OpenRoute("GET", LinkPath("*"), [this](const RecordedRequest& r) {
    // An upload still in progress is not in done_, so its link gives 404 until the last chunk
    // arrives.
    auto bytes = Completed(r.path.substr(LinkPath("").size()));
    if (!bytes) return JsonReply({{"error", "not found"}}, 404);
    Reply reply;
    reply.content_type = "text/plain; charset=utf-8";
    reply.body = std::move(*bytes);
    return reply;
  }));
  return routes;
}

std::optional<std::string> FakeLogUploads::Completed(const std::string& upload_id) const {
  std::lock_guard lock(mu_);
  auto it = done_.find(upload_id);
  if (it == done_.end()) return std::nullopt;
  return it->second;
}

}  // namespace morvi::testing
