// The music service against the stand-in service on loopback: the sign-in
// as the browser plays it, the tokens on the keyring, the refresh rule, the
// gate and the player.
#include "music/spotify.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/events.h"
#include "app/core/settings.h"
#include "backend/fake_keyring.h"
#include "backend/session.h"
#include "backend/transport.h"
#include "music/callback_listener.h"
#include "music/spotify_player.h"
#include "net/loopback.h"
#include "testing/bounded_wait.h"
#include "testing/fake_backend.h"
#include "testing/fake_music_desk.h"
#include "testing/files.h"
#include "testing/recording_shell.h"
#include "testing/stand_in_opener.h"
#include "testing/temp_home.h"

namespace morvi {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeMusicDesk;

// Wall-clock seconds since the epoch, the unit the tests use for spotify_expires_at.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An address without a '?' is decoded as an empty query.
std::map<std::string, std::string> QueryOf(const std::string& url) {
  size_t q = url.find('?');
  return DecodeQuery(q == std::string::npos ? "" : url.substr(q + 1));
}

// Swaps the value of the first "key=" in the address, up to the next '&' or the end:
// "?code=a&state=b" with state and "forged" becomes "?code=a&state=forged". The key must be
// present, since replacing at npos throws, and the value goes in without URL encoding.
std::string Replaced(std::string url, const std::string& key, const std::string& value) {
  size_t at = url.find(key + "=");
  size_t end = url.find('&', at);
  return url.replace(at, end == std::string::npos ? std::string::npos : end - at,
                     key + "=" + value);
}

// Redirects are not followed, so the caller sees the 302 itself and can take the callback address
// from it. A failed request is recorded and gives a default response, and the test runs on to its
// own checks.
http::Response Get(const std::string& url) {
  http::Request r;
  r.url = url;
  r.follow_redirects = false;
  r.timeout = std::chrono::seconds(20);
  auto reply = http::Send(r, 1 << 20);
  EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error().Text());
  return reply ? *reply : http::Response{};
}

class SpotifyTest : public testing::TempHomeTest {
 public:
  using TempHomeTest::DataDir;
  // The backend has to exist before the options, because they take its addresses, and the options
  // are in place before the service that works with them.
  void SetUp() override {
    TempHomeTest::SetUp();
    keyring_ = std::make_unique<testing::FakeKeyring>(root_ / "bin");
    opener_ = std::make_unique<testing::StandInOpener>();
    backend_ = std::make_unique<testing::FakeBackend>();
    desk_ = std::make_unique<FakeMusicDesk>();
    desk_->Install(*backend_);
    shell_ = std::make_shared<testing::RecordingShell>();
    options_.emplace(
        SpotifyServiceOptions{.accounts_base = backend_->Url(FakeMusicDesk::kAccountsPath),
                              .api_base = backend_->Url(FakeMusicDesk::kApiPath),
                              .callback_port = 0});
    service_.emplace();
    // Starts from an empty record, so tokens left by an earlier case cannot make the account look
    // connected.
    Settings().Replace(StoredSettings{});
    fs::create_directories(DataDir());
    // The id is written with a space on both sides, which is what lets the sign-in test see that
    // it is trimmed.
    std::ofstream(DataDir() / "spotify.json")
        << R"({"client_id": " )" << FakeMusicDesk::kClientId << R"( "})";
  }
  void TearDown() override {
    service_.reset();
    options_.reset();
    Settings().Replace(StoredSettings{});
    opener_.reset();
    keyring_.reset();
    backend_.reset();
    desk_.reset();
    TempHomeTest::TearDown();
  }

  // Without `permitted` the user has no permissions at all. The session token is a recognisable
  // text, so a test can search the requests for it.
  CallContext Call(bool permitted = true) {
    auto user = std::make_shared<User>();
    if (permitted) user->permissions = {"launcher.play", kSpotifyPermission};
    return CallContext(shell_, {},
                       CallSession{.token = "session-token-of-the-backend", .user = user});
  }

