// The loopback listener that takes the account service's answer to one
// sign-in: one GET of the callback path, whose state must match the one
// the sign-in sent. The first such answer claims the listener; a later one
// (a reload) gets a neutral page and changes nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "app/core/error.h"
#include "app/core/shell_context.h"
#include "net/loopback.h"

namespace morvi {

class SpotifyService;

// What one sign-in sent, and where its answer goes.
struct SpotifySignInRequest {
  std::string state;
  std::string verifier;
  std::string client_id;
  std::shared_ptr<ShellContext> shell;  // null: events go nowhere
};

// The page the callback answers with: a small self-contained document,
// never cached, never referred, with no script allowed; `message` goes in
// as escaped text. The whole HTTP response.
std::string SpotifyCallbackResponse(int status, const std::string& title,
                                    const std::string& message);

// The decoded values of an encoded query ("a=1&b=x%20y"); the first of a
// repeated key counts.
std::map<std::string, std::string> DecodeQuery(std::string_view query);

// `text` cut to at most `max_chars` characters (UTF-8 code points).
std::string CutChars(std::string_view text, size_t max_chars);

class SpotifyCallbackListener : public std::enable_shared_from_this<SpotifyCallbackListener> {
 public:
  using Clock = std::chrono::steady_clock;

  // Binds 127.0.0.1:`port` (0: any) and starts serving; a port that cannot
  // be bound is an error.
  static Result<std::shared_ptr<SpotifyCallbackListener>> Start(SpotifyService& service, int port,
                                                                SpotifySignInRequest request);
  ~SpotifyCallbackListener() { Stop(); }
  SpotifyCallbackListener(const SpotifyCallbackListener&) = delete;
  SpotifyCallbackListener& operator=(const SpotifyCallbackListener&) = delete;

  int port() const { return port_; }
  const std::string& redirect_uri() const { return redirect_uri_; }

  // Waits until the listener's end is due (its lifetime, or the grace after
  // a handled callback), it is stopped, or `stop` is requested.
  void WaitForEnd(const std::stop_token& stop);
  // Wakes the waiter.
  void Wake();
  // Closes the port and ends the callbacks under way (their requests to the
  // service are cancelled).
  void Stop();

 private:
  SpotifyCallbackListener(SpotifyService& service, SpotifySignInRequest request)
      : service_(service), request_(std::move(request)) {}
  void Serve(const AcceptedConnection& conn, const std::stop_token& stop);
  // The response to a callback with these query values.
  std::string Handle(const std::map<std::string, std::string>& query, const std::stop_token& stop);
  // Ends the listener once the page has had its time to go out.
  void ScheduleShutdown();
  void Emit(const char* event, const std::string& payload);

  SpotifyService& service_;
  const SpotifySignInRequest request_;
  const std::shared_ptr<BurstLog> refusals_ = std::make_shared<BurstLog>();

  std::mutex mu_;  // guards the fields below; the three first are set once, ready_ then true
  std::unique_ptr<LoopbackServer> server_;
  int port_ = 0;
  std::string redirect_uri_;
  bool ready_ = false;
  std::condition_variable_any cv_;
  Clock::time_point end_ = Clock::now() + std::chrono::seconds(300);
  bool stopped_ = false;
  bool settled_ = false;  // a callback has had its answer
};

}  // namespace morvi
