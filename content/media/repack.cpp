#include "content/media/repack.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <regex>
#include <utility>
#include <vector>

#include "app/core/bound.h"
#include "app/core/call_context.h"
#include "app/core/events.h"
#include "app/core/instance.h"
#include "app/core/shell_context.h"
#include "app/core/text_util.h"
#include "content/media/editor_action.h"
#include "content/media/repack_endpoints.h"
#include "net/bounded_read.h"
#include "net/download.h"

namespace morvi {
namespace media {
namespace {

using nlohmann::json;
namespace ep = endpoints;
using game::UniqueFd;

constexpr const char* kUnknownActionText = "Unknown cache repack action.";
constexpr const char* kBadIdText = "That is not a cache repack job id.";
constexpr const char* kNotReadyText =
    "The build is not complete and verified yet. Save it once its status is complete.";
constexpr const char* kBadDigestText = "The server did not give a valid SHA-256 for this build.";
constexpr const char* kBadSizeText = "The server did not give the size of this build.";
constexpr const char* kMismatchText =
    "The downloaded build did not match its SHA-256, so it was not saved. The verified build is "
    "still available; save it again.";
constexpr const char* kFolderDialogTitle = "Choose a raw sprite folder";
constexpr const char* kSaveDialogTitle = "Save the full cache build";
// Deeper than any raw sprite path: a walk this deep is refused.
constexpr int kMaxWalkDepth = 64;
// Read and encoded a piece at a time: a multiple of 3, so that only the last
// piece of a file can carry padding.
constexpr size_t kReadPiece = size_t{3} << 16;

Error SystemError(const std::string& what, int err) {
  return Error(what + ": " + ErrorText(err)).WithCode(ErrorCode::kIo);
}

struct RawFile {
  std::string relative;
};

struct Walked {
  std::vector<RawFile> files;
  int64_t ignored = 0;
  int64_t bytes = 0;
};

// The names in the folder `fd`, sorted byte by byte.
Result<std::vector<std::string>> SortedNames(int fd, const std::string& shown) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(SystemError("could not read " + shown, errno));
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    int err = errno;
    ::close(copy);
    return std::unexpected(SystemError("could not read " + shown, err));
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(SystemError("could not read " + shown, err));
  std::sort(names.begin(), names.end());
  return names;
}

// Walks the folder `fd` (at `prefix` inside the chosen one) in sorted
// order. Links are never followed: a link is counted as ignored, and so is
// everything that is neither a folder nor a regular file.
Status Walk(int fd, const std::string& prefix, int depth, Walked& out) {
  if (depth > kMaxWalkDepth) return Fail("The raw sprite folder is nested too deeply.");
  auto names = SortedNames(fd, prefix.empty() ? "the raw sprite folder" : prefix);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    std::string relative = prefix + name;
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(SystemError("could not examine " + relative, errno));
    if (S_ISDIR(st.st_mode)) {
      UniqueFd sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.ok()) return std::unexpected(SystemError("could not open " + relative, errno));
      if (auto st2 = Walk(sub.get(), relative + "/", depth + 1, out); !st2) return st2;
      continue;
    }
    if (!S_ISREG(st.st_mode) || !IsRawSpritePath(relative)) {
      ++out.ignored;
      continue;
    }
    if (st.st_size > kRawFileLimit)
      return Fail(relative + " is larger than 18 MiB; raw sprites are at most 18 MiB each.");
    out.bytes += st.st_size;
    if (out.bytes > kRawTotalLimit)
      return Fail("The raw sprites of this folder are larger than 512 MiB together.");
    out.files.push_back({std::move(relative)});
  }
  return {};
}

