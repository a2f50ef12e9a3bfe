// The asset server of the web view: the embedded interface bundle, the
// security headers wrapped around every response, and the handler asked for
// every path the bundle does not hold.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvi {

class AssetProxyHandler;

// The page's origin is kAppScheme "://" kAppHost.
inline constexpr const char* kAppScheme = "morvi";
inline constexpr const char* kAppHost = "app";
inline constexpr const char* kAppOrigin = "morvi://app";
// Where the interface bundle lives in the program's resources.
inline constexpr const char* kBundlePrefix = "/morvi/frontend";

// Response headers; names compare case-insensitively and keep their order.
class HeaderSet {
 public:
  // Sets `name` to `value`, dropping every earlier value under that name.
  void Replace(std::string_view name, std::string value);
  // Adds a value, keeping earlier ones (for headers that may repeat).
  void Append(std::string_view name, std::string value);
  // The first value under `name`, or null.
  const std::string* Get(std::string_view name) const;
  size_t Count(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct AssetRequest {
  std::string method = "GET";
  std::string path;   // decoded, starts with "/"
  std::string query;  // without "?"
  // True once the page is gone (a new load, the window closed); work for
  // the request may stop then. Null: never.
  std::function<bool()> abandoned;
};

struct AssetResponse {
  int status = 200;
  HeaderSet headers;
  // The body: an embedded file without copying, or bytes of our own.
  std::shared_ptr<GBytes> bytes;
  std::string body;

  std::string_view Body() const;
};

using AssetHandler = std::function<void(const AssetRequest&, AssetResponse&)>;

// The Content-Type for a file name, from its extension.
std::string ContentTypeFor(std::string_view path);

// The three fixed headers of every response; frames may show only
// `frame_origin` (none when empty).
std::vector<std::pair<std::string, std::string>> SecurityHeaders(
    std::string_view frame_origin = {});

// Sets the fixed headers on the response (replacing any value already
// there) and passes the request on to `next`; they are set again afterwards,
// so nothing further down can weaken or double them.
AssetHandler AssetSecurityMiddleware(AssetHandler next);

// Answers 404 with a short text.
AssetHandler NotFoundHandler();

// The decoded path of an app-scheme address's encoded path; empty when its
// escapes are invalid or decode to a NUL, which no file name holds.
std::optional<std::string> DecodeRequestPath(const char* encoded_path);

// The bundle path for a request path ("/" and folders map to index.html).
std::string BundlePath(std::string_view request_path);
// Whether the embedded bundle holds the request path.
bool BundleHas(std::string_view request_path);

// Serves files of the embedded bundle; any other path goes to `fallback`.
AssetHandler EmbeddedAssetServer(AssetHandler fallback);

// Hands requests to the local image handler (item icons and news covers).
AssetHandler LocalImageAssets(const AssetProxyHandler& images);

}  // namespace morvi
