#include "music/methods.h"

#include "app/core/bound.h"
#include "music/spotify.h"
#include "music/spotify_player.h"

namespace morvi {

// The gate is the music permission, which each method tests itself: the
// status answers `restricted` without it, the disconnect clears the stored
// connection all the same, every other method refuses.
void RegisterMusicMethods(MethodRegistry& r) {
  r.Add("SpotifyStatus", &GetSpotifyStatus);
  r.Add("SpotifyStartAuth", &SpotifyStartAuth);
  r.Add("SpotifyDisconnect", &SpotifyDisconnect);
  r.Add("SpotifyNowPlaying", &SpotifyNowPlaying);
  r.Add("SpotifyPlayPause", &SpotifyPlayPause);
  r.Add("SpotifyNext", &SpotifyNext);
  r.Add("SpotifyPrev", &SpotifyPrev);
}

}  // namespace morvi
