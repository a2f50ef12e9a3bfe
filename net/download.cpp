/*
 * Streams HTTP replies into files and checks pinned ones by size and SHA-256 before reporting
 * success. Both download paths feed a FileSink: OnHead judges the reply and opens the file if
 * needed, OnData gathers pieces into blocks, and Finish writes the remainder, which has to happen
 * before CheckPinned compares size and digest. Download writes straight to the destination, while
 * DownloadBackendFileVerified fills a temporary file and renames it once it has passed.
 * FileSha256Hex and VerifyFileDigest do the same checks on a file already on disk by reading it.
 */
#include "net/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/file_util.h"
#include "app/core/paths.h"
#include "app/core/text_util.h"
#include "backend/request_target.h"
#include "backend/transport.h"
#include "net/bounded_read.h"
#include "net/written_file.h"

namespace morvi::game {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kCopyBuffer = 65536;
constexpr int64_t kErrorBodyLimit = 65536;
constexpr auto kReportEvery = std::chrono::milliseconds(150);
constexpr auto kConnectTimeout = std::chrono::seconds(30);
// Small enough that each block is hashed while it is still in the CPU's
// cache; a larger read only adds page-copy time.
constexpr size_t kHashBuffer = size_t{64} << 10;

double Mebibytes(int64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

// A text longer than the buffer is cut, not overrun. A format with one placeholder ignores b,
// which is why b may be left out.
std::string Format(const char* format, double a, double b = 0) {
  std::array<char, 96> buf{};
  std::snprintf(buf.data(), buf.size(), format, a, b);
  return buf.data();
}

Error SystemError(const std::string& what, int err) {
  return Error(what, Error(ErrorText(err))).WithCode(ErrorCode::kIo);
}

// Streams the final reply into the destination: the file is made only for a
// 200 answer, through one reused 64 KiB buffer. A pinned download hashes
// each block as it is written.
class FileSink : public http::BodySink {
 public:
  // `preset`, when open, is the file the body goes into; else the sink
  // makes `dest` for a 200 answer.
  FileSink(const std::string& url, const std::string& dest, bool pinned, const std::string& title,
           int64_t expected_size, int64_t max_bytes, const ProgressFunc& progress,
           UniqueFd preset = {})
      : url_(url),
        dest_(dest),
        pinned_(pinned),
        title_(title),
        expected_size_(expected_size),
        max_bytes_(max_bytes),
        progress_(progress),
        fd_(std::move(preset)) {}

  // Returns 0 for a reply that is refused, a small limit for an error reply and INT64_MAX for a
  // file, whose length OnData then polices itself. A refusal is recorded in moved_ or failure_,
  // which the callers read after the transfer.
  int64_t OnHead(const http::ReplyHead& head) override {
    status_ = head.status;
    // The comparison is on the exact text of the address. DownloadBackendFileVerified sets no
    // redirect check of its own, so this is where its sink notices that another address answered.
    if (pinned_ && head.url != url_) {
      moved_ = true;
      return 0;
    }
    if (status_ != 200) return kErrorBodyLimit;
    // A declared length over the limit is refused before the destination is created or emptied. A
    // reply without a length passes here and is held to the limit by the running count in OnData.
    const std::optional<int64_t> length = http::ContentLength(head.headers);
    if (length && max_bytes_ > 0 && *length > max_bytes_) {
      failure_ = TooLarge();
      return 0;
    }
    // A preset descriptor is used as it is. Otherwise O_TRUNC discards what the destination held,
    // which is why this waits until the status and the declared length have been accepted.
    if (!fd_.ok())
      fd_ = UniqueFd(::open(dest_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd_.ok()) {
      failure_ = Error(std::string("could not create ") + dest_ + ": " + ErrorText(errno))
                     .WithCode(ErrorCode::kIo);
      return 0;
    }
    // Serves the progress texts, not the checks. It stays 0 when neither the server nor the caller
    // gave a size, and the texts then leave the total out.
    total_ = length && *length > 0 ? *length : expected_size_;
    buffer_.reserve(kCopyBuffer);
    return INT64_MAX;
  }

  Status OnData(std::string_view piece) override {
    if (!fd_.ok() || status_ != 200) return {};  // an error reply's body: read and dropped
    // Counted on arrival, ahead of written_, which moves on when a block reaches the file. The
    // speed and idle checks read this count, so bytes waiting in the buffer are not taken for
    // silence.
    received_ += static_cast<int64_t>(piece.size());
    // With 100 bytes expected and pieces of 60 and 50, the second brings the count to 110 and is
    // refused whole, before any of it enters the buffer.
    if (expected_size_ > 0 && received_ > expected_size_) {
      // A file longer than promised can only fail its check: stop it here
      // rather than let the server fill the disk.
      failure_ = Error("download check failed: the server sent more than the expected " +
                       std::to_string(expected_size_) + " bytes");
      return std::unexpected(*failure_);
    }
    if (max_bytes_ > 0 && received_ > max_bytes_) {
      failure_ = TooLarge();
      return std::unexpected(*failure_);
    }
    // A piece may straddle blocks: with 60000 bytes buffered, a piece of 10000 gives 5536 to fill
    // the block, which is flushed, and the other 4464 start the next one.
    while (!piece.empty()) {
      size_t n = std::min(piece.size(), kCopyBuffer - buffer_.size());
      buffer_.append(piece.data(), n);
      piece.remove_prefix(n);
      if (buffer_.size() == kCopyBuffer) {
        if (auto st = Flush(); !st) return st;
      }
    }
    return {};
  }

  // Writes what the buffer still holds.
  Status Flush() {
    if (buffer_.empty()) return {};
    // Hashing here, on the same buffer that is written next, saves reading the file back. If the
    // write then fails, the download ends with an error and the digest is not used.
    if (pinned_) hash_.Update(buffer_);
    if (auto st = WriteAll(fd_.get(), buffer_); !st) {
      failure_ = Error("could not write " + dest_, st.error()).WithCode(ErrorCode::kIo);
      return std::unexpected(*failure_);
    }
    written_ += static_cast<int64_t>(buffer_.size());
    buffer_.clear();
    auto now = Clock::now();
    // The first block is reported at once, later ones when more than 150 ms have passed since the
    // last report. The last block may therefore go unreported; Download sends a summary at the
    // end.
    if (!reported_ || now - last_report_ > kReportEvery) {
      FormatDownloadProgress(progress_, title_, written_, total_);
      reported_ = true;
      last_report_ = now;
    }
    return {};
  }

  // Writes the rest and flushes the file to stable storage with `to_disk`.
  // The file stays open for Take or Close.
  Status Finish(bool to_disk) {
    // The buffer has to be emptied first, since fsync covers only bytes already handed to the
    // kernel.
    if (auto st = Flush(); !st) return st;
    if (to_disk && ::fsync(fd_.get()) != 0) {
      // Kept aside because closing the descriptor may overwrite errno.
      int err = errno;
      fd_.Reset();
      return std::unexpected(SystemError("could not flush " + dest_ + " to disk", err));
    }
    return {};
  }
  Status Close() {
    // Release gives up the number before close runs, so the destructor cannot close it a second
    // time, when it may already belong to another file. Unlike the destructor, this reports a
    // failed close.
    if (::close(fd_.Release()) != 0)
      return std::unexpected(SystemError("could not close " + dest_, errno));
    return {};
  }
  // The finished file's descriptor, the size of the file it is open on
  // (-1 when unknown) and the digest of the bytes written.
  UniqueFd Take() { return std::move(fd_); }
  // Asks the file system instead of trusting written_, so the check concerns the file itself. It
  // needs the descriptor still open, and thus has to come before Take or Close.
  int64_t FileSize() const {
    struct stat st {};
    return ::fstat(fd_.get(), &st) == 0 ? st.st_size : -1;
  }
  // Covers flushed blocks only, so Finish has to come first. An empty text is taken by CheckPinned
  // as a failure to hash.
  std::string Digest() { return hash_.FinishHex(); }

  Error TooLarge() const {
    return Error("download refused: the file is larger than " + std::to_string(max_bytes_) +
                 " bytes");
  }

  int status() const { return status_; }
  int64_t received() const { return received_; }
  bool moved() const { return moved_; }
  // Turns false once Take or Close has given the descriptor away, which is how Download knows
  // whether there is still something to close.
  bool has_file() const { return fd_.ok() && status_ == 200; }
  const std::optional<Error>& failure() const { return failure_; }
  int64_t written() const { return written_; }
  int64_t total() const { return total_; }

 private:
  // The address, destination, title and progress function are held by reference, so the caller's
  // objects have to outlive the sink.
  const std::string& url_;
  const std::string& dest_;
  bool pinned_;
  const std::string& title_;
  int64_t expected_size_;
  int64_t max_bytes_;
  const ProgressFunc& progress_;
  UniqueFd fd_;
  int status_ = 0;
  bool moved_ = false;
  Sha256Stream hash_;
  std::optional<Error> failure_;
  std::string buffer_;
  int64_t written_ = 0;
  int64_t received_ = 0;
  int64_t total_ = 0;
  bool reported_ = false;
  Clock::time_point last_report_;
};

// "host:port" of an address (the scheme's port when none is given), lower
// case. An address that does not parse gives a text no parsed one can.
std::string HostAndPort(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "\n" + url;
  // Copies the part out and frees curl's own string; a part that cannot be had comes back empty.
  auto part = [&](CURLUPart which, unsigned flags) {
    char* s = nullptr;
    std::string out;
    if (curl_url_get(u.get(), which, &s, flags) == CURLUE_OK && s) out = s;
    curl_free(s);
    return out;
  };
  std::string host = part(CURLUPART_HOST, 0);
  // Filling in the scheme's port makes equal origins compare equal: HOST under https with no port
  // and host with port 443 both give host:443.
  std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (host.empty() || port.empty()) return "\n" + url;  // unlike any parsed address
  return AsciiLower(host) + ":" + port;
}

// What a pinned file must be, checked before its bytes are looked at.
Status CheckPromise(int64_t expected_size, std::string_view want) {
  // Only the length of the digest is checked here. Sixty-four characters that are not hexadecimal
  // pass, and then fail as a mismatch in CheckDigest.
  if (expected_size <= 0) return Fail("download check failed: no expected size was given");
  if (want.size() != 64)
    return Fail("download check failed: the expected SHA-256 is not 64 characters long");
  return {};
}

Status CheckSize(int64_t size, int64_t expected_size) {
  if (size != expected_size)
    return Fail("download check failed: the file has " + std::to_string(size) +
                " bytes, expected " + std::to_string(expected_size));
  return {};
}

Status CheckDigest(const std::string& digest, std::string_view want) {
  // Lowering the expected text lets a digest given in capitals match; the computed one is compared
  // as it stands.
  if (digest != AsciiLower(want)) return Fail(kDigestMismatchText);
  return {};
}

// The digest of a finished pinned file whose bytes are what was promised.
Result<std::string> CheckPinned(FileSink& sink, int64_t expected_size, std::string_view want) {
  // The size goes first, so a truncated file is reported with its two sizes and not as a digest
  // mismatch.
  if (auto st = CheckSize(sink.FileSize(), expected_size); !st) return std::unexpected(st.error());
  std::string digest = sink.Digest();
  if (digest.empty()) return Fail("download check failed: could not hash the file");
  if (auto st = CheckDigest(digest, want); !st) return std::unexpected(st.error());
  return digest;
}

// The download itself; a pinned file is checked against the digest of the
// bytes as they were written, and handed to `held` when it is given.
Status Download(const std::string& url, const std::string& dest, const std::string& title,
                int64_t expected_size, const std::string& expected_sha256,
                const ProgressFunc& progress, const DownloadOptions& options,
                std::optional<WrittenFile>* held) {
  const bool https_only = options.https_only;
  if (https_only && !url.starts_with("https://"))
    return Fail("download refused: the address is not https");
  // Either value alone makes the download pinned, and CheckPromise then demands both. A digest of
  // nothing but spaces counts as none.
  const bool pinned = expected_size > 0 || !TrimSpace(expected_sha256).empty();
  http::Request request;
  request.url = url;
  request.headers.push_back({std::string(http::kClientIdHeader), http::ClientIdentification()});
  request.connect_timeout = kConnectTimeout;
  request.idle_timeout = options.idle_timeout;
  if (pinned) {
    // The file must come from exactly the address that was promised.
    request.check_redirect = [](const std::string&, int) -> Status {
      return Fail("download refused: the server redirected a pinned download");
    };
  } else if (https_only || options.same_host) {
    // Left empty unless same_host is set, which turns the host comparison off. The callback holds
    // its own copy, so it does not depend on this variable.
    std::optional<std::string> origin;
    if (options.same_host) origin = HostAndPort(url);
    request.check_redirect = [https_only, origin](const std::string& next, int) -> Status {
      if (https_only && !next.starts_with("https://"))
        return Fail("download refused: the server redirected away from https");
      if (origin && HostAndPort(next) != origin)
        return Fail("download refused: the server redirected to another host");
      return {};
    };
  }

  FileSink sink(url, dest, pinned, title, expected_size, options.max_bytes, progress);
  const auto started = Clock::now();
  bool too_slow = false;
  // Polled while the transfer runs. too_slow stays true once set, so the reason for the cancel is
  // still known afterwards, and a requested stop returns before the speed is measured and is not
  // reported as slowness.
  request.cancelled = [&] {
    if (options.stop.stop_requested()) return true;  // the call's window closed
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    too_slow = too_slow || DownloadBelowFloor(sink.received(), elapsed, options);
    return too_slow;
  };
  auto response = http::Stream(request, sink);
  // Asked before the response is looked at, so that a cancel for slowness gives kTimedOut and not
  // the general download error.
  if (too_slow)
    return Fail(ErrorCode::kTimedOut, "download failed: the server sent less than " +
                                          std::to_string(options.floor_bytes_per_second / 1024) +
                                          " KiB/s");
  if (!response) return Fail("download failed", response.error());
  // Has to precede the status check: a reply from another address may well be a 200, yet the sink
  // opened no file for it.
  if (sink.moved())
    return Fail("download refused: a pinned download was answered from another address");
  if (sink.status() != 200) {
    std::string text = "download failed: the server answered " + std::to_string(sink.status());
    Error e = response->read_failure
                  ? Error(text + " and its reply could not be read", *response->read_failure)
                  : Error(text);
    return Fail(std::move(e).WithCode(ErrorCode::kHttp).WithHttpStatus(sink.status()));
  }
  // The sink's own reason, such as a file over the limit or a failed write, is more exact than a
  // read failure and goes first.
  if (sink.failure()) return Fail(*sink.failure());
  if (response->read_failure) return Fail(*response->read_failure);
  if (!sink.has_file()) return Fail(ErrorCode::kIo, "download failed: no file was written");
  // Up to 65535 bytes may still sit in the buffer, neither hashed nor written, so the size and
  // digest checks have to wait for this.
  if (auto st = sink.Finish(options.flush); !st) return st;
  if (pinned) {
    std::string_view want = TrimSpace(expected_sha256);
    if (auto st = CheckPromise(expected_size, want); !st) return st;
    auto digest = CheckPinned(sink, expected_size, want);
    if (!digest) return std::unexpected(digest.error());
    // The descriptor is handed over only after the checks have passed. Take leaves the sink
    // without a file, so the close below is skipped and the holder keeps it open.
    if (held) {
      auto file = WrittenFile::Hold(sink.Take(), std::move(*digest));
      if (!file) return Fail("download failed", file.error());
      held->emplace(std::move(*file));
    }
  }
  if (sink.has_file()) {
    if (auto st = sink.Close(); !st) return st;
  }
  FormatDownloadSummary(progress, title, sink.written(), sink.total());
  return {};
}

}  // namespace

// Takes digits in either case but no surrounding spaces, which makes it stricter than
// CheckPromise, whose callers trim first and which looks at the length alone.
bool IsHexDigest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

Status DownloadBackendFileVerified(const std::string& token, const api::Endpoint& endpoint,
                                   const api::PathArgs& args, const std::string& dest,
                                   int64_t expected_size, const std::string& expected_sha256,
                                   const DownloadOptions& options) {
  // Both promises are checked before a request is made or a file created, so a bad argument leaves
  // nothing behind.
  if (expected_size <= 0) return Fail("download check failed: no expected size was given");
  if (!IsHexDigest(expected_sha256))
    return Fail("download check failed: the expected SHA-256 is not 64 hexadecimal digits");
  auto target = api::RequestTarget(endpoint, args, {});
  if (!target) return Fail(std::move(target.error()));
  const std::string url = api::BackendUrl(*target);

  // The new file sits beside the destination, so that the rename is one
  // step on one file system; it is made fresh (never an existing name or a
  // link) and readable as a file the user saved.
  std::string temp = dest + ".XXXXXX.part";
  // The 5 is the length of ".part", the ending kept after the six replaced characters. The call
  // writes the real name into temp, which the sink, the cleanup and the rename then use.
  UniqueFd fd(::mkostemps(temp.data(), 5, O_CLOEXEC));
  if (!fd.ok())
    return std::unexpected(SystemError("could not create a file beside " + dest, errno));
  ::fchmod(fd.get(), 0644);
  // Deletes the temporary file on each return from here on until keep is set, so a failed download
  // leaves the old destination as it was. It refers to temp, which is declared earlier and so
  // outlives it.
  struct Remove {
    const std::string& path;
    bool keep = false;
    ~Remove() {
      if (!keep) ::unlink(path.c_str());
    }
  } remove{temp};

  const ProgressFunc no_progress;
  const std::string title;
  // The expected size also serves as the upper limit, so a larger declared length is refused in
  // OnHead. The descriptor moves into the sink, which from here on owns it.
  FileSink sink(url, temp, true, title, expected_size, expected_size, no_progress, std::move(fd));
  const auto started = Clock::now();
  // Starting at the beginning of the call means that the wait for the first byte counts as idle
  // time too.
  auto last_byte = started;
  int64_t last_received = 0;
  bool too_slow = false;
  bool stalled = false;
  auto cancelled = [&] {
    if (options.stop.stop_requested()) return true;
    auto now = Clock::now();
    // Silence is measured between polls: a changed count restarts the idle clock at the time of
    // this poll, not at the moment the bytes came in.
    if (sink.received() != last_received) {
      last_received = sink.received();
      last_byte = now;
    }
    // Stays true once set, like too_slow, so that the cause can be told after the transfer
    // returns. An idle timeout of zero or less turns this check off.
    stalled =
        stalled || (options.idle_timeout.count() > 0 && now - last_byte > options.idle_timeout);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - started);
    too_slow = too_slow || DownloadBelowFloor(sink.received(), elapsed, options);
    return stalled || too_slow;
  };
  auto head = api::DownloadWithToken(token, endpoint, args, {}, sink, cancelled);
  // The two reasons for cancelling are asked first, then the sink's own failure, and only then the
  // transfer's error, so the caller gets the most exact cause.
  if (stalled)
    return Fail(ErrorCode::kTimedOut, "download failed: the server sent nothing for " +
                                          std::to_string(options.idle_timeout.count() / 1000) +
                                          " s");
  if (too_slow)
    return Fail(ErrorCode::kTimedOut, "download failed: the server sent less than " +
                                          std::to_string(options.floor_bytes_per_second / 1024) +
                                          " KiB/s");
  if (sink.failure()) return Fail(*sink.failure());
  if (!head) return Fail(std::move(head.error()));
  if (sink.moved())
    return Fail("download refused: a pinned download was answered from another address");
  if (sink.status() != 200)
    return Fail(Error("download failed: the server answered " + std::to_string(sink.status()))
                    .WithCode(ErrorCode::kHttp)
                    .WithHttpStatus(sink.status()));
  // The content has to be on stable storage before the rename, or a crash could leave the
  // destination naming a file whose bytes were lost.
  if (auto st = sink.Finish(true); !st) return st;
  if (auto digest = CheckPinned(sink, expected_size, expected_sha256); !digest)
    return std::unexpected(digest.error());
  // Closed before the rename, so an error that shows up only at close still leaves the destination
  // untouched.
  if (auto st = sink.Close(); !st) return st;
  if (::rename(temp.c_str(), dest.c_str()) != 0)
    return std::unexpected(SystemError("could not move the download to " + dest, errno));
  // The temporary name is gone after the rename, so the cleanup has nothing left to delete.
  remove.keep = true;
  // The rename itself reaches the disk with the folder.
  if (UniqueFd dir(::open(ParentPath(dest).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.ok())
    ::fsync(dir.get());
  // Opening and syncing the folder are best effort: the checked file is already in place, so a
  // failure there does not turn the result into an error.
  return {};
}

Status DownloadToFile(const std::string& url, const std::string& dest, const std::string& title,
                      int64_t expected_size, const std::string& expected_sha256,
                      const ProgressFunc& progress, const DownloadOptions& options) {
  // With no holder given, the file is closed before the call returns.
  return Download(url, dest, title, expected_size, expected_sha256, progress, options, nullptr);
}

Result<WrittenFile> DownloadToHeldFile(const std::string& url, const std::string& dest,
                                       const std::string& title, int64_t expected_size,
                                       const std::string& expected_sha256,
                                       const ProgressFunc& progress,
                                       const DownloadOptions& options) {
  // Refuses an incomplete promise before any request. It also guarantees that the download is
  // pinned, which is the case in which Download fills held on success, so the dereference at the
  // end has a value.
  if (auto st = CheckPromise(expected_size, TrimSpace(expected_sha256)); !st)
    return std::unexpected(st.error());
  std::optional<WrittenFile> held;
  if (auto st =
          Download(url, dest, title, expected_size, expected_sha256, progress, options, &held);
      !st)
    return std::unexpected(st.error());
  return std::move(*held);
}

bool DownloadBelowFloor(int64_t received, std::chrono::milliseconds elapsed,
                        const DownloadOptions& options) {
  // A floor of zero or less switches the check off, and nothing is judged during the grace period.
  if (options.floor_bytes_per_second <= 0 || elapsed <= options.slow_grace) return false;
  // The floor applies to the time after the grace, but bytes received during it count too. At 1024
  // bytes per second and 2000 ms over, the bound is 2,048,000: 2047 bytes fall below it, 2048 do
  // not.
  const int64_t over_ms = (elapsed - options.slow_grace).count();
  // received < rate * over_ms / 1000, without overflow for any real figure.
  return received * 1000 < options.floor_bytes_per_second * over_ms;
}

void FormatDownloadProgress(const ProgressFunc& progress, const std::string& title, int64_t written,
                            int64_t total) {
  if (!progress) return;
  if (total > 0) {
    // Capped because the total may be a declared or expected size that the written bytes pass. For
    // 1572864 of 3145728 bytes the text is "1.5 of 3.0 MiB" and the percentage 50.
    int64_t percent = std::min<int64_t>(100, written * 100 / total);
    progress(title, Format("%.1f of %.1f MiB", Mebibytes(written), Mebibytes(total)),
             static_cast<int>(percent));
  } else {
    // Without a total there is no share to compute, so the percentage stays 0 while the amount
    // grows.
    progress(title, Format("%.1f MiB", Mebibytes(written)), 0);
  }
}

void FormatDownloadSummary(const ProgressFunc& progress, const std::string& title, int64_t written,
                           int64_t total) {
  // An empty progress function is allowed and means silence. The summary reports 100 percent even
  // when the total was unknown.
  if (!progress) return;
  if (total > 0) {
    progress(title, Format("Downloaded %.1f of %.1f MiB", Mebibytes(written), Mebibytes(total)),
             100);
  } else {
    progress(title, Format("Downloaded %.1f MiB", Mebibytes(written)), 100);
  }
}

Result<std::string> FileSha256Hex(const std::string& path) {
  // Non-blocking, so that a FIFO under the name cannot hold the call.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return std::unexpected(SystemError("could not open " + path, errno));
  // Taken from the open descriptor, so the type check concerns the very file that is read below,
  // even if the name is given to another one meanwhile.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(SystemError("could not examine " + path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(ErrorCode::kIo, path + " is not a regular file");
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  Sha256Stream hash;
  if (!hash.ok()) return Fail("could not start SHA-256");
  std::vector<char> buf(kHashBuffer);
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    // A read interrupted by a signal before any data came is simply repeated; nothing has been
    // added to the hash.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(SystemError("could not read " + path, errno));
    if (n == 0) break;
    hash.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  std::string hex = hash.FinishHex();
  if (hex.empty()) return Fail("SHA-256 failed");
  return hex;
}

Status VerifyFileDigest(const std::string& path, int64_t expected_size,
                        const std::string& expected_sha256) {
  // A view into the caller's string, without the spaces or line end a digest may carry when it
  // comes from a text.
  std::string_view want = TrimSpace(expected_sha256);
  if (auto st = CheckPromise(expected_size, want); !st) return st;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return Fail("download check failed: could not examine the file",
                SystemError("could not examine " + path, errno));
  // Comparing the size first spares reading and hashing a file that cannot match.
  if (auto checked = CheckSize(st.st_size, expected_size); !checked) return checked;
  auto digest = FileSha256Hex(path);
  if (!digest) return Fail("download check failed: could not hash the file", digest.error());
  return CheckDigest(*digest, want);
}

}  // namespace morvi::game