  // The authorisation address the sign-in opened.
  std::string Authorisation(size_t nth = 1) {
    auto opened = opener_->Opened(nth);
    EXPECT_GE(opened.size(), nth);
    return opened.size() >= nth ? opened[nth - 1] : "";
  }
  // The account service's answer to the address: the callback address.
  std::string CallbackOf(const std::string& authorisation) {
    http::Response page = Get(authorisation);
    EXPECT_EQ(page.head.status, 302) << page.body;
    const std::string* location = http::FindHeader(page.head.headers, "Location");
    return location ? *location : "";
  }
  size_t EventsNamed(const char* name) {
    size_t n = 0;
    for (const auto& e : shell_->events()) n += e.name == name;
    return n;
  }
  // True at once when such an event has already come, so it cannot be used to wait for a second
  // one of the same name.
  bool WaitForEvent(const char* name) {
    return testing::WaitUntil([&] { return EventsNamed(name) > 0; });
  }
  // Signs in through the stand-ins.
  void Connect() {
    // A failed ASSERT leaves only this helper; the test that called it carries on.
    auto call = Call();
    ASSERT_TRUE(SpotifyStartAuth(call).has_value());
    http::Response page = Get(CallbackOf(Authorisation()));
    ASSERT_EQ(page.head.status, 200);
    ASSERT_TRUE(WaitForEvent(events::kSpotifyConnected.name));
  }
  std::string ConfigText() { return testing::ReadFileText(DataDir() / "config.json"); }

  std::unique_ptr<testing::FakeBackend> backend_;
  std::unique_ptr<FakeMusicDesk> desk_;
  std::unique_ptr<testing::FakeKeyring> keyring_;
  std::unique_ptr<testing::StandInOpener> opener_;
  std::optional<Scoped<SpotifyServiceOptions>> options_;
  std::optional<Scoped<SpotifyService>> service_;
  std::shared_ptr<testing::RecordingShell> shell_;
};

TEST_F(SpotifyTest, TheWholeSignInKeepsTheTokensOnTheKeyringOnly) {
  // Puts recognisable ids in the record first, so the header checks further down do not pass
  // merely because there was nothing to send.
  Settings().Update([](StoredSettings& s) {
    s.device_hash = "device-hash-of-this-machine";
    s.install_uuid = "install-id-of-this-machine";
  });
  auto call = Call();
  ASSERT_TRUE(SpotifyStartAuth(call).has_value());
  const std::string authorisation = Authorisation();
  // rfind with position 0 matches only at the start, so this is a prefix test.
  ASSERT_EQ(authorisation.rfind(backend_->Url("/music-accounts/authorize?"), 0), 0u)
      << authorisation;
  auto q = QueryOf(authorisation);
  EXPECT_EQ(q["client_id"], FakeMusicDesk::kClientId);  // trimmed from the file
  EXPECT_EQ(q["response_type"], "code");
  EXPECT_EQ(q["code_challenge_method"], "S256");
  // A SHA-256 digest has 256 bits and a base64 character holds 6, which makes 43 characters once
  // the padding is left off.
  EXPECT_EQ(q["code_challenge"].size(), 43u);
  EXPECT_EQ(q["state"].size(), 32u);
  // The options ask for port 0, so the address can only be compared with the port the listener
  // really got.
  EXPECT_EQ(q["redirect_uri"], "http://127.0.0.1:" + std::to_string((*service_)->ListenerPort()) +
                                   "/spotify-callback");
  EXPECT_FALSE(q["scope"].empty());

  http::Response page = Get(CallbackOf(authorisation));
  EXPECT_EQ(page.head.status, 200);
  EXPECT_NE(page.body.find("Spotify connected"), std::string::npos);
  ASSERT_TRUE(WaitForEvent(events::kSpotifyConnected.name));
  EXPECT_EQ(shell_->events().back().payload, FakeMusicDesk::kDisplayName);

  SpotifyStatus status = GetSpotifyStatus(call);
  EXPECT_TRUE(status.connected && status.configured && !status.restricted);
  EXPECT_EQ(status.display_name, FakeMusicDesk::kDisplayName);
  StoredSettings s = Settings().Get();
  // Checked as a lower bound because seconds may pass between the grant and this line.
  EXPECT_GT(s.spotify_expires_at, Now() + 3000);

  // The file keeps the expiry and the name; the keyring the tokens.
  json file = json::parse(ConfigText());
  EXPECT_EQ(file["spotify_display_name"], FakeMusicDesk::kDisplayName);
  EXPECT_EQ(file["spotify_expires_at"], s.spotify_expires_at);
  // Searches the raw text instead of named fields, so a token stored under an unexpected key is
  // caught too.
  EXPECT_EQ(ConfigText().find(s.spotify_access_token), std::string::npos);
  EXPECT_EQ(ConfigText().find(s.spotify_refresh_token), std::string::npos);
  json entry = json::parse(keyring_->Entry(kMusicKeyringAccount));
  EXPECT_EQ(entry["access_token"], s.spotify_access_token);
  EXPECT_EQ(entry["refresh_token"], s.spotify_refresh_token);
  EXPECT_NE(keyring_->Calls().find("account|spotify|"), std::string::npos);
  EXPECT_EQ(keyring_->Calls().find(s.spotify_refresh_token), std::string::npos)
      << "a token went on the keyring tool's command line";

  // Nothing of the backend's identity went to the music service.
  for (const auto& r : backend_->Requests()) {
    SCOPED_TRACE(r.path);
    EXPECT_FALSE(r.HasHeader("X-Morvi-Device"));
    EXPECT_FALSE(r.HasHeader("X-Morvi-Install"));
    EXPECT_EQ(r.Header("Authorization").find("session-token-of-the-backend"), std::string::npos);
  }
  // The listener goes once the page is out.
  EXPECT_TRUE(testing::WaitUntil([&] { return !(*service_)->ListenerRunning(); }));

  // A fresh start finds the tokens on the keyring.
  Settings().Replace(StoredSettings{});
  // A new service has not read the keyring yet. The record was emptied just before because the
  // keyring is consulted only when the record holds no tokens, so a connected status here can come
  // only from the keyring entry.
  Scoped<SpotifyService> restarted;
  EXPECT_TRUE(GetSpotifyStatus(call).connected);
}

