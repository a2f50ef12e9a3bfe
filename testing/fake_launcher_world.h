// The launcher's status, news, update manifest and image servers as a fake
// backend serves them: state kept as the real services keep it, and
// switches for the faults the launcher must survive.
//
//   FakeBackend backend(FakeBackend::Scheme::kHttps);
//   FakeLauncherWorld world(backend);
//   world.Change([](auto& s) { s.maintenance = true; });
//   world.Change([](auto& s) { s.manifest_fault = Fault::kRedirect; });
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/fake_backend.h"

namespace morvi::testing {

enum class Fault {
  kNone,
  kDown,        // 503 from a proxy in front of a server that is down
  kRedirect,    // 301 to the same content
  kExactLimit,  // a body of exactly the route's limit (still valid)
  kOverLimit,   // one byte more
  kStall,       // the head, then nothing for `stall`
  kHtml,        // an HTML page where JSON or an image is expected
  kJpeg,        // a JPEG where a PNG is expected
  kNotFound,    // 404
};

struct FakeNewsItem {
  int64_t id = 0;
  std::string title;
  std::string excerpt;
  std::string published_at;
  std::vector<std::string> tags;
  // Path of the cover on the image host ("" for none); see CoverUrl.
  std::string cover;
};

struct LauncherWorldState {
  bool maintenance = false;
  std::string maintenance_message;
  std::string motd = "Welcome to the test world.";
  std::string client_version = "1.0.0";
  int64_t client_size = 48 * 1024 * 1024;
  // The whole "client" object of a published release (version, addresses,
  // digest, size); when set it stands for the two members above.
  nlohmann::json client_release;
  std::string launcher_next = "3.04";
  std::vector<FakeNewsItem> news;
  // Where news covers live (scheme and host, no path); the launcher only
  // takes covers on its two image hosts.
  std::string image_origin = "https://cdn.morvi.gg";
  Fault status_fault = Fault::kNone;
  Fault news_fault = Fault::kNone;
  Fault manifest_fault = Fault::kNone;
  Fault icon_fault = Fault::kNone;
  Fault cover_fault = Fault::kNone;
  std::chrono::milliseconds stall{std::chrono::seconds(15)};
  // Set on every image reply, as a CDN would: they must never reach the page.
  bool image_cookies = true;
};

class FakeLauncherWorld {
 public:
  // Upstream paths on the fake.
  static constexpr const char* kManifestPath = "/launcher/manifest.json";
  static constexpr const char* kIconPath = "/item-icons/";  // <id>.png
  static constexpr const char* kCoverPath = "/covers/";     // <name>

  // Three news items with covers to begin with. With `install` the world
  // answers its paths on `backend` itself; without, the caller routes them
  // to the replies below.
  explicit FakeLauncherWorld(FakeBackend& backend, bool install = true);
  FakeLauncherWorld(const FakeLauncherWorld&) = delete;
  FakeLauncherWorld& operator=(const FakeLauncherWorld&) = delete;

  void Change(const std::function<void(LauncherWorldState&)>& change);
  LauncherWorldState State() const;

  // The three built-in news items.
  static std::vector<FakeNewsItem> DefaultNews();

  Reply Status() const;
  Reply News() const;
  Reply Manifest() const;
  Reply Icon(const RecordedRequest& r) const;
  Reply Cover(const RecordedRequest& r) const;

 private:
  FakeBackend& backend_;
  mutable std::mutex mu_;
  LauncherWorldState state_;
};

}  // namespace morvi::testing
