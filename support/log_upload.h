// The chunked upload of the newest client log to the backend: 2 MiB
// multipart chunks sent one after another, each tried up to three times
// when the failure may pass (no connection, a bad reply, 429, 5xx).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/core/error.h"

namespace morvi {

class CallContext;

inline constexpr int64_t kLogChunkBytes = 2097152;
inline constexpr int kLogChunkAttempts = 3;
inline constexpr std::chrono::milliseconds kLogChunkFirstRetryWait{250};

// Multipart field names of a chunk.
inline constexpr const char* kChunkFilePart = "chunk";
inline constexpr const char* kChunkIndexField = "chunkIndex";
inline constexpr const char* kChunkCountField = "totalChunks";
inline constexpr const char* kUploadIdField = "uploadId";
inline constexpr const char* kUploadNameField = "fileName";
inline constexpr const char* kTotalSizeField = "totalSize";

struct ChunkReply {
  bool success = false;
  bool complete = false;
  int64_t chunk_index = 0;
  std::string url;
};

struct ChunkRequest {
  int fd = -1;  // the open log file
  int64_t offset = 0;
  int64_t length = 0;
  int64_t index = 0;
  int64_t count = 0;
  std::string upload_id;
  std::string upload_name;
  int64_t total_size = 0;
  std::string token;
};

// Sends one chunk. A failure worth retrying is an error of kind kWrapped.
Result<ChunkReply> UploadLogChunk(const ChunkRequest& chunk);

// Uploads the file at `path` in chunks to the backend's log upload
// endpoint; returns the link the backend gave for it.
Result<std::string> UploadLogFileChunked(const std::string& path, const std::string& upload_name,
                                         const std::string& token);

// Bound: uploads the newest client log; returns its link.
Result<std::string> UploadClientLog(CallContext&);

}  // namespace morvi
