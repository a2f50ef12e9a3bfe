/*
 * Fetches the backend's status and news documents, decodes them and builds the JSON that the
 * interface receives. The status path falls back on the update manifest and then on built-in
 * values, while the news path passes its failures on to the caller. News cover addresses are
 * checked with curl's URL parser; accepted ones are swapped for local addresses and handed, keyed
 * by article id, to a process-wide sink, which must be set before the fetch to receive them.
 */
#include "game/launcher_status.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>

#include "app/core/text_util.h"
#include "app/core/version.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "game/launcher_update.h"

namespace morvi {
namespace {

// Not owned. The atomic makes the exchange of the pointer safe between threads but does not keep
// the sink alive, so it must outlive any GetNews call that may have loaded it.
std::atomic<NewsImageSink*> g_news_sink{nullptr};

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Gives nullopt both for a part the address does not have and for one curl cannot return. The text
// is copied so that curl's buffer can be freed here.
std::optional<std::string> Part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s = out;
  curl_free(out);
  return s;
}

}  // namespace

// Lives in namespace game because nlohmann::json finds from_json by argument-dependent lookup, and
// ClientRelease is declared there.
void game::from_json(const nlohmann::json& j, ClientRelease& r) {
  api::ReadField(j, "version", r.version);
  api::ReadField(j, "url", r.url);
  api::ReadField(j, "sha256", r.sha256);
  api::ReadField(j, "size", r.size);
  api::ReadField(j, "manifest_url", r.manifest_url);
  api::ReadField(j, "manifest_signature_url", r.manifest_signature_url);
}

void from_json(const nlohmann::json& j, LauncherRelease& r) {
  api::ReadField(j, "version", r.version);
  api::ReadField(j, "url", r.url);
  api::ReadField(j, "sha256", r.sha256);
  api::ReadField(j, "size", r.size);
}

void from_json(const nlohmann::json& j, LauncherStatusDocument& d) {
  api::ReadField(j, "client", d.client);
  api::ReadField(j, "launcher_next", d.launcher_next);
  api::ReadField(j, "maintenance", d.maintenance);
  api::ReadField(j, "maintenance_message", d.maintenance_message);
  api::ReadField(j, "motd", d.motd);
}

void from_json(const nlohmann::json& j, NewsArticle& a) {
  api::ReadField(j, "id", a.id);
  api::ReadField(j, "title", a.title);
  api::ReadField(j, "slug", a.slug);
  api::ReadField(j, "excerpt", a.excerpt);
  api::ReadField(j, "published_at", a.published_at);
  api::ReadField(j, "url", a.url);
  api::ReadField(j, "cover_image_url", a.cover_image_url);
  api::ReadField(j, "tags", a.tags);
}

// Keys appear in the output in the order they are set here, so moving a line changes the
// serialised text.
nlohmann::ordered_json ToJson(const LauncherStatus& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["version"] = s.version;
  j["needs_update"] = s.needs_update;
  j["maintenance"] = s.maintenance;
  j["maintenance_text"] = s.maintenance_text;
  j["motd"] = s.motd;
  j["android_url"] = s.android_url;
  if (!s.client_version.empty()) j["client_version"] = s.client_version;
  if (s.client_size != 0) j["client_size"] = s.client_size;
  return j;
}

nlohmann::ordered_json ToJson(const NewsArticle& a) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = a.id;
  j["title"] = a.title;
  j["slug"] = a.slug;
  j["excerpt"] = a.excerpt;
  j["published_at"] = a.published_at;
  j["url"] = a.url;
  // A refused cover has been cleared by RewriteNewsImages, so such an article goes out without
  // this key.
  if (!a.cover_image_url.empty()) j["cover_image_url"] = a.cover_image_url;
  if (!a.tags.empty()) j["tags"] = a.tags;
  return j;
}

void SetNewsImageSink(NewsImageSink* sink) { g_news_sink.store(sink); }
NewsImageSink* CurrentNewsImageSink() { return g_news_sink.load(); }

Result<LauncherStatusDocument> FetchLauncherStatus() {
  return api::Call<LauncherStatusDocument>(endpoints::kLauncherStatus);
}

LauncherStatus LauncherStatusNow() {
  LauncherStatus s;
  s.version = kLauncherVersion;
  s.android_url = endpoints::kAndroidUrl;
  // The manifest is asked only when the status document cannot be had, and it supplies just the
  // two maintenance fields. If both fail, the version and the Android address set above are all
  // that is filled in. needs_update is not touched and stays false.
  if (auto doc = FetchLauncherStatus()) {
    s.maintenance = doc->maintenance;
    s.maintenance_text = doc->maintenance_message;
    s.motd = doc->motd;
    s.client_version = doc->client.version;
    s.client_size = doc->client.size;
  } else if (auto manifest = FetchUpdateManifest()) {
    s.maintenance = manifest->maintenance;
    s.maintenance_text = manifest->maintenance_message;
  }
  return s;
}