// Opens the regular file at `relative` below the folder `root` without
// following a link on the way or at the end, and without waiting on a FIFO.
Result<UniqueFd> OpenBelow(int root, const std::string& relative) {
  UniqueFd dir;
  int at = root;
  size_t start = 0;
  for (size_t slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
    std::string part = relative.substr(start, slash - start);
    UniqueFd next(::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok()) return std::unexpected(SystemError("could not open " + relative, errno));
    dir = std::move(next);
    at = dir.get();
  }
  UniqueFd fd(
      ::openat(at, relative.c_str() + start, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) return std::unexpected(SystemError("could not open " + relative, errno));
  return fd;
}

size_t Base64Length(int64_t bytes) { return static_cast<size_t>((bytes + 2) / 3) * 4; }

// Appends the standard base64 of the rest of `fd` (at most `limit` bytes)
// to `out`.
Status AppendBase64(int fd, int64_t limit, const std::string& relative, std::string& out,
                    std::string& piece) {
  piece.resize(kReadPiece);
  int64_t total = 0;
  for (;;) {
    size_t filled = 0;
    while (filled < piece.size()) {
      ssize_t n = ::read(fd, piece.data() + filled, piece.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(SystemError("could not read " + relative, errno));
      if (n == 0) break;
      filled += static_cast<size_t>(n);
    }
    total += static_cast<int64_t>(filled);
    if (total > limit)
      return Fail(relative + " is larger than 18 MiB; raw sprites are at most 18 MiB each.");
    if (filled == 0) return {};
    size_t at = out.size();
    out.resize(at + Base64Length(static_cast<int64_t>(filled)) + 1);
    int written = ::EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                    reinterpret_cast<const unsigned char*>(piece.data()),
                                    static_cast<int>(filled));
    out.resize(at + static_cast<size_t>(written));
    if (filled < piece.size()) return {};
  }
}

// One batch of file entries, written as the JSON text it is sent as.
class Batch {
 public:
  explicit Batch(const std::string& session)
      : head_(R"({"id":)" + json(session).dump() + R"(,"files":[)") {}

  bool empty() const { return files_ == 0; }
  // Whether a file of `encoded` base64 characters must go in the next batch.
  bool Full(size_t encoded) const {
    return files_ > 0 && (files_ >= kRawBatchFiles || text_ + encoded > kRawBatchTextLimit);
  }
  size_t files() const { return files_; }

  Status Add(int fd, const std::string& relative, std::string& piece) {
    if (files_ == 0) body_ = head_;
    if (files_ > 0) body_ += ',';
    body_ += R"({"path":)" + json(relative).dump() + R"(,"data":")";
    size_t before = body_.size();
    if (auto st = AppendBase64(fd, kRawFileLimit, relative, body_, piece); !st) return st;
    text_ += body_.size() - before;
    body_ += "\"}";
    ++files_;
    return {};
  }
  // The batch's text; the batch is empty afterwards.
  std::string Take() {
    body_ += "]}";
    files_ = 0;
    text_ = 0;
    return std::exchange(body_, {});
  }

 private:
  std::string head_;
  std::string body_;
  size_t files_ = 0;
  size_t text_ = 0;
};

Result<json> Send(const std::string& token, const api::Endpoint& endpoint, std::string body) {
  return CacheEditorActionRequest(token, endpoint, {}, std::move(body));
}

}  // namespace

bool IsRepackId(std::string_view id) {
  return id.size() >= 8 && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

bool IsRawSpritePath(std::string_view relative) {
  static const std::regex kPattern(
      R"(^([A-Za-z0-9_-][A-Za-z0-9_.-]{0,63}/){0,3}[A-Za-z0-9_-][A-Za-z0-9_.-]{0,59}\.png$)");
  return std::regex_match(relative.begin(), relative.end(), kPattern);
}

Result<RepackRoute> RepackApiRequest(const std::string& action, const std::string& id) {
  // The actions without an id, then those of one job or raw entry.
  static const std::map<std::string, const api::Endpoint*, std::less<>> kPlain = {
      {"list", &ep::kRepackList},
      {"start", &ep::kRepackStart},
      {"clear-import", &ep::kRepackClearImport},
      {"raw-begin", &ep::kRepackRawBegin},
      {"raw-batch", &ep::kRepackRawBatch},
      {"raw-finish", &ep::kRepackRawFinish},
  };
  static const std::map<std::string, const api::Endpoint*, std::less<>> kOfId = {
      {"status", &ep::kRepackJob},
      {"job", &ep::kRepackJob},
      {"delete", &ep::kRepackJobDelete},
      {"remove-raw", &ep::kRepackRawEntryDelete},
  };
  if (auto it = kPlain.find(action); it != kPlain.end()) return RepackRoute{it->second, {}};
  auto it = kOfId.find(action);
  if (it == kOfId.end()) return Fail(kUnknownActionText);
  if (!IsRepackId(id)) return Fail(kBadIdText);
  return RepackRoute{it->second, {{"id", id}}};
}

// The import of one chosen folder:
// 1. the folder itself must be a folder (not a link to one);
// 2. it is walked in sorted order, links never followed; each regular file
//    whose path is a raw sprite's is collected, everything else counted as
//    ignored; a file above 18 MiB or more than 512 MiB in all fails before
//    anything is sent;
// 3. a session is opened and must answer an id of the right form;
// 4. the files are read in walk order, each as base64, into batches of at
//    most 500 files and 24 MiB of base64 text, each sent once it is full
//    (only one batch is ever held), each followed by the progress event;
// 5. the session's finish names it.
Result<json> ImportRawSpriteFolder(const std::string& token, ShellContext& shell,
                                   const std::string& folder) {
  UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.ok()) {
    if (errno == ENOTDIR || errno == ELOOP) return Fail("The chosen path is not a folder.");
    return std::unexpected(SystemError("could not open the raw sprite folder", errno));
  }
  Walked walked;
  if (auto st = Walk(root.get(), "", 0, walked); !st) return std::unexpected(st.error());

  auto opened = Send(token, ep::kRepackRawBegin, "{}");
  if (!opened) return std::unexpected(opened.error());
  auto id = opened->find("id");
  if (id == opened->end() || !id->is_string() || !IsRepackId(id->get_ref<const std::string&>()))
    return Fail("The server did not open a raw import session.");
  const std::string session = id->get<std::string>();

  const auto total = static_cast<int64_t>(walked.files.size());
  int64_t done = 0;
  Batch batch(session);
  std::string piece;
  auto flush = [&]() -> Status {
    size_t n = batch.files();
    if (auto sent = Send(token, ep::kRepackRawBatch, batch.Take()); !sent)
      return std::unexpected(sent.error());
    done += static_cast<int64_t>(n);
    shell.Emit(events::kRepackImport.name, {{"done", done}, {"total", total}});
    return {};
  };
  for (const RawFile& file : walked.files) {
    auto fd = OpenBelow(root.get(), file.relative);
    if (!fd) return std::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0)
      return std::unexpected(SystemError("could not examine " + file.relative, errno));
    if (!S_ISREG(st.st_mode)) return Fail(file.relative + " is no longer a regular file.");
    if (st.st_size > kRawFileLimit)
      return Fail(file.relative + " is larger than 18 MiB; raw sprites are at most 18 MiB each.");
    if (batch.Full(Base64Length(st.st_size))) {
      if (auto sent = flush(); !sent) return std::unexpected(sent.error());
    }
    if (auto added = batch.Add(fd->get(), file.relative, piece); !added)
      return std::unexpected(added.error());
  }
  if (!batch.empty()) {
    if (auto sent = flush(); !sent) return std::unexpected(sent.error());
  }
  if (auto closed = Send(token, ep::kRepackRawFinish, json{{"id", session}}.dump()); !closed)
    return std::unexpected(closed.error());
  return json{{"files", total}, {"ignored", walked.ignored}};
}

