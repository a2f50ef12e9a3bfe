// The local image handler behind the web view's asset scheme: item icons,
// news covers and the music service's covers fetched from their upstream
// servers, checked to be images of the expected kind and size, and relayed
// with their cache headers only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/transport.h"
#include "game/launcher_status.h"
#include "music/spotify_player.h"

namespace morvi {

struct ProxyRequest {
  std::string method = "GET";
  std::string path;  // decoded, starts with "/"
  // True once the page gave the request up; the upstream fetch then ends.
  std::function<bool()> cancelled;
};

struct ProxyResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of `name` (case-insensitive), or null.
  const std::string* Header(std::string_view name) const;
  void SetHeader(std::string name, std::string value);
};

inline constexpr int64_t kItemIconLimit = 1024 * 1024;
inline constexpr int64_t kNewsImageLimit = 8 * 1024 * 1024;
inline constexpr int64_t kMusicCoverLimit = 8 * 1024 * 1024;
// The music covers the page may ask for: the newest ones the service
// returned.
inline constexpr size_t kMusicCoversKept = 8;
inline constexpr int64_t kUpstreamErrorLimit = 64 * 1024;
inline constexpr std::chrono::milliseconds kUpstreamTimeout = std::chrono::seconds(10);
inline constexpr const char* kItemIconType = "image/png";
// Upstream fetches at once (each may hold a cover of up to 8 MiB); later
// page requests wait for a free place.
inline constexpr int kImageFetchesInFlight = 6;

// A counting bound on fetches in flight.
class FetchSlots {
 public:
  class Slot {
   public:
    explicit Slot(FetchSlots* owner) : owner_(owner) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    FetchSlots* owner_;
  };

  explicit FetchSlots(int capacity) : capacity_(capacity) {}
  // Waits for a free place; empty when `cancelled` turns true meanwhile.
  std::optional<Slot> Take(const std::function<bool()>& cancelled);

 private:
  std::mutex lock_;
  std::condition_variable freed_;
  const int capacity_;
  int in_use_ = 0;
};

class AssetProxyHandler : public NewsImageSink, public MusicCoverSink {
 public:
  // `item_icon_base` is normalised to end in exactly one "/".
  explicit AssetProxyHandler(std::string item_icon_base,
                             int fetches_in_flight = kImageFetchesInFlight);

  // One page request; several may run at once, on workers.
  void ServeHTTP(const ProxyRequest& r, ProxyResponse& w) const;
  // Replaces the whole news image table (number to upstream address).
  void SetNewsImages(std::map<int64_t, std::string> table) override;
  // Numbers an https cover address the music service returned (the same
  // address keeps its number) and answers its local path; "" for an
  // address it refuses. Only the newest kMusicCoversKept are served.
  std::string AddMusicCover(const std::string& address) override;

  void ServeItemIcon(const ProxyRequest& r, ProxyResponse& w) const;
  void ServeNewsImage(const ProxyRequest& r, ProxyResponse& w) const;
  void ServeMusicCover(const ProxyRequest& r, ProxyResponse& w) const;
  void ProxyImage(const ProxyRequest& r, ProxyResponse& w, const std::string& address,
                  int64_t limit, bool exact_type) const;

  const std::string& item_icon_base() const { return item_icon_base_; }

 private:
  std::string item_icon_base_;
  std::unique_ptr<FetchSlots> fetch_slots_;
  mutable std::shared_mutex news_images_lock_;
  std::map<int64_t, std::string> news_images_;
  mutable std::mutex music_covers_lock_;
  std::vector<std::pair<int64_t, std::string>> music_covers_;  // oldest first
  int64_t next_music_cover_ = 1;
};

// The canonical decimal id (0 to `max`) that follows `prefix` in `path`,
// before `suffix` when one is given; no "/" in between.
std::optional<int64_t> ParseTrailingID(std::string_view path, std::string_view prefix,
                                       std::string_view suffix, int64_t max = 2147483647);

// Copies Cache-Control, ETag, Expires and Last-Modified (when not empty) and
// nothing else.
void CopyCacheHeaders(ProxyResponse& destination, const http::Headers& source);

// The type of a body from its first 512 bytes, after the WHATWG MIME
// sniffing rules for unknown types: image signatures, HTML and XML markup,
// text and binary.
std::string SniffContentType(std::string_view body);

// The standard reason phrase of an HTTP status; for an unregistered code of
// 100 to 599 the name of its class, else "".
std::string_view ReasonPhrase(int status);

// The process-wide handler (its item icon base from the build settings),
// made at first use; also the news image sink of GetNews and the cover sink
// of SpotifyNowPlaying.
AssetProxyHandler& LocalImageHandler();

}  // namespace morvi
