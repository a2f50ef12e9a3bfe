// The bound methods of the cache repack jobs, the raw sprite import and the
// verified build download.
//
// Every action goes to the repack service through the editor action request
// (content/media/editor_action.h). A job id or a raw entry id reaches a path
// only once it has matched kRepackIdPattern's form; the build's archive is
// asked for at the path of that checked id, never at an address a reply
// names.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/core/error.h"
#include "backend/request_target.h"

namespace morvi {

class CallContext;
class MethodRegistry;
class ShellContext;
namespace api {
struct Endpoint;
}

namespace media {

// The folder import's limits: one file, all files together, and one batch
// (its base64 text and its number of files).
inline constexpr int64_t kRawFileLimit = int64_t{18} << 20;
inline constexpr int64_t kRawTotalLimit = int64_t{512} << 20;
inline constexpr size_t kRawBatchTextLimit = size_t{24} << 20;
inline constexpr size_t kRawBatchFiles = 500;

// Job ids, raw entry ids and import session ids: 8 to 64 letters and
// digits (so never "raw" nor anything with a separator).
bool IsRepackId(std::string_view id);
// A raw sprite's path inside the chosen folder: up to four segments of
// letters, digits, "_", "-" and "." (none starting with "."), the last one
// ending in ".png".
bool IsRawSpritePath(std::string_view relative);

// Where an action goes: its endpoint and the path's id.
struct RepackRoute {
  const api::Endpoint* endpoint = nullptr;
  api::PathArgs args;
};
// The route of `action`; an unknown action and an id of the wrong form
// fail.
Result<RepackRoute> RepackApiRequest(const std::string& action, const std::string& id);

// Imports the raw sprites of `folder` (see the .cpp); `shell` hears the
// progress events.
Result<nlohmann::json> ImportRawSpriteFolder(const std::string& token, ShellContext& shell,
                                             const std::string& folder);

// How long a silent build download may wait for its next byte (tests
// shorten it).
struct RepackDownloadOptions {
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
};

// Downloads the build of job `id` into `destination`, moved into place only
// when it has exactly `bytes` bytes of SHA-256 `sha256`.
Status DownloadVerifiedFile(CallContext& call, const std::string& id,
                            const std::string& destination, const std::string& sha256,
                            int64_t bytes);

}  // namespace media

Result<nlohmann::json> MorviCacheRepackAction(CallContext& call, std::string action, std::string id,
                                              std::string payload);
Result<nlohmann::json> MorviImportRawSpriteFolder(CallContext& call);
Result<std::string> MorviSaveCacheRepack(CallContext& call, std::string id);

void RegisterRepackMethods(MethodRegistry& r);

}  // namespace morvi
