/*
 * Serves launcher status, news, update manifest and images from one shared state that a test edits
 * through Change. Each reply method copies the state once, builds the healthy answer, then passes
 * it through Faulty, which returns it, resizes it or puts an error page or redirect in its place.
 * The copy means one answer never mixes two states and no lock is held while it is built. Stalls
 * are added last, by the reply methods themselves, because Faulty is not given the duration.
 */
#include "testing/fake_launcher_world.h"

#include "backend/endpoints.h"
#include "testing/fake_images.h"

namespace morvi::testing {
namespace {

using nlohmann::json;

// The sizes that kExactLimit and kOverLimit aim at. For JSON and icons that is a body of 1048576
// or 1048577 bytes.
constexpr size_t kJsonLimit = 1024 * 1024;
constexpr size_t kIconLimit = 1024 * 1024;
constexpr size_t kCoverLimit = 8 * 1024 * 1024;

// A JSON object of exactly `size` bytes with `base`'s members.
std::string JsonObjectOfSize(json base, size_t size) {
  // The empty member goes in first so that its key and quotes are counted. {"a":1} becomes 16
  // bytes with it, so a size of 20 needs four letters, and an x is never escaped. A base already
  // longer than the size comes back unpadded.
  base["pad"] = "";
  std::string text = base.dump();
  if (text.size() < size) {
    base["pad"] = std::string(size - text.size(), 'x');
    text = base.dump();
  }
  return text;
}

// A body of exactly `size` bytes that sniffs as `image`'s type.
std::string ImageOfSize(const std::string& image, size_t size) {
  // The zeros go behind the image's own bytes, so the signature at the front stays as it was.
  std::string out = image;
  out.resize(size, '\0');
  return out;
}

Reply Faulty(Fault fault, const Reply& good, size_t limit, const std::string& self_path) {
  Reply r = good;
  switch (fault) {
    case Fault::kNone:
    // Icon has already swapped in the JPEG body by now, so nothing is left to do. On the other
    // routes kJpeg therefore changes nothing.
    case Fault::kJpeg:
      return r;
    case Fault::kDown:
      return HtmlPage(503);
    case Fault::kNotFound:
      return HtmlPage(404);
    case Fault::kRedirect:
      // The target is the address that was asked for, so a client that follows gets the same
      // redirect again until the fault is cleared.
      return Redirect(self_path, 301);
    case Fault::kHtml:
      return HtmlPage(200);
    case Fault::kExactLimit:
    case Fault::kOverLimit:
      break;
    case Fault::kStall:
      return r;  // the caller sets the stall
  }
  size_t size = limit + (fault == Fault::kOverLimit ? 1 : 0);
  // JSON has to stay parseable at its new size, so it is padded inside the object and not at the
  // end. The headers of the good reply are kept.
  if (r.content_type == "application/json")
    r.body = JsonObjectOfSize(json::parse(r.body), size);
  else
    r.body = ImageOfSize(r.body, size);
  return r;
}

}  // namespace

// Newest first, with both .jpg and .png covers, so the built-in items reach both branches of
// Cover.
std::vector<FakeNewsItem> FakeLauncherWorld::DefaultNews() {
  return {
      {3,
       "Harvest festival",
       "Seasonal quests are live in every town until the first frost.",
       "2026-12-20T12:00:00Z",
       {"event"},
       "harvest.jpg"},
      {2,
       "Patch 1.0.4",
       "Faster loading of the world map and fixes to trading.",
       "2026-12-12T09:30:00Z",
       {"patch"},
       "patch-104.png"},
      {1,
       "Servers open",
       "The new world is open: sign in and start your journey.",
       "2026-12-01T08:00:00Z",
       {"news"},
       "servers-open.jpg"},
  };
}

// The news is filled in before any route is registered, so a request cannot see the list empty.
// The handlers keep a pointer to this world, which must outlive the backend's use of them.
FakeLauncherWorld::FakeLauncherWorld(FakeBackend& backend, bool install) : backend_(backend) {
  state_.news = DefaultNews();
  if (!install) return;
  backend_.On(endpoints::kLauncherStatus, [this](const RecordedRequest&) { return Status(); });
  backend_.On(endpoints::kLauncherNews, [this](const RecordedRequest&) { return News(); });
  backend_.On("GET", kManifestPath, [this](const RecordedRequest&) { return Manifest(); });
  backend_.On("GET", std::string(kIconPath) + "*",
              [this](const RecordedRequest& r) { return Icon(r); });
  backend_.On("GET", std::string(kCoverPath) + "*",
              [this](const RecordedRequest& r) { return Cover(r); });
}

// The change runs under the lock, so all its edits appear together. It must not call State or a
// reply method of this world, because they take the same lock.
void FakeLauncherWorld::Change(const std::function<void(LauncherWorldState&)>& change) {
  std::lock_guard lock(mu_);
  change(state_);
}

LauncherWorldState FakeLauncherWorld::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

Reply FakeLauncherWorld::Status() const {
  LauncherWorldState s = State();
  Reply r = JsonReply({{"client", {{"version", s.client_version}, {"size", s.client_size}}},
                       {"launcher_next", {{"version", s.launcher_next}}},
                       {"maintenance", s.maintenance},
                       {"maintenance_message", s.maintenance_message},
                       {"motd", s.motd}});
  r = Faulty(s.status_fault, r, kJsonLimit, backend_.Url(endpoints::kLauncherStatus.path));
  if (s.status_fault == Fault::kStall) r.stall = s.stall;
  return r;
}

Reply FakeLauncherWorld::News() const {
  LauncherWorldState s = State();
  json list = json::array();
  for (const auto& n : s.news) {
    json item = {{"id", n.id},
                 {"title", n.title},
                 {"slug", "news-" + std::to_string(n.id)},
                 {"excerpt", n.excerpt},
                 {"published_at", n.published_at},
                 {"url", "https://morvi.gg/news/" + std::to_string(n.id)},
                 {"tags", n.tags}};
    // An item without a cover leaves the key out instead of sending an empty address.
    // "harvest.jpg" becomes the image origin, then /covers/, then the name.
    if (!n.cover.empty()) item["cover_image_url"] = s.image_origin + kCoverPath + n.cover;
    list.push_back(std::move(item));
  }
  Reply r = Faulty(s.news_fault, JsonReply({{"updates", list}}), kJsonLimit,
                   backend_.Url(endpoints::kLauncherNews.path));
  if (s.news_fault == Fault::kStall) r.stall = s.stall;
  return r;
}

Reply FakeLauncherWorld::Manifest() const {
  LauncherWorldState s = State();
  Reply r = JsonReply({{"launcher_next",
                        {{"version", s.launcher_next},
                         {"url", "https://updates.morvi.gg/launcher/morvi-" + s.launcher_next},
                         {"sha256", std::string(64, '0')},
                         {"size", 31457280}}},
                       {"maintenance", s.maintenance},
                       {"maintenance_message", s.maintenance_message}});
  r = Faulty(s.manifest_fault, r, kJsonLimit, backend_.Url(kManifestPath));
  if (s.manifest_fault == Fault::kStall) r.stall = s.stall;
  return r;
}

Reply FakeLauncherWorld::Icon(const RecordedRequest& req) const {
  LauncherWorldState s = State();
  Reply r;
  r.content_type = "image/png";
  // The requested id plays no part, so each icon path gets the same picture. Under kJpeg the type
  // still says image/png, so the header and the bytes disagree.
  r.body = s.icon_fault == Fault::kJpeg ? CoverJpeg() : IconPng();
  r.headers = {{"Cache-Control", "public, max-age=86400"}, {"ETag", "\"icon-1\""}};
  if (s.image_cookies) r.headers.push_back({"Set-Cookie", "cdn_session=secret; Path=/"});
  r = Faulty(s.icon_fault, r, kIconLimit, backend_.Url(req.path));
  if (s.icon_fault == Fault::kStall) r.stall = s.stall;
  return r;
}

Reply FakeLauncherWorld::Cover(const RecordedRequest& req) const {
  LauncherWorldState s = State();
  // The path must start with the cover prefix, as the installed route ensures; substr throws on a
  // path shorter than that. Names are not checked against the news, and one that does not end in
  // .png is answered as a JPEG.
  std::string name = req.path.substr(std::string(kCoverPath).size());
  Reply r;
  bool png = name.ends_with(".png");
  r.content_type = png ? "image/png" : "image/jpeg";
  r.body = png ? CoverPng() : CoverJpeg();
  r.headers = {{"Cache-Control", "public, max-age=3600"},
               {"ETag", "\"" + name + "\""},
               {"Last-Modified", "Tue, 01 Dec 2026 08:00:00 GMT"},
               {"Expires", "Thu, 31 Dec 2026 23:00:00 GMT"},
               {"X-Served-By", "fake-cdn"}};
  if (s.image_cookies) r.headers.push_back({"Set-Cookie", "cdn_session=secret; Path=/"});
  r = Faulty(s.cover_fault, r, kCoverLimit, backend_.Url(req.path));
  if (s.cover_fault == Fault::kStall) r.stall = s.stall;
  return r;
}

}  // namespace morvi::testing
