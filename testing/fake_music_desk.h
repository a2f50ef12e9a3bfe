// The music service for the fake backend: its account service (the
// authorisation page, which the stand-in browser passes through at once,
// and the token address) and the parts of its web API the launcher uses
// (profile, currently playing, play, pause, next, previous). It keeps what
// the service keeps and refuses what it refuses: an unknown client or a
// malformed authorisation request (400), a code used twice, for another
// redirect address or with a verifier that does not match the challenge
// (400 invalid_grant), an unknown or revoked refresh token (400), an
// unknown access token (401), a player command without an active device
// (404). Its image host serves the album covers (JPEG, with the cache
// headers of a content network) and 404 for any other path. Tests steer
// the next refresh answer and what is playing.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "testing/fake_desk.h"

namespace morvi::testing {

class FakeMusicDesk : public FakeDesk {
 public:
  static constexpr const char* kAccountsPath = "/music-accounts";
  static constexpr const char* kApiPath = "/music-api/v1";
  static constexpr const char* kClientId = "morvi-test-music-client";
  static constexpr const char* kDisplayName = "Test Listener";
  // The image host, which tests map to the fake backend over HTTPS, and the
  // folder of its covers there.
  static constexpr const char* kImageHost = "images.music.test";
  static constexpr const char* kImagePath = "/music-images/";

  struct Track {
    std::string name;
    std::vector<std::string> artists;
    std::string album;
    int images = 3;
    int64_t duration_ms = 200000;
  };

  FakeMusicDesk();
  std::vector<FakeRoute> Routes() override;

  // The address of image `index` of track `track`'s album.
  static std::string CoverUrl(size_t track, int index);

  // The authorisation page refuses with this error ("" passes).
  void DenyAuthorisation(const std::string& error);
  // The next refreshes answer this status (0: as the service does).
  void FailRefreshes(int status);
  // Whether a refresh hands out a new refresh token (default: no, as the
  // service mostly does).
  void RotateRefreshTokens(bool rotate);
  // Ends every access token now (the launcher must refresh).
  void ExpireAccessTokens();
  // The player: no active device, or one playing `tracks` from the first.
  void SetIdle();
  void SetPlaying(bool playing);

  int Refreshes() const;
  bool Playing() const;
  size_t TrackIndex() const;

 private:
  struct Grant {
    std::string challenge;
    std::string redirect_uri;
    bool used = false;
  };
  Reply Authorize(const RecordedRequest& r);
  Reply Token(const RecordedRequest& r);
  Reply Cover(const RecordedRequest& r) const;
  bool ValidBearer(const RecordedRequest& r) const;
  nlohmann::json PlayerDocument() const;
  std::string NewToken(const char* kind);

  mutable std::mutex mu_;
  std::string deny_;
  int refresh_status_ = 0;
  bool rotate_ = false;
  int refreshes_ = 0;
  int serial_ = 0;
  std::map<std::string, Grant> grants_;
  std::set<std::string> access_;
  std::set<std::string> refresh_;
  bool active_ = true;
  bool playing_ = false;
  size_t track_ = 0;
  std::vector<Track> tracks_;
};

}  // namespace morvi::testing
