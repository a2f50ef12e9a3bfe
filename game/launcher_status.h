// Launcher status, maintenance, the message of the day and the news, as the
// game's web backend publishes them.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/error.h"
#include "game/client_release.h"

namespace morvi {
namespace game {
void from_json(const nlohmann::json& j, ClientRelease& r);
}  // namespace game

class CallContext;

// The status document's "client" object is game::ClientRelease.
using game::ClientRelease;

struct LauncherRelease {
  std::string version;
  std::string url;
  std::string sha256;
  int64_t size = 0;
};

// The backend's status document; unknown keys are ignored.
struct LauncherStatusDocument {
  ClientRelease client;
  LauncherRelease launcher_next;
  bool maintenance = false;
  std::string maintenance_message;
  std::string motd;
};

// What the interface is told.
struct LauncherStatus {
  std::string version;
  bool needs_update = false;
  bool maintenance = false;
  std::string maintenance_text;
  std::string motd;
  std::string android_url;
  std::string client_version;  // left out when empty
  int64_t client_size = 0;     // left out when zero
};

struct NewsArticle {
  int64_t id = 0;
  std::string title;
  std::string slug;
  std::string excerpt;
  std::string published_at;
  std::string url;
  std::string cover_image_url;    // left out when empty
  std::vector<std::string> tags;  // left out when empty
};

void from_json(const nlohmann::json& j, LauncherRelease& r);
void from_json(const nlohmann::json& j, LauncherStatusDocument& d);
void from_json(const nlohmann::json& j, NewsArticle& a);
nlohmann::ordered_json ToJson(const LauncherStatus& s);
nlohmann::ordered_json ToJson(const NewsArticle& a);

// Takes the table of news cover addresses (article id to upstream address)
// after each successful news fetch: the local image handler.
class NewsImageSink {
 public:
  virtual ~NewsImageSink() = default;
  virtual void SetNewsImages(std::map<int64_t, std::string> table) = 0;
};
// The process-wide sink, set once at start-up (null: covers are cleared).
void SetNewsImageSink(NewsImageSink* sink);
NewsImageSink* CurrentNewsImageSink();

// One unauthenticated GET of the status document (10 s, 1 MiB).
Result<LauncherStatusDocument> FetchLauncherStatus();

// Points every cover of `news` at the local handler (the news-image prefix
// followed by the article id) and hands `sink` the table of accepted
// upstream addresses. A cover of only white space is left as it is; a
// refused address or an id below 1 clears it.
void RewriteNewsImages(std::vector<NewsArticle>& news, NewsImageSink* sink);

// An https address on one of the two news image hosts, without user
// information, port or fragment: returned re-serialised without its
// fragment. `hosts` defaults to the built-in pair.
std::optional<std::string> SanitizeImageURL(std::string_view address);
std::optional<std::string> SanitizeImageURL(std::string_view address,
                                            const std::vector<std::string>& hosts);
// The same checks with any host (the music service's covers).
std::optional<std::string> SanitizeHttpsImageURL(std::string_view address);

// Bound. Never fails: falls back on the update manifest, then on the
// launcher's own version alone.
nlohmann::ordered_json GetLauncherStatus(CallContext&);
LauncherStatus LauncherStatusNow();
// Bound. The news in display order with local cover addresses; null when
// the reply holds no list.
Result<nlohmann::ordered_json> GetNews(CallContext&);

}  // namespace morvi
