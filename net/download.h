// Verified downloads: one HTTP GET streamed into a file with throttled
// progress, flushed to stable storage and checked against the size and
// SHA-256 the caller was promised. Nothing here deletes what it wrote; a
// caller that gets an error decides what to remove.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/core/error.h"
#include "backend/api_client.h"
#include "net/written_file.h"

namespace morvi::game {

// Progress of a long step: a title, a detail line and a whole percentage
// (0 to 100). May be empty, and then nothing is reported.
using ProgressFunc =
    std::function<void(const std::string& title, const std::string& detail, int percent)>;

// The slowest a download may be on average, counted from its start once the
// grace time is over: a server that trickles bytes cannot hold an install
// (and the install lock) for ever.
inline constexpr int64_t kDownloadFloorBytesPerSecond = 32 * 1024;
inline constexpr std::chrono::milliseconds kDownloadSlowGrace = std::chrono::seconds(60);

struct DownloadOptions {
  // An address or a redirect that is not https is refused.
  bool https_only = false;
  // Flush the file to stable storage before it is checked. Only a scratch
  // file that the caller reads at once and then deletes (an archive to
  // unpack, whose own tree is synced) goes without.
  bool flush = true;
  // When above 0: a reply that declares more bytes than this is refused
  // before its file is made, and one that sends more is cut off there.
  int64_t max_bytes = 0;
  // Every redirect must stay on the address's host and port.
  bool same_host = false;
  // A silence this long ends the download.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
  // The floor rate and its grace time (see above).
  int64_t floor_bytes_per_second = kDownloadFloorBytesPerSecond;
  std::chrono::milliseconds slow_grace = kDownloadSlowGrace;
  // A stop request (the call's, when its window closes) ends the download
  // with kCancelled.
  std::stop_token stop;
};

// Whether a download that has received `received` bytes in `elapsed` is
// below the floor of `options`: after the grace time, it must have had the
// floor rate over the time since the grace ended.
bool DownloadBelowFloor(int64_t received, std::chrono::milliseconds elapsed,
                        const DownloadOptions& options);

// Downloads `url` into `dest` (created or truncated, 0666 before the umask).
// The download is pinned when `expected_size` > 0 or `expected_sha256` is
// not blank: a pinned download refuses every redirect, is hashed as it is
// written and is checked as VerifyFileDigest would, once it is flushed. Only
// status 200 is accepted; an error reply's body is read (at most 64 KiB) and
// kept out of the error. Progress goes to `progress` at most every 150 ms,
// and the final 100 % summary only after a successful verification.
// Connecting is bounded, so is a silence (`idle_timeout`), and the whole
// download by the floor rate (an error of kind kTimedOut).
Status DownloadToFile(const std::string& url, const std::string& dest, const std::string& title,
                      int64_t expected_size, const std::string& expected_sha256,
                      const ProgressFunc& progress, const DownloadOptions& options = {});

// Reports `written` of `total` bytes (total <= 0: unknown) as mebibytes.
void FormatDownloadProgress(const ProgressFunc& progress, const std::string& title, int64_t written,
                            int64_t total);
// Reports the finished download at 100 %.
void FormatDownloadSummary(const ProgressFunc& progress, const std::string& title, int64_t written,
                           int64_t total);

// Downloads a pinned file as DownloadToFile does and keeps it open: the
// file, checked against the digest of the bytes as they were written, for
// the rest of one install (net/written_file.h). A download that is not
// pinned by both size and digest is refused before it starts.
Result<WrittenFile> DownloadToHeldFile(const std::string& url, const std::string& dest,
                                       const std::string& title, int64_t expected_size,
                                       const std::string& expected_sha256,
                                       const ProgressFunc& progress,
                                       const DownloadOptions& options = {});

// Streams a GET of the backend endpoint (with the session `token`) into a
// new file beside `dest`, hashing each block as it is written, and puts it
// at `dest` only once it is verified: exactly `expected_size` bytes (a reply
// that declares more is refused, one that sends more stops as soon as it
// passes them) whose SHA-256 is `expected_sha256` (64 hexadecimal digits,
// compared in lower case), flushed to disk before the rename. An error reply
// is mapped as the backend client maps it; a silence of
// `options.idle_timeout`, the floor rate and `options.stop` end the
// transfer. Every failure removes the new file and leaves `dest` as it was.
Status DownloadBackendFileVerified(const std::string& token, const api::Endpoint& endpoint,
                                   const api::PathArgs& args, const std::string& dest,
                                   int64_t expected_size, const std::string& expected_sha256,
                                   const DownloadOptions& options = {});

// The error text of a file whose bytes are not the ones promised.
inline constexpr const char* kDigestMismatchText =
    "download check failed: the SHA-256 of the file does not match";

// Whether `text` is a SHA-256 in hexadecimal: 64 digits of either case.
bool IsHexDigest(std::string_view text);

// The lower-case hexadecimal SHA-256 of the file's bytes, read afresh.
Result<std::string> FileSha256Hex(const std::string& path);

// Checks that `path` has exactly `expected_size` bytes and the SHA-256
// `expected_sha256` (64 hexadecimal digits, either case, white space around
// ignored). A missing size or digest is itself a failure.
Status VerifyFileDigest(const std::string& path, int64_t expected_size,
                        const std::string& expected_sha256);

}  // namespace morvi::game
