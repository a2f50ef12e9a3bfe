/*
 * Serves one sign-in callback over loopback HTTP and runs the slot that holds the current sign-in.
 * StartAuth starts a listener, gives it a timer and opens the browser with a matching state and
 * challenge; the browser's redirect then reaches Serve, which parses the request and passes the
 * query to Handle. Handle trades the code for tokens, stores them, tells the shell and shortens
 * the listener's life. Each listener guards its own state with mu_, while slot_mu_ guards the
 * slot, and server workers are joined without mu_ held because they take it themselves.
 */
#include "music/callback_listener.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "app/core/browser.h"
#include "app/core/events.h"
#include "app/core/launcher_log.h"
#include "app/core/settings.h"
#include "app/core/text_util.h"
#include "backend/request_target.h"
#include "music/spotify.h"

namespace morvi {

namespace {

using Clock = SpotifyCallbackListener::Clock;

// The browser's request: a request line and headers, each line bounded, all
// of it within a few seconds of the accept.
constexpr size_t kMaxRequestLineBytes = 8192;
constexpr int kMaxHeaderLines = 100;
constexpr std::chrono::seconds kRequestReadLimit{5};

constexpr const char* kSuccessTitle = "Spotify connected";
constexpr const char* kFailureTitle = "Spotify sign-in failed";
constexpr const char* kNeutralTitle = "Morvi Launcher";
constexpr const char* kSuccessMessage =
    "Your Spotify account is connected to the Morvi Launcher. You can close this tab.";
constexpr const char* kNeutralMessage =
    "This sign-in has already been handled. You can close this tab and return to the launcher.";

// Escapes in one pass over the input, so the ampersands it writes are not escaped again. Both
// quote characters are covered too, which keeps the result usable inside an attribute.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes form encoding: a plus is a space and a percent with two hex digits is one byte. A percent
// without two hex digits after it stays as it stands, so "5%" and "%zz" come out unchanged.
std::string DecodeComponent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 &&
               HexValue(s[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the slash; the step of 2 plus the loop's own skips the
      // whole triplet.
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// Splits on the raw separators before decoding, so an encoded "%26" or "%3D" stays part of its
// value. A key without "=" gets an empty value, and a pair with an empty key is dropped.
std::map<std::string, std::string> DecodeQuery(std::string_view query) {
  std::map<std::string, std::string> values;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    std::string key = DecodeComponent(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : DecodeComponent(pair.substr(eq + 1));
    // emplace leaves an existing entry alone, which is what makes the first of a repeated key win.
    if (!key.empty()) values.emplace(std::move(key), std::move(value));
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return values;
}

// Counts only lead bytes and cuts just before the first character over the limit, so a multibyte
// character is never split. With "aéb" and a limit of 2, the cut falls at the "b", byte 3, and
// "aé" is returned whole.
std::string CutChars(std::string_view text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation
    if (chars == max_chars) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

std::string SpotifyCallbackResponse(int status, const std::string& title,
                                    const std::string& message) {
  // The body is built first because Content-Length needs its final size in bytes, after escaping.
  std::string body =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + EscapeHtml(title) +
      "</title><style>body{font-family:sans-serif;background:#0f1012;color:#e8e8ea;display:flex;"
      "align-items:center;justify-content:center;height:100vh;margin:0}main{max-width:32em;"
      "padding:2em;text-align:center}</style></head><body><main><h1>" +
      EscapeHtml(title) + "</h1><p>" + EscapeHtml(message) + "</p></main></body></html>\n";
  // Any status other than 200 and 404 gets the reason of 405, so a new status needs its own case
  // here.
  const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Method Not Allowed";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Cache-Control: no-store\r\n"
         "Referrer-Policy: no-referrer\r\n"
         "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Connection: close\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

Result<std::shared_ptr<SpotifyCallbackListener>> SpotifyCallbackListener::Start(
    SpotifyService& service, int port, SpotifySignInRequest request) {
  // The constructor is private, so make_shared could not reach it.
  std::shared_ptr<SpotifyCallbackListener> listener(
      new SpotifyCallbackListener(service, std::move(request)));
  listener->end_ = Clock::now() + kSpotifyListenerLifetime;
  // The server's workers end before the listener does: Stop joins them.
  SpotifyCallbackListener* self = listener.get();
  ServeOptions options{
      .what = "Spotify callback listener", .refusals = listener->refusals_, .port = port};
  // Workers may run Serve as soon as the server starts, before the port is known here; Serve
  // therefore waits for ready_.
  auto server = LoopbackServer::Start(
      std::move(options),
      [self](const AcceptedConnection& conn, std::stop_token stop) { self->Serve(conn, stop); });
  if (!server) return Fail(server.error());
  // The server, port and address are filled in under the lock before ready_ turns true, so a
  // worker that has seen ready_ can read them complete.
  std::lock_guard lock(listener->mu_);
  listener->port_ = (*server)->port();
  listener->redirect_uri_ =
      "http://127.0.0.1:" + std::to_string(listener->port_) + kSpotifyCallbackPath;
  listener->server_ = std::move(*server);
  listener->ready_ = true;
  listener->cv_.notify_all();
  return listener;
}

void SpotifyCallbackListener::WaitForEnd(const std::stop_token& stop) {
  std::unique_lock lock(mu_);
  while (!stopped_ && !stop.stop_requested()) {
    // The end may be brought forward during the wait, so each round waits for a copy. The wait
    // also ends when end_ differs from that copy, and the loop then starts again with the new
    // time.
    const auto end = end_;
    if (Clock::now() >= end) return;
    cv_.wait_until(lock, stop, end, [&] { return stopped_ || end_ != end; });
  }
}

void SpotifyCallbackListener::Wake() {
  std::lock_guard lock(mu_);
  cv_.notify_all();
}

// May be called repeatedly, and also when the server never started, since the pointer is then
// null.
void SpotifyCallbackListener::Stop() {
  LoopbackServer* server = nullptr;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
    // Only the pointer is taken under the lock. Joining the workers while holding mu_ would
    // deadlock with one that needs it in Serve, Handle or ScheduleShutdown.
    server = server_.get();
  }
  if (server) server->Stop();
}

void SpotifyCallbackListener::ScheduleShutdown() {
  std::lock_guard lock(mu_);
  // The minimum lets the grace only shorten the listener's life: a callback handled just before
  // the end does not prolong it.
  end_ = std::min(end_, Clock::now() + kSpotifyCallbackGrace);
  cv_.notify_all();
}

void SpotifyCallbackListener::Emit(const char* event, const std::string& payload) {
  if (request_.shell) request_.shell->Emit(event, payload);
}

void SpotifyCallbackListener::Serve(const AcceptedConnection& conn, const std::stop_token& stop) {
  {
    // A connection may come before Start has filled in the address.
    std::unique_lock lock(mu_);
    // Stop sets stopped_ and a server stop trips the token, so a worker is not left waiting if the
    // address never gets filled in.
    cv_.wait(lock, stop, [&] { return ready_ || stopped_; });
    if (!ready_) return;
  }
  // Only the user's own processes (the browser) may answer the sign-in.
  auto owner = LoopbackPeerUid(conn.fd);
  // A peer whose user cannot be determined is turned away like one of another user, without any
  // response.
  if (!owner || *owner != ::geteuid()) {
    refusals_->Note("Spotify callback listener: refused a connection of another user");
    return;
  }
  // Writing the page never takes longer than the listener's shutdown bound.
  timeval send_limit{.tv_sec = kSpotifyShutdownDeadline.count(), .tv_usec = 0};
  (void)::setsockopt(conn.fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);

  LineReader reader(conn.fd);
  // One deadline, counted from the accept, covers the request line and all the headers, so a
  // client that sends slowly gains no time with each line.
  const auto deadline = conn.accepted + kRequestReadLimit;
  auto line = reader.Next(kMaxRequestLineBytes, deadline);
  if (!line) return;
  std::string request_line(TrimSpace(*line));
  // The headers are read up to the blank line and their contents ignored. If none of the first 100
  // lines is blank, the connection ends without an answer.
  for (int i = 0;; ++i) {
    if (i == kMaxHeaderLines) return;
    auto header = reader.Next(kMaxRequestLineBytes, deadline);
    if (!header) return;
    if (TrimSpace(*header).empty()) break;
  }
  // "GET /spotify-callback?... HTTP/1.1"
  size_t sp1 = request_line.find(' ');
  // The target lies between the first and the last space. For "GET /x?a=1 HTTP/1.1" these are at 3
  // and 10, so the 6 characters from 4 on are taken. A line with fewer than two spaces is dropped.
  size_t sp2 = request_line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return;
  std::string method = request_line.substr(0, sp1);
  std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t q = target.find('?');
  std::string path = target.substr(0, q);
  std::string response;
  // The path is tested before the method, so a wrong path is 404 whatever the method. Browsers may
  // ask for other paths, such as an icon, and these must not reach Handle and use up the sign-in.
  if (path != kSpotifyCallbackPath) {
    response = SpotifyCallbackResponse(404, kNeutralTitle, "There is nothing here.");
  } else if (method != "GET") {
    response = SpotifyCallbackResponse(405, kNeutralTitle, "There is nothing here.");
  } else {
    response = Handle(DecodeQuery(q == std::string::npos ? "" : target.substr(q + 1)), stop);
  }
  (void)SendAll(conn.fd, response);
  (void)::shutdown(conn.fd, SHUT_WR);
}

// Runs on a server worker, so it must end the listener through ScheduleShutdown: Stop would join
// the very thread it is called from.
std::string SpotifyCallbackListener::Handle(const std::map<std::string, std::string>& query,
                                            const std::stop_token& stop) {
  auto value = [&](const char* key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };
  const std::string state = value("state"), code = value("code"), error = value("error");
  {
    // Test and set happen under one lock, so of two callbacks arriving together just one goes on
    // to the exchange. The lock is released before the network calls, which keeps Stop from
    // waiting on them for mu_.
    std::lock_guard lock(mu_);
    if (settled_) return SpotifyCallbackResponse(200, kNeutralTitle, kNeutralMessage);
    settled_ = true;
  }
  // Shared ending of the failures below: the same shortened text goes to the shell and the page.
  // The page is sent with status 200, as the HTTP request itself was answered.
  auto fail = [&](const std::string& why) {
    std::string text = CutChars(EscapeControl(why), kSpotifyPageErrorChars);
    // A sign-in that a newer one replaced ends without a word.
    if (!stop.stop_requested()) Emit(events::kSpotifyAuthError.name, text);
    ScheduleShutdown();
    return SpotifyCallbackResponse(200, kFailureTitle, text);
  };
  if (!error.empty()) return fail("Spotify answered: " + error);
  // The comparison takes the same time wherever the strings differ, so timing does not tell how
  // much of the state was right.
  if (!ConstantTimeEqual(state, request_.state)) return fail(kSpotifyStateMismatchText);
  if (code.empty()) return fail("Spotify sent no authorisation code.");

  // The redirect address has to be the one sent in the authorize request, or the account service
  // rejects the code. The stop token lets Stop cancel the exchange.
  auto tokens =
      ExchangeSpotifyCode(code, request_.verifier, redirect_uri_, request_.client_id, stop);
  if (!tokens) return fail(tokens.error().Text());
  // The reply gives a lifetime in seconds, while the settings keep a point in wall-clock time: at
  // 1000 with a lifetime of 3600, 4600 is stored.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  Settings().Update([&](StoredSettings& s) {
    s.spotify_access_token = tokens->access_token;
    s.spotify_refresh_token = tokens->refresh_token;
    s.spotify_expires_at = now + tokens->expires_in;
  });
  // The name is optional: the tokens are already in place, so a failed or empty profile does not
  // fail the sign-in.
  if (auto name = FetchSpotifyProfile(tokens->access_token, stop); name && !name->empty())
    Settings().Update([&](StoredSettings& s) { s.spotify_display_name = *name; });
  // Comes after the name is set, because SaveTokens also saves the settings record that holds it.
  service_.SaveTokens();
  Emit(events::kSpotifyConnected.name, Settings().Get().spotify_display_name);
  ScheduleShutdown();
  return SpotifyCallbackResponse(200, kSuccessTitle, kSuccessMessage);
}

// --- the slot -----------------------------------------------------------

Status SpotifyService::StartAuth(CallContext& call, const std::string& client_id) {
  // Held for the whole start, so two sign-ins cannot overlap. A callback worker can still finish
  // meanwhile, as SaveTokens uses store_mu_ rather than this lock.
  std::lock_guard lock(slot_mu_);
  // The old listener goes first because the new one may ask for the same port. If a later step
  // fails, the slot stays empty.
  if (slot_) {
    auto old = std::move(slot_);
    old->Stop();
  }
  // 48 random bytes become 64 base64url characters, within the 43 to 128 that PKCE allows for a
  // verifier; 24 bytes become a state of 32.
  auto verifier = RandomURLSafeString(48);
  auto state = RandomURLSafeString(24);
  if (!verifier || !state) return Fail("Could not start the Spotify sign-in: no random source");
  auto started = SpotifyCallbackListener::Start(
      *this, Current<SpotifyServiceOptions>()->callback_port,
      SpotifySignInRequest{*state, *verifier, client_id, call.shared_shell()});
  if (!started) {
    AppendLauncherLog("Spotify sign-in listener could not start: " + started.error().Text());
    return Fail("Could not open the Spotify sign-in listener", started.error());
  }
  std::shared_ptr<SpotifyCallbackListener> listener = *started;

  // The timer captures the listener weakly, so a timer that has not yet run or has finished
  // waiting does not keep it alive. Its wake callback ends the wait early when the timer is
  // stopped.
  auto ended = timers_.Start(
      "Spotify sign-in timer",
      [this, weak = std::weak_ptr(listener)](const std::stop_token& stop) {
        if (auto l = weak.lock()) l->WaitForEnd(stop);
        if (stop.stop_requested()) return;
        if (auto l = weak.lock()) ShutDownIfCurrent(l);
      },
      [weak = std::weak_ptr(listener)] {
        if (auto l = weak.lock()) l->Wake();
      });
  if (!ended) {
    listener->Stop();
    return Fail("Could not start the Spotify sign-in", ended.error());
  }

  // Only the hash of the verifier passes through the browser; the verifier itself goes out later,
  // with the token request.
  api::Query query;
  query.Set("client_id", client_id)
      .Set("response_type", "code")
      .Set("redirect_uri", listener->redirect_uri())
      .Set("code_challenge_method", "S256")
      .Set("code_challenge", SpotifyChallenge(*verifier))
      .Set("state", *state)
      .Set("scope", kSpotifyScopes);
  std::string address =
      Current<SpotifyServiceOptions>()->accounts_base + "/authorize?" + query.Encode();
  // The listener is already serving here, so a redirect that comes back at once finds an open
  // port.
  if (auto opened = OpenInBrowser(address); !opened) {
    listener->Stop();
    return Fail("Could not open the browser for the Spotify sign-in", opened.error());
  }
  // The slot is filled only after every step has worked. On the failures above, the stopped
  // listener's timer finds another value in the slot and leaves it alone.
  slot_ = std::move(listener);
  return {};
}

void SpotifyService::ShutDownIfCurrent(const std::shared_ptr<SpotifyCallbackListener>& listener) {
  std::lock_guard lock(slot_mu_);
  // A timer can fire for a listener that a newer sign-in has replaced; comparing first keeps it
  // from closing the newer one.
  if (slot_ != listener) return;
  slot_.reset();
  listener->Stop();
}

bool SpotifyService::ListenerRunning() {
  std::lock_guard lock(slot_mu_);
  return slot_ != nullptr;
}

int SpotifyService::ListenerPort() {
  std::lock_guard lock(slot_mu_);
  return slot_ ? slot_->port() : 0;
}

}  // namespace morvi