nlohmann::ordered_json GetLauncherStatus(CallContext&) { return ToJson(LauncherStatusNow()); }

namespace {

// The checks of both forms below; `hosts` null lets any host through.
std::optional<std::string> SanitizeHttps(std::string_view address,
                                         const std::vector<std::string>* hosts) {
  // The authority must follow the scheme as "//": "https:host/x" is opaque.
  size_t colon = address.find(':');
  if (colon == std::string_view::npos || address.substr(colon + 1, 2) != "//") return std::nullopt;
  Url u(curl_url(), &curl_url_cleanup);
  if (!u) return std::nullopt;
  // curl needs a terminated string, which a string_view does not promise.
  std::string text(address);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (Part(u.get(), CURLUPART_SCHEME) != "https") return std::nullopt;
  if (Part(u.get(), CURLUPART_USER) || Part(u.get(), CURLUPART_PASSWORD) ||
      Part(u.get(), CURLUPART_OPTIONS))
    return std::nullopt;
  if (Part(u.get(), CURLUPART_PORT)) return std::nullopt;  // named, even 443
  auto host = Part(u.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  std::string lower = AsciiLower(*host);
  // Whole names are compared, so a longer name that merely starts or ends with a listed host does
  // not match. Only the address is lowered: the entries of `hosts` must already be in lower case.
  if (hosts) {
    bool allowed = false;
    for (const auto& h : *hosts) allowed = allowed || lower == h;
    if (!allowed) return std::nullopt;
  }
  if (curl_url_set(u.get(), CURLUPART_HOST, lower.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Setting a part to null removes it: "/a.jpg?v=2#frag" becomes "/a.jpg?v=2".
  if (curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) return std::nullopt;
  return Part(u.get(), CURLUPART_URL);
}

}  // namespace

std::optional<std::string> SanitizeImageURL(std::string_view address,
                                            const std::vector<std::string>& hosts) {
  return SanitizeHttps(address, &hosts);
}

std::optional<std::string> SanitizeHttpsImageURL(std::string_view address) {
  return SanitizeHttps(address, nullptr);
}

std::optional<std::string> SanitizeImageURL(std::string_view address) {
  static const std::vector<std::string> kHosts(std::begin(endpoints::kNewsImageHosts),
                                               std::end(endpoints::kNewsImageHosts));
  return SanitizeImageURL(address, kHosts);
}

void RewriteNewsImages(std::vector<NewsArticle>& news, NewsImageSink* sink) {
  std::map<int64_t, std::string> table;
  for (auto& a : news) {
    std::string_view trimmed = TrimSpace(a.cover_image_url);
    if (trimmed.empty()) continue;
    auto accepted = SanitizeImageURL(trimmed);
    if (!accepted || a.id <= 0) {
      a.cover_image_url.clear();
      continue;
    }
    // Articles that share an id share one entry, and the later one wins.
    table[a.id] = std::move(*accepted);
    a.cover_image_url = std::string(endpoints::kLocalNewsImagePrefix) + std::to_string(a.id);
  }
  // Runs for an empty table too, so that the covers of an earlier fetch do not linger.
  if (sink) sink->SetNewsImages(std::move(table));
}

Result<nlohmann::ordered_json> GetNews(CallContext&) {
  auto fetched = api::Call<nlohmann::json>(endpoints::kLauncherNews);
  if (!fetched) return std::unexpected(fetched.error());
  nlohmann::json& reply = *fetched;
  std::vector<NewsArticle> news;
  // Noted before decoding, because a missing list and an empty one would look alike in `news`: the
  // first must return null, the second an empty array.
  bool listed = reply.is_object() && reply.contains("updates") && !reply["updates"].is_null();
  // The call above asks for plain JSON, so a field of the wrong type only throws here and has to
  // be turned into an error. The sink has not been called yet and keeps its previous table.
  try {
    api::ReadField(reply, "updates", news);
  } catch (const nlohmann::json::exception& e) {
    return Fail(ErrorCode::kDecode, std::string("invalid reply: ") + e.what());
  }
  RewriteNewsImages(news, CurrentNewsImageSink());
  if (!listed) return nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& a : news) out.push_back(ToJson(a));
  return out;
}

}  // namespace morvi
