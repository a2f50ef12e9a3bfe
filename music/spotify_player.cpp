/*
 * Turns the service's player document into a SpotifyTrack and sends playback commands. The four
 * public calls that take a CallContext first pass PlayerToken, which checks the permission before
 * it asks for a token, so a refused user causes no request to the service. Reading goes through
 * NowPlaying and TrackFromDocument, while play/pause, next and previous end in
 * SpotifyPlayerCommand. The one piece of state here is the cover sink pointer, which
 * SpotifyNowPlaying alone uses.
 */
#include "music/spotify_player.h"

#include <atomic>

#include "app/core/instance.h"
#include "music/music_http.h"
#include "music/spotify.h"

namespace morvi {

namespace {

using nlohmann::json;

// Not owned: whoever sets a sink must clear it before the sink is destroyed.
std::atomic<MusicCoverSink*> g_cover_sink{nullptr};

// Answers a shared null for a missing key or a non-object, so lookups can be chained without
// checks in between. The reference points into `doc`, which has to outlive it.
const json& Member(const json& doc, const char* key) {
  static const json kNull;
  if (!doc.is_object()) return kNull;
  auto it = doc.find(key);
  return it == doc.end() ? kNull : *it;
}

std::string Text(const json& doc, const char* key) {
  const json& v = Member(doc, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

int64_t Number(const json& doc, const char* key) {
  const json& v = Member(doc, key);
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) return static_cast<int64_t>(v.get<double>());
  return 0;
}

std::string ApiUrl(const std::string& path) {
  return Current<SpotifyServiceOptions>()->api_base + path;
}

// The gate and the token every player call starts with.
Result<std::string> PlayerToken(const CallContext& call) {
  if (!HasSpotifyPermission(call)) return Fail(ErrorCode::kUnauthorized, kSpotifyNotPermittedText);
  return SpotifyAccessToken();
}

Result<SpotifyTrack> NowPlaying(const std::string& token) {
  MusicRequest r;
  r.url = ApiUrl("/me/player/currently-playing");
  r.bearer = token;
  auto reply = SendMusicRequest(r);
  if (!reply) return Fail(std::move(reply.error()));
  // 204: nothing is playing anywhere.
  if (reply->status == 204 || reply->body.empty()) return SpotifyTrack{};
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // ends in the decode error below.
  json doc = json::parse(reply->body, nullptr, false);
  if (!doc.is_object())
    return Fail(ErrorCode::kDecode, "Spotify sent a player state the launcher could not read");
  return TrackFromDocument(doc);
}

}  // namespace

void SetMusicCoverSink(MusicCoverSink* sink) { g_cover_sink.store(sink); }
MusicCoverSink* CurrentMusicCoverSink() { return g_cover_sink.load(); }

SpotifyTrack TrackFromDocument(const json& doc) {
  SpotifyTrack t;
  const json& item = Member(doc, "item");
  const json& album = Member(item, "album");
  const json& device = Member(doc, "device");
  t.is_playing = Member(doc, "is_playing").is_boolean() && Member(doc, "is_playing").get<bool>();
  t.title = Text(item, "name");
  // The title decides: an item without a name counts as nothing active, even when the document
  // says it is playing.
  t.has_active = !t.title.empty();
  if (const json& artists = Member(item, "artists"); artists.is_array()) {
    for (const json& a : artists) {
      if (!t.artist.empty()) t.artist += ", ";
      t.artist += Text(a, "name");
    }
  }
  t.album = Text(album, "name");
  // Takes the middle entry of the list: index 1 of three, 2 of four, 0 of one. An empty list
  // leaves the address "".
  if (const json& images = Member(album, "images"); images.is_array() && !images.empty())
    t.album_art_url = Text(images[images.size() / 2], "url");
  t.duration_ms = Number(item, "duration_ms");
  t.progress_ms = Number(doc, "progress_ms");
  t.device = Text(device, "name");
  t.volume_pct = Number(device, "volume_percent");
  t.track_url = Text(Member(item, "external_urls"), "spotify");
  return t;
}

Status SpotifyPlayerCommand(const std::string& method, const std::string& path,
                            const std::string& token) {
  MusicRequest r;
  r.method = method;
  r.url = ApiUrl(path);
  r.bearer = token;
  r.limit = static_cast<int64_t>(kSpotifyErrorBodyBytes);
  auto reply = SendMusicRequest(r);
  if (!reply) return Fail(std::move(reply.error()));
  return {};
}

Result<SpotifyTrack> SpotifyNowPlaying(CallContext& call) {
  auto token = PlayerToken(call);
  if (!token) return Fail(std::move(token.error()));
  auto track = NowPlaying(*token);
  if (!track) return track;
  // The page may not load the service's image host itself.
  if (MusicCoverSink* sink = CurrentMusicCoverSink(); sink && !track->album_art_url.empty())
    track->album_art_path = sink->AddMusicCover(track->album_art_url);
  return track;
}

Status SpotifyPlayPause(CallContext& call) {
  auto token = PlayerToken(call);
  if (!token) return Fail(std::move(token.error()));
  // The command depends on the state just read. An idle player reads as a default track with
  // is_playing false, so play is sent.
  auto track = NowPlaying(*token);
  if (!track) return Fail(std::move(track.error()));
  return SpotifyPlayerCommand("PUT", track->is_playing ? "/me/player/pause" : "/me/player/play",
                              *token);
}

Status SpotifyNext(CallContext& call) {
  auto token = PlayerToken(call);
  if (!token) return Fail(std::move(token.error()));
  return SpotifyPlayerCommand("POST", "/me/player/next", *token);
}

Status SpotifyPrev(CallContext& call) {
  auto token = PlayerToken(call);
  if (!token) return Fail(std::move(token.error()));
  return SpotifyPlayerCommand("POST", "/me/player/previous", *token);
}

}  // namespace morvi