// Each case gets a fresh fixture, so event counts, request counts and stored tokens start from
// nothing.
TEST_F(SpotifyTest, SignInFailuresAndRepeats) {
  struct Case {
    const char* name;
    // The fixture comes in as the argument. An ASSERT that fails inside ends just that case, and
    // the loop goes on to the next.
    std::function<void(SpotifyTest&)> run;
  };
  const std::vector<Case> cases = {
      {"a wrong state is an error and stores nothing",
       [](SpotifyTest& t) {
         auto call = t.Call();
         ASSERT_TRUE(SpotifyStartAuth(call).has_value());
         // The state is changed after the account service has answered, so the code is genuine and
         // the state is the only thing wrong.
         http::Response page = Get(Replaced(t.CallbackOf(t.Authorisation()), "state", "forged"));
         EXPECT_NE(page.body.find("Spotify sign-in failed"), std::string::npos);
         // Waiting for the error first gives the checks below that nothing happened a settled
         // point to look from.
         ASSERT_TRUE(t.WaitForEvent(events::kSpotifyAuthError.name));
         EXPECT_EQ(t.EventsNamed(events::kSpotifyConnected.name), 0u);
         EXPECT_TRUE(Settings().Get().spotify_access_token.empty());
         EXPECT_FALSE(t.keyring_->HasEntry(kMusicKeyringAccount));
         // No token request means the state is compared before the code is exchanged.
         EXPECT_EQ(t.backend_->RequestsTo("/music-accounts/api/token").size(), 0u);
       }},
      {"the service's refusal reaches the page as escaped text of 200 characters",
       [](SpotifyTest& t) {
         // 25 characters of markup and 300 of filler, 325 in total, go well past the limit of 200.
         t.desk_->DenyAuthorisation("<script>alert(1)</script>" + std::string(300, 'x'));
         auto call = t.Call();
         ASSERT_TRUE(SpotifyStartAuth(call).has_value());
         http::Response page = Get(t.CallbackOf(t.Authorisation()));
         EXPECT_EQ(page.body.find("<script>"), std::string::npos);
         EXPECT_NE(page.body.find("&lt;script&gt;"), std::string::npos);
         EXPECT_EQ(*http::FindHeader(page.head.headers, "Cache-Control"), "no-store");
         EXPECT_EQ(*http::FindHeader(page.head.headers, "Referrer-Policy"), "no-referrer");
         EXPECT_EQ(http::FindHeader(page.head.headers, "Content-Security-Policy")->find("script"),
                   std::string::npos);
         ASSERT_TRUE(t.WaitForEvent(events::kSpotifyAuthError.name));
         // The event carries the plain text, while the page carries the escaped form. The limit
         // covers the whole message: "Spotify answered: " takes 18 characters, leaving 182 for the
         // service's own words.
         std::string text = t.shell_->events().back().payload.get<std::string>();
         EXPECT_EQ(text.rfind("Spotify answered: <script>", 0), 0u);
         EXPECT_EQ(text.size(), kSpotifyPageErrorChars);
       }},
      {"a port in use is an error and opens no browser",
       [](SpotifyTest& t) {
         // Keeps a listening socket open for the whole case, so the port stays occupied when the
         // sign-in tries to bind it.
         auto held = ListenLoopback();
         ASSERT_TRUE(held.has_value());
         // Replaces the fixture's options until the case ends; only the callback port differs.
         Scoped<SpotifyServiceOptions> taken(
             SpotifyServiceOptions{.accounts_base = t.backend_->Url(FakeMusicDesk::kAccountsPath),
                                   .api_base = t.backend_->Url(FakeMusicDesk::kApiPath),
                                   .callback_port = held->port});
         auto call = t.Call();
         EXPECT_FALSE(SpotifyStartAuth(call).has_value());
         EXPECT_TRUE(t.opener_->Opened().empty());
         EXPECT_FALSE((*t.service_)->ListenerRunning());
       }},
      {"a browser that cannot be opened closes the listener",
       [](SpotifyTest& t) {
         t.opener_->HideOpener();
         auto call = t.Call();
         EXPECT_FALSE(SpotifyStartAuth(call).has_value());
         // There is no wait here: the slot has to be empty by the time the failed start returns,
         // not after a timer.
         EXPECT_FALSE((*t.service_)->ListenerRunning());
       }},
      {"a second start shuts the first listener",
       [](SpotifyTest& t) {
         auto call = t.Call();
         ASSERT_TRUE(SpotifyStartAuth(call).has_value());
         const int first = (*t.service_)->ListenerPort();
         ASSERT_TRUE(SpotifyStartAuth(call).has_value());
         EXPECT_NE((*t.service_)->ListenerPort(), first);
         // A refused connection shows the first socket is really closed, not just dropped from the
         // slot. Its sign-in address is dead with it, which is why the second one is used below.
         EXPECT_FALSE(ConnectLoopback(first, std::chrono::seconds(2)).has_value());
         // The second sign-in goes through.
         http::Response page = Get(t.CallbackOf(t.Authorisation(2)));
         EXPECT_EQ(page.head.status, 200);
         EXPECT_TRUE(t.WaitForEvent(events::kSpotifyConnected.name));
       }},
      {"a reloaded callback gives a neutral page and no second event",
       [](SpotifyTest& t) {
         auto call = t.Call();
         ASSERT_TRUE(SpotifyStartAuth(call).has_value());
         // Kept so the same address, with the same code and state, can be fetched twice. The
         // listener outlives the first answer by kSpotifyCallbackGrace, and the reload has to
         // arrive within that time.
         const std::string callback = t.CallbackOf(t.Authorisation());
         ASSERT_EQ(Get(callback).head.status, 200);
         http::Response again = Get(callback);
         EXPECT_NE(again.body.find("already been handled"), std::string::npos);
         EXPECT_EQ(t.EventsNamed(events::kSpotifyConnected.name), 1u);
         EXPECT_EQ(t.EventsNamed(events::kSpotifyAuthError.name), 0u);
         // A single token request shows the reload did not spend the code again.
         EXPECT_EQ(t.backend_->RequestsTo("/music-accounts/api/token").size(), 1u);
       }},
      {"without the permission nothing starts",
       [](SpotifyTest& t) {
         auto call = t.Call(false);
         auto started = SpotifyStartAuth(call);
         ASSERT_FALSE(started.has_value());
         EXPECT_TRUE(started.error().Has(ErrorCode::kUnauthorized));
         EXPECT_FALSE((*t.service_)->ListenerRunning());
       }},
      {"without a client id nothing starts",
       [](SpotifyTest& t) {
         // The fixture's options have no built-in id, so with the file gone there is no client id
         // left to find.
         fs::remove(t.DataDir() / "spotify.json");
         auto call = t.Call();
         auto started = SpotifyStartAuth(call);
         ASSERT_FALSE(started.has_value());
         EXPECT_EQ(started.error().Text(), kSpotifyNotConfiguredText);
         EXPECT_FALSE(GetSpotifyStatus(call).configured);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once, so the loop tears down before it sets up. The
    // framework's own TearDown then handles the last case.
    TearDown();
    SetUp();
    c.run(*this);
  }
}

// Signs in for real in each case, moves the expiry close to now, and compares the record before
// and after one call for a token.
TEST_F(SpotifyTest, RefreshRules) {
  struct Case {
    const char* name;
    int64_t expires_in;  // from now
    int refresh_status;  // what the service answers, 0: a new token
    bool rotate;
    bool refreshed;  // a refresh was sent
    bool ok;
    bool kept;  // the tokens are still there
  };
  // The margin is 30 seconds. A token with 36 left has 6 to spare, enough for the test to reach
  // the call, and is used as it is; one with exactly 30 left already counts as due.
  const std::vector<Case> cases = {
      {"a token that lasts longer than the margin is used as it is", 31 + 5, 0, false, false, true,
       true},
      {"a token within the margin is refreshed", 30, 0, false, true, true, true},
      {"a refresh without a new refresh token keeps the old one", 5, 0, false, true, true, true},
      {"a rotated refresh token replaces the old one", 5, 0, true, true, true, true},
      {"a refresh answered 500 keeps the tokens", 5, 500, false, true, false, true},
      {"a refresh answered 400 clears them", 5, 400, false, true, false, false},
      {"a refresh answered 401 clears them", 5, 401, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Connect();
    // Set only after Connect, so the sign-in itself is answered normally.
    desk_->FailRefreshes(c.refresh_status);
    desk_->RotateRefreshTokens(c.rotate);
    Settings().Update([&](StoredSettings& s) { s.spotify_expires_at = Now() + c.expires_in; });
    const StoredSettings before = Settings().Get();

    auto token = SpotifyAccessToken();
    EXPECT_EQ(token.has_value(), c.ok) << (token ? "" : token.error().Text());
    // Zero refreshes in the first row shows that the stored token was handed out without asking
    // the service.
    EXPECT_EQ(desk_->Refreshes(), c.refreshed ? 1 : 0);
    const StoredSettings after = Settings().Get();
    auto call = Call();
    EXPECT_EQ(GetSpotifyStatus(call).connected, c.kept);
    EXPECT_EQ(keyring_->HasEntry(kMusicKeyringAccount), c.kept);
    // A 400 or 401 means the service rejects the refresh itself, so the connection is dropped from
    // the record and the keyring. A 500 may pass, so there the tokens stay for a later try.
    if (!c.kept) {
      EXPECT_EQ(after.spotify_expires_at, 0);
      EXPECT_TRUE(token.error().Find(ErrorCode::kHttp)) << "the error lost the service's status";
      continue;
    }
    if (!c.ok) {
      EXPECT_EQ(after.spotify_access_token, before.spotify_access_token);
      EXPECT_EQ(token.error().Find(ErrorCode::kHttp)->http_status(), c.refresh_status);
      continue;
    }
    EXPECT_EQ(*token, after.spotify_access_token);
    // The access token changes exactly when a refresh ran, the refresh token only when the service
    // rotated it.
    EXPECT_EQ(after.spotify_access_token != before.spotify_access_token, c.refreshed);
    EXPECT_EQ(after.spotify_refresh_token != before.spotify_refresh_token, c.rotate);
    // The keyring must hold the current refresh token, or the next start would load one that has
    // been replaced.
    EXPECT_NE(keyring_->Entry(kMusicKeyringAccount).find(after.spotify_refresh_token),
              std::string::npos);
    // The refreshed token works at the service.
    EXPECT_TRUE(SpotifyNowPlaying(call).has_value());
  }
}

TEST_F(SpotifyTest, ConcurrentCallersRefreshOnce) {
  Connect();
  // With rotation on, a second refresh would replace the first one's tokens, and the callers would
  // not all hold the stored one.
  desk_->RotateRefreshTokens(true);
  // An expiry of now is inside the margin, so the stored token is due for every caller that looks
  // before the refresh is done.
  Settings().Update([](StoredSettings& s) { s.spotify_expires_at = Now(); });
  // Filled with failures, so a caller that never wrote its result shows up below. Each thread
  // writes its own element and the vector is not resized, so no lock is needed.
  std::vector<Result<std::string>> tokens(6, Fail("not run"));
  {
    // The inner scope ends by joining the threads, so the results are complete before they are
    // read.
    std::vector<std::jthread> callers;
    for (auto& t : tokens) callers.emplace_back([&t] { t = SpotifyAccessToken(); });
  }
  // Callers that waited for the lock must find the new token once they hold it, instead of
  // refreshing again.
  EXPECT_EQ(desk_->Refreshes(), 1);
  for (const auto& t : tokens) {
    ASSERT_TRUE(t.has_value()) << t.error().Text();
    EXPECT_EQ(*t, Settings().Get().spotify_access_token);
  }
}

TEST_F(SpotifyTest, WithoutThePermissionTheStatusIsRestrictedAndEmpty) {
  // Connected first, so the empty status comes from the missing permission and not from a missing
  // account.
  Connect();
  auto call = Call(false);
  json status = GetSpotifyStatus(call);
  // Compares the whole object, so a field added to SpotifyStatus has to be added here too.
  // `configured` is false although the client-id file is there: a restricted user learns nothing
  // of the set-up.
  EXPECT_EQ(status, json({{"connected", false},
                          {"display_name", ""},
                          {"configured", false},
                          {"restricted", true}}));
  // These three share a signature and fit one loop; SpotifyNowPlaying returns another type and is
  // checked separately.
  for (auto* method : {&SpotifyPlayPause, &SpotifyNext, &SpotifyPrev}) {
    auto st = method(call);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Has(ErrorCode::kUnauthorized));
  }
  EXPECT_FALSE(SpotifyNowPlaying(call).has_value());
  // The gate comes before the network, so not one player request was sent.
  EXPECT_TRUE(backend_->RequestsTo("/music-api/v1/me/player/*").empty());
}

TEST_F(SpotifyTest, TokensOfAnOlderFileMoveToTheKeyringOnce) {
  fs::create_directories(DataDir());
  // Both tokens start with "old-", so one search of the file finds either. The display name "Old
  // Name" does not match it and has to survive the move. The expiry of 99 is long past, which does
  // not stop the tokens from moving unchanged.
  std::ofstream(DataDir() / "config.json")
      << R"({"username": "p", "spotify_access_token": "old-access-0123456789abcdef0123",)"
         R"( "spotify_refresh_token": "old-refresh-0123456789abcdef012", "spotify_expires_at": 99,)"
         R"( "spotify_display_name": "Old Name"})";
  std::string plain;
  Settings().Replace(ReadSettingsFile(&plain));
  (*service_)->MoveFileTokensToKeyring();
  json entry = json::parse(keyring_->Entry(kMusicKeyringAccount));
  EXPECT_EQ(entry["access_token"], "old-access-0123456789abcdef0123");
  EXPECT_EQ(entry["refresh_token"], "old-refresh-0123456789abcdef012");
  EXPECT_EQ(ConfigText().find("old-"), std::string::npos);
  EXPECT_NE(ConfigText().find("Old Name"), std::string::npos);
  // The next start finds none in the file.
  keyring_->ClearCalls();
  Settings().Replace(ReadSettingsFile(&plain));
  (*service_)->MoveFileTokensToKeyring();
  EXPECT_EQ(keyring_->Calls(), "");
}

TEST_F(SpotifyTest, WithoutAKeyringTheTokensStayInMemory) {
  keyring_->SetMode("missing");
  Connect();
  auto call = Call();
  EXPECT_TRUE(GetSpotifyStatus(call).connected);
  // A keyring that is not there must not make the tokens fall back to the settings file.
  EXPECT_EQ(ConfigText().find(Settings().Get().spotify_access_token), std::string::npos);
  EXPECT_TRUE(SpotifyNowPlaying(call).has_value());
  // Disconnecting succeeds without a keyring as well, and clears both the connection and the name.
  ASSERT_TRUE(SpotifyDisconnect(call).has_value());
  EXPECT_FALSE(GetSpotifyStatus(call).connected);
  EXPECT_EQ(GetSpotifyStatus(call).display_name, "");
}

// Needs no fixture, since TrackFromDocument works on the document alone.
TEST(SpotifyTrackTest, TheDocumentReadsAsThePanelShowsIt) {
  struct Case {
    json doc;
    const char* art;
    const char* artist;
  };
  // The images are named u0, u1 and so on, so the expected address tells which index was picked.
  auto doc = [](int images, json artists) {
    json list = json::array();
    for (int i = 0; i < images; ++i)
      list.push_back({{"url", "u" + std::to_string(i)}, {"width", 1}});
    return json{{"is_playing", true},
                {"progress_ms", 1500},
                {"device", {{"name", "Phone"}, {"volume_percent", 70}}},
                {"item",
                 {{"name", "Song"},
                  {"duration_ms", 9000},
                  {"artists", artists},
                  {"album", {{"name", "Record"}, {"images", list}}},
                  {"external_urls", {{"spotify", "https://open.example/t"}}}}}};
  };
  // The middle image is at size / 2: index 1 of three, 0 of one, 2 of four, and none for an empty
  // list. In the last row the artists are a string, which reads as missing and not as an error.
  const std::vector<Case> cases = {
      {doc(3, json::array({{{"name", "A"}}, {{"name", "B"}}})), "u1", "A, B"},
      {doc(1, json::array({{{"name", "A"}}})), "u0", "A"},
      {doc(0, json::array()), "", ""},
      {doc(4, "not a list"), "u2", ""},
  };
  for (const auto& c : cases) {
    SpotifyTrack t = TrackFromDocument(c.doc);
    EXPECT_EQ(t.album_art_url, c.art);
    EXPECT_EQ(t.artist, c.artist);
    EXPECT_TRUE(t.has_active && t.is_playing);
    EXPECT_EQ(t.title, "Song");
    EXPECT_EQ(t.duration_ms, 9000);
    EXPECT_EQ(t.progress_ms, 1500);
    EXPECT_EQ(t.device, "Phone");
    EXPECT_EQ(t.volume_pct, 70);
    EXPECT_EQ(t.track_url, "https://open.example/t");
  }
  // A null item has no name, so the title stays empty and nothing counts as active.
  EXPECT_FALSE(TrackFromDocument(json{{"is_playing", false}, {"item", nullptr}}).has_active);
}

TEST_F(SpotifyTest, PlaybackCommandsFollowThePlayer) {
  Connect();
  auto call = Call();
  desk_->SetIdle();
  // An idle player is a success with an empty track, not an error.
  auto idle = SpotifyNowPlaying(call);
  ASSERT_TRUE(idle.has_value()) << idle.error().Text();
  EXPECT_FALSE(idle->has_active);

  // Paused, not idle: the track is still reported.
  desk_->SetPlaying(false);
  auto track = SpotifyNowPlaying(call);
  ASSERT_TRUE(track.has_value());
  EXPECT_EQ(track->title, "First Light");
  EXPECT_EQ(track->artist, "Aurora Band, Guest Singer");
  EXPECT_EQ(track->album_art_url, "https://images.music.test/music-images/cover-0-1.jpg");
  EXPECT_EQ(track->album_art_path, "");  // no image handler to serve it

  // Each call reads the state and sends the opposite, so the first one plays and the second
  // pauses, which gives the one request of each kind counted below.
  ASSERT_TRUE(SpotifyPlayPause(call).has_value());
  EXPECT_TRUE(desk_->Playing());
  ASSERT_TRUE(SpotifyPlayPause(call).has_value());
  EXPECT_FALSE(desk_->Playing());
  EXPECT_EQ(backend_->RequestsTo("/music-api/v1/me/player/play").size(), 1u);
  EXPECT_EQ(backend_->RequestsTo("/music-api/v1/me/player/pause").size(), 1u);
  ASSERT_TRUE(SpotifyNext(call).has_value());
  ASSERT_TRUE(SpotifyNext(call).has_value());
  ASSERT_TRUE(SpotifyPrev(call).has_value());
  // Two steps forward and one back from track 0: 1, 2, 1.
  EXPECT_EQ(desk_->TrackIndex(), 1u);
  for (const auto& r : backend_->RequestsTo("/music-api/v1/me/player/next"))
    EXPECT_EQ(r.Header("Authorization"), "Bearer " + Settings().Get().spotify_access_token);

  // An idle player refuses a command: the error carries the status and body.
  desk_->SetIdle();
  auto refused = SpotifyNext(call);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Find(ErrorCode::kHttp)->http_status(), 404);
  EXPECT_NE(refused.error().Text().find("NO_ACTIVE_DEVICE"), std::string::npos);
  // Idle play/pause sends play.
  backend_->ClearRequests();
  (void)SpotifyPlayPause(call);
  // The idle player reads as not playing, which selects play. The result was ignored because only
  // the choice of command matters here.
  EXPECT_EQ(backend_->RequestsTo("/music-api/v1/me/player/play").size(), 1u);
}

// The local image handler as the player sees it: the addresses it was
// handed and the path it answers for each; the player's sink while it
// lives.
class RecordingCoverSink : public MusicCoverSink {
 public:
  // Registers itself for its lifetime, so two of these must not overlap: the end of one would
  // clear the other. Copying is ruled out because the global pointer refers to this very object.
  RecordingCoverSink() { SetMusicCoverSink(this); }
  ~RecordingCoverSink() override { SetMusicCoverSink(nullptr); }
  RecordingCoverSink(const RecordingCoverSink&) = delete;
  RecordingCoverSink& operator=(const RecordingCoverSink&) = delete;
  // The address is recorded even when it is refused, and the path is numbered by how many have
  // come in so far, so the first gives "/local/1".
  std::string AddMusicCover(const std::string& address) override {
    std::lock_guard lock(mu_);
    added_.push_back(address);
    return refuse_ ? "" : "/local/" + std::to_string(added_.size());
  }
  // Returns a copy taken under the lock, so the caller can read it while more addresses come in.
  std::vector<std::string> added() {
    std::lock_guard lock(mu_);
    return added_;
  }
  void Refuse() {
    std::lock_guard lock(mu_);
    refuse_ = true;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> added_;
  bool refuse_ = false;
};

TEST_F(SpotifyTest, TheCoverReachesThePageThroughTheImageHandler) {
  Connect();
  // Lives until the end of the test body, so the sink is unregistered before TearDown runs.
  RecordingCoverSink sink;
  auto call = Call();
  desk_->SetPlaying(true);
  auto first = SpotifyNowPlaying(call);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(first->album_art_url, FakeMusicDesk::CoverUrl(0, 1));
  EXPECT_EQ(first->album_art_path, "/local/1");
  EXPECT_EQ(sink.added(), std::vector<std::string>{FakeMusicDesk::CoverUrl(0, 1)});

  // A play/pause reads the player too, but shows nothing.
  ASSERT_TRUE(SpotifyPlayPause(call).has_value());
  // SpotifyPlayPause uses NowPlaying directly, below the step that hands covers to the sink.
  EXPECT_EQ(sink.added().size(), 1U);
  // A refused address leaves the page without a cover; an album without
  // images hands nothing over.
  sink.Refuse();
  auto refused = SpotifyNowPlaying(call);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->album_art_path, "");
  // Going back from track 0 wraps round to the last one.
  ASSERT_TRUE(SpotifyPrev(call).has_value());  // the third track: no images
  auto bare = SpotifyNowPlaying(call);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->album_art_url, "");
  EXPECT_EQ(bare->album_art_path, "");
  // The first cover and the refused one make two; the album without images has no address, so the
  // sink was not called for it.
  EXPECT_EQ(sink.added().size(), 2U);
}

}  // namespace
}  // namespace morvi
