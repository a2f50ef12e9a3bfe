// What the connected account plays, and the play, pause, next and previous
// commands to its active player.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app/core/call_context.h"
#include "app/core/error.h"
#include "app/core/record_codec.h"

namespace morvi {

struct SpotifyTrack {
  bool is_playing = false;
  bool has_active = false;
  std::string title;
  std::string artist;
  std::string album;
  std::string album_art_url;
  // Where the page loads the cover from: the local image handler's path for
  // `album_art_url`, "" when there is none or the handler refused it.
  std::string album_art_path;
  int64_t duration_ms = 0;
  int64_t progress_ms = 0;
  std::string device;
  int64_t volume_pct = 0;
  std::string track_url;
};

constexpr auto RecordFields(const SpotifyTrack*) {
  using codec::Field;
  return codec::Fields(
      "Spotify track", Field("is_playing", &SpotifyTrack::is_playing),
      Field("has_active", &SpotifyTrack::has_active), Field("title", &SpotifyTrack::title),
      Field("artist", &SpotifyTrack::artist), Field("album", &SpotifyTrack::album),
      Field("album_art_url", &SpotifyTrack::album_art_url),
      Field("album_art_path", &SpotifyTrack::album_art_path),
      Field("duration_ms", &SpotifyTrack::duration_ms),
      Field("progress_ms", &SpotifyTrack::progress_ms), Field("device", &SpotifyTrack::device),
      Field("volume_pct", &SpotifyTrack::volume_pct), Field("track_url", &SpotifyTrack::track_url));
}

// Takes each cover address the service returns and answers the local path
// the page loads it from ("" when it refuses the address): the local image
// handler of app/, which fetches only the addresses it was handed.
class MusicCoverSink {
 public:
  virtual ~MusicCoverSink() = default;
  virtual std::string AddMusicCover(const std::string& address) = 0;
};
// The process-wide sink, set once at start-up (null: no cover is shown).
void SetMusicCoverSink(MusicCoverSink* sink);
MusicCoverSink* CurrentMusicCoverSink();

// The track of a currently-playing document; members of another type count
// as missing.
SpotifyTrack TrackFromDocument(const nlohmann::json& doc);

// A bodiless command with the access token; 400 or more is an error with
// the status and the start of the body.
Status SpotifyPlayerCommand(const std::string& method, const std::string& path,
                            const std::string& token);

Result<SpotifyTrack> SpotifyNowPlaying(CallContext& call);
Status SpotifyPlayPause(CallContext& call);
Status SpotifyNext(CallContext& call);
Status SpotifyPrev(CallContext& call);

}  // namespace morvi
