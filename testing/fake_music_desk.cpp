/*
 * Acts as a music service: an authorisation redirect, a token endpoint, cover images and a player
 * stepping through a fixed list of tracks. Authorisation stores a grant under a new code, the
 * token endpoint trades that code once for an access and a refresh token, and the player routes
 * admit a call only while its access token is in the set. Handlers and the setters that steer the
 * fake share this state under one mutex. The private helpers for tokens and the player document
 * take no lock and are called with it held.
 */
#include "testing/fake_music_desk.h"

#include <openssl/sha.h>

#include <memory>
#include <utility>

#include "testing/fake_images.h"
#include "testing/fake_query.h"
#include "testing/standalone_desk.h"

namespace morvi::testing {
namespace {

using nlohmann::json;

// Percent-encodes every byte but letters, digits and four marks, so a space becomes %20. The loop
// variable is unsigned so that the shift gives an index from 0 to 15 for bytes above 127 too.
std::string Encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The S256 challenge of a verifier: its SHA-256 digest in URL-safe base64 without padding. The 256
// bits give 42 full groups of six and one of four, hence the 43 characters that Authorize insists
// on.
std::string Challenge(const std::string& verifier) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : d) {
    // Old bits may fall off the top of the accumulator: at most 12 are still waiting to be
    // written, and those stay at the bottom.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  // The last four bits are shifted up by two, so that zeros fill the final group.
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

// An absent field reads as an empty one, so callers refuse both with a single check.
std::string Value(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? "" : it->second;
}

// The API nests its error in an object with status and message, whereas the token endpoint answers
// with a flat error string; a client has to read both shapes.
Reply ApiError(int status, const std::string& message, const std::string& reason = "") {
  json error = {{"status", status}, {"message", message}};
  if (!reason.empty()) error["reason"] = reason;
  return JsonReply({{"error", error}}, status);
}

// Used for authorisation requests that are refused outright: the browser shows this page and is
// not sent back to the client.
Reply Page(int status, const std::string& text) {
  Reply r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.body = "<!doctype html><title>Music accounts</title><p>" + text + "</p>";
  return r;
}

}  // namespace

// The tracks have three covers, one and none, so a client meets each of these cases by skipping
// through the list.
FakeMusicDesk::FakeMusicDesk()
    : tracks_{{"First Light", {"Aurora Band", "Guest Singer"}, "Dawn", 3, 215000},
              {"Second Wind", {"Aurora Band"}, "Dawn", 1, 187000},
              {"Third Act", {"Solo Artist"}, "Finale", 0, 242000}} {}

// An empty string lifts the denial, as Authorize tests only whether the text is empty.
void FakeMusicDesk::DenyAuthorisation(const std::string& error) {
  std::lock_guard lock(mu_);
  deny_ = error;
}
// Zero restores normal refreshes. A status from 500 up is reported as a server error, any other as
// a revoked token.
void FakeMusicDesk::FailRefreshes(int status) {
  std::lock_guard lock(mu_);
  refresh_status_ = status;
}
void FakeMusicDesk::RotateRefreshTokens(bool rotate) {
  std::lock_guard lock(mu_);
  rotate_ = rotate;
}
// Refresh tokens are kept, so the next API call gets 401 and a refresh then works again.
void FakeMusicDesk::ExpireAccessTokens() {
  std::lock_guard lock(mu_);
  access_.clear();
}
// Idle means no active device, which differs from paused: the current track is answered with an
// empty 204 and commands with 404. The position in the track list is kept.
void FakeMusicDesk::SetIdle() {
  std::lock_guard lock(mu_);
  active_ = false;
  playing_ = false;
}
// Makes the device active for either value, so false gives a paused player, not an idle one.
void FakeMusicDesk::SetPlaying(bool playing) {
  std::lock_guard lock(mu_);
  active_ = true;
  playing_ = playing;
}
int FakeMusicDesk::Refreshes() const {
  std::lock_guard lock(mu_);
  return refreshes_;
}
bool FakeMusicDesk::Playing() const {
  std::lock_guard lock(mu_);
  return playing_;
}
size_t FakeMusicDesk::TrackIndex() const {
  std::lock_guard lock(mu_);
  return track_;
}

// The address is built from the track's index, not its album, so the two tracks of "Dawn" have
// different covers addresses.
std::string FakeMusicDesk::CoverUrl(size_t track, int index) {
  return std::string("https://") + kImageHost + kImagePath + "cover-" + std::to_string(track) +
         "-" + std::to_string(index) + ".jpg";
}

Reply FakeMusicDesk::Cover(const RecordedRequest& r) const {
  // Only the covers of the albums it knows.
  const std::string name = r.path.substr(std::string(kImagePath).size());
  std::lock_guard lock(mu_);
  for (size_t t = 0; t < tracks_.size(); ++t) {
    for (int i = 0; i < tracks_[t].images; ++i) {
      // Comparing with the image path in front makes the whole file name count: "0-1.jpg" does not
      // pass as the tail of "cover-0-1.jpg".
      if (CoverUrl(t, i).ends_with(kImagePath + name)) {
        Reply reply;
        reply.content_type = "image/jpeg";
        reply.body = CoverJpeg();
        reply.headers = {{"Cache-Control", "public, max-age=31536000"},
                         {"Access-Control-Allow-Origin", "*"}};
        return reply;
      }
    }
  }
  return HtmlPage(404);
}

// All kinds share one serial number, so no two tokens are equal: if the first code takes 1, its
// exchange gives access 2 and refresh 3. The caller holds the mutex that guards the number.
std::string FakeMusicDesk::NewToken(const char* kind) {
  return std::string(kind) + "-" + std::to_string(++serial_) + "-0123456789abcdef0123456789abcdef";
}

Reply FakeMusicDesk::Authorize(const RecordedRequest& r) {
  auto parsed = ParseQuery(r.query);
  if (!parsed) return Page(400, "Illegal authorisation request");
  const auto& q = *parsed;
  const std::string redirect = Value(q, "redirect_uri");
  // The client and the redirect address are checked before any redirect is sent, so a wrong one
  // ends on a page here.
  if (Value(q, "client_id") != kClientId) return Page(400, "INVALID_CLIENT: Invalid client");
  if (redirect.rfind("http://127.0.0.1:", 0) != 0 ||
      redirect.find("/spotify-callback") == std::string::npos)
    return Page(400, "INVALID_CLIENT: Invalid redirect URI");
  if (Value(q, "response_type") != "code" || Value(q, "code_challenge_method") != "S256" ||
      Value(q, "code_challenge").size() != 43 || Value(q, "state").empty())
    return Page(400, "Illegal authorisation request");
  // The query parser has decoded the state, so it is encoded again for the client to read back the
  // value it sent.
  const std::string state = Encode(Value(q, "state"));
  std::lock_guard lock(mu_);
  if (!deny_.empty()) return Redirect(redirect + "?error=" + Encode(deny_) + "&state=" + state);
  std::string code = NewToken("code");
  // The challenge and redirect address are kept because the exchange must match both.
  grants_[code] = Grant{Value(q, "code_challenge"), redirect};
  return Redirect(redirect + "?code=" + Encode(code) + "&state=" + state);
}

Reply FakeMusicDesk::Token(const RecordedRequest& r) {
  if (r.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0)
    return JsonReply({{"error", "invalid_request"}}, 400);
  auto parsed = ParseQuery(r.body);
  if (!parsed) return JsonReply({{"error", "invalid_request"}}, 400);
  const auto& f = *parsed;
  if (Value(f, "client_id") != kClientId) return JsonReply({{"error", "invalid_client"}}, 400);
  const std::string grant = Value(f, "grant_type");
  std::lock_guard lock(mu_);
  json answer = {{"token_type", "Bearer"},
                 {"scope", "user-read-playback-state user-modify-playback-state"},
                 {"expires_in", 3600}};
  if (grant == "authorization_code") {
    auto it = grants_.find(Value(f, "code"));
    if (it == grants_.end() || it->second.used)
      return JsonReply(
          {{"error", "invalid_grant"}, {"error_description", "Invalid authorization code"}}, 400);
    // The code is spent before the remaining checks, so an exchange with a wrong verifier uses it
    // up and the client has to authorise again.
    it->second.used = true;
    if (it->second.redirect_uri != Value(f, "redirect_uri"))
      return JsonReply({{"error", "invalid_grant"}, {"error_description", "Invalid redirect URI"}},
                       400);
    if (Challenge(Value(f, "code_verifier")) != it->second.challenge)
      return JsonReply(
          {{"error", "invalid_grant"}, {"error_description", "code_verifier was incorrect"}}, 400);
    std::string access = NewToken("access"), refresh = NewToken("refresh");
    access_.insert(access);
    refresh_.insert(refresh);
    answer["access_token"] = access;
    answer["refresh_token"] = refresh;
    return JsonReply(answer);
  }
  if (grant == "refresh_token") {
    // Counts attempts, including those refused below.
    ++refreshes_;
    // A forced failure leaves the stored refresh token alone, so it works again once the status is
    // back to 0.
    if (refresh_status_ >= 500) return JsonReply({{"error", "server_error"}}, refresh_status_);
    if (refresh_status_ != 0)
      return JsonReply({{"error", "invalid_grant"}, {"error_description", "Refresh token revoked"}},
                       refresh_status_);
    const std::string old = Value(f, "refresh_token");
    if (!refresh_.count(old))
      return JsonReply({{"error", "invalid_grant"}, {"error_description", "Invalid refresh token"}},
                       400);
    std::string access = NewToken("access");
    access_.insert(access);
    answer["access_token"] = access;
    // Without rotation the answer carries no refresh token and the client must keep its old one.
    // With it, the old one stops working at once.
    if (rotate_) {
      refresh_.erase(old);
      std::string fresh = NewToken("refresh");
      refresh_.insert(fresh);
      answer["refresh_token"] = fresh;
    }
    return JsonReply(answer);
  }
  return JsonReply({{"error", "unsupported_grant_type"}}, 400);
}

bool FakeMusicDesk::ValidBearer(const RecordedRequest& r) const {
  const std::string h = r.Header("Authorization");
  // The prefix test comes first because substr throws when the header is shorter than seven
  // characters.
  return h.rfind("Bearer ", 0) == 0 && access_.count(h.substr(7));
}

json FakeMusicDesk::PlayerDocument() const {
  const Track& t = tracks_[track_];
  json images = json::array();
  // The size halves with each image: 640, 320 and 160 for a track with three.
  for (int i = 0; i < t.images; ++i)
    images.push_back({{"url", CoverUrl(track_, i)}, {"width", 640 >> i}, {"height", 640 >> i}});
  json artists = json::array();
  for (const auto& a : t.artists) artists.push_back({{"name", a}});
  return {{"is_playing", playing_},
          {"progress_ms", 61000},
          {"currently_playing_type", "track"},
          {"device", {{"name", "Living Room Speaker"}, {"volume_percent", 45}}},
          {"item",
           {{"name", t.name},
            {"duration_ms", t.duration_ms},
            {"artists", artists},
            {"album", {{"name", t.album}, {"images", images}}},
            {"external_urls",
             {{"spotify", "https://open.music.test/track/" + std::to_string(track_)}}}}}};
}

std::vector<FakeRoute> FakeMusicDesk::Routes() {
  const std::string accounts = kAccountsPath, api = kApiPath;
  // The lock is held while the body runs, so a body must use the fields directly; calling a method
  // that locks, such as Playing, would deadlock.
  auto bearer = [this](auto body) {
    return [this, body](const RecordedRequest& r) {
      std::lock_guard lock(mu_);
      if (!ValidBearer(r)) return ApiError(401, "Invalid access token");
      return body(r);
    };
  };
  // Built on the wrapper above, so a bad token gives 401 before a missing device gives 404, and
  // the change runs under the lock.
  auto command = [this, bearer](auto change) {
    return bearer([this, change](const RecordedRequest&) {
      if (!active_)
        return ApiError(404, "Player command failed: No active device found", "NO_ACTIVE_DEVICE");
      change();
      return EmptyReply(204);
    });
  };
  // The authorisation, token and cover handlers lock for themselves and so stay outside the bearer
  // wrapper. Skipping wraps at both ends; going back adds the track count first because the index
  // is unsigned: from 0 with three tracks, (0 + 3 - 1) % 3 is 2.
  return {
      OpenRoute("GET", accounts + "/authorize",
                [this](const RecordedRequest& r) { return Authorize(r); }),
      OpenRoute("POST", accounts + "/api/token",
                [this](const RecordedRequest& r) { return Token(r); }),
      OpenRoute("GET", api + "/me", bearer([](const RecordedRequest&) {
                  return JsonReply({{"display_name", kDisplayName}, {"id", "test-listener"}});
                })),
      OpenRoute("GET", api + "/me/player/currently-playing", bearer([this](const RecordedRequest&) {
                  if (!active_) return EmptyReply(204);
                  return JsonReply(PlayerDocument());
                })),
      OpenRoute("GET", std::string(kImagePath) + "*",
                [this](const RecordedRequest& r) { return Cover(r); }),
      OpenRoute("PUT", api + "/me/player/play", command([this] { playing_ = true; })),
      OpenRoute("PUT", api + "/me/player/pause", command([this] { playing_ = false; })),
      OpenRoute("POST", api + "/me/player/next",
                command([this] { track_ = (track_ + 1) % tracks_.size(); })),
      OpenRoute("POST", api + "/me/player/previous",
                command([this] { track_ = (track_ + tracks_.size() - 1) % tracks_.size(); })),
  };
}

// The stand-alone fake's music service, with its three tracks.
std::unique_ptr<FakeDesk> StandaloneMusicDesk(const StandaloneAccount& /*account*/) {
  // The account is not consulted, since this desk issues and checks its own tokens.
  return std::make_unique<FakeMusicDesk>();
}

}  // namespace morvi::testing