Status DownloadVerifiedFile(CallContext& call, const std::string& id,
                            const std::string& destination, const std::string& sha256,
                            int64_t bytes) {
  auto token = call.RequireToken();
  if (!token) return std::unexpected(token.error());
  if (!IsRepackId(id)) return Fail(kBadIdText);
  if (!game::IsHexDigest(sha256)) return Fail(kBadDigestText);
  game::DownloadOptions options;
  options.idle_timeout = Current<RepackDownloadOptions>()->idle_timeout;
  options.stop = call.stop();
  auto st = game::DownloadBackendFileVerified(*token, ep::kRepackDownload, {{"id", id}},
                                              destination, bytes, AsciiLower(sha256), options);
  if (!st && st.error().message() == game::kDigestMismatchText) return Fail(kMismatchText);
  return st;
}

}  // namespace media

Result<json> MorviCacheRepackAction(CallContext& call, std::string action, std::string id,
                                    std::string payload) {
  auto route = media::RepackApiRequest(action, id);
  if (!route) return std::unexpected(route.error());
  if (auto st = media::CheckActionPayload(payload); !st) return std::unexpected(st.error());
  return media::CacheEditorActionRequest(call.token(), *route->endpoint, route->args,
                                         std::move(payload));
}

Result<json> MorviImportRawSpriteFolder(CallContext& call) {
  auto folder = call.shell().OpenDirectoryDialog(media::kFolderDialogTitle);
  if (!folder) return std::unexpected(folder.error());
  if (folder->empty()) return json(nullptr);
  return media::ImportRawSpriteFolder(call.token(), call.shell(), *folder);
}

// The build must be complete and verified, with a digest and a size, before
// the save dialog opens; then it is downloaded from the checked job id.
Result<std::string> MorviSaveCacheRepack(CallContext& call, std::string id) {
  auto state = MorviCacheRepackAction(call, "status", id, "{}");
  if (!state) return std::unexpected(state.error());
  const json& s = *state;
  if (s.value("status", json()) != "complete" || s.value("verified", json()) != true)
    return Fail(media::kNotReadyText);
  json sha = s.value("sha256", json());
  if (!sha.is_string() || !game::IsHexDigest(sha.get_ref<const std::string&>()))
    return Fail(media::kBadDigestText);
  json bytes = s.value("bytes", json());
  if (!bytes.is_number_integer() || bytes.get<int64_t>() <= 0) return Fail(media::kBadSizeText);

  SaveDialogOptions options;
  options.title = media::kSaveDialogTitle;
  options.default_filename = "morvi-cache-" + id + ".zip";
  options.filters = {{"ZIP archives", "*.zip"}};
  auto chosen = call.shell().SaveFileDialog(options);
  if (!chosen) return std::unexpected(chosen.error());
  if (chosen->empty()) return std::string();
  if (auto st = media::DownloadVerifiedFile(call, id, *chosen, sha.get<std::string>(),
                                            bytes.get<int64_t>());
      !st)
    return std::unexpected(st.error());
  return *chosen;
}

void RegisterRepackMethods(MethodRegistry& r) {
  r.Add("MorviCacheRepackAction", &MorviCacheRepackAction, {"action", "id", "payload"},
        Needs::kSession);
  r.Add("MorviImportRawSpriteFolder", &MorviImportRawSpriteFolder, {}, Needs::kSession);
  r.Add("MorviSaveCacheRepack", &MorviSaveCacheRepack, {"id"}, Needs::kSession);
}

}  // namespace morvi
