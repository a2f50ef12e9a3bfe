// An in-process stand-in for the game's web backend: plain HTTP or HTTPS on
// 127.0.0.1 with an ephemeral port. It records every request and answers
// from per-test handlers; replies can be slow, stall, be chunked, redirect,
// or be of an exact size.
//
//   FakeBackend backend;
//   backend.UseAsBackend();  // the client now talks to it
//   backend.On(endpoints::kLauncherStatus, JsonReply({{"version", "3.04"}}));
//   ...
//   EXPECT_EQ(backend.LastRequest().Header("Authorization"), "Bearer t");
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/endpoints.h"

namespace morvi::testing {

// One part of a multipart/form-data request.
struct RecordedFormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;      // decoded
  std::string raw_path;  // as it was sent, escapes kept
  std::string query;     // raw, without "?"
  // The decoded values of the named segments ("{id}") of the route that
  // answered, when its path is a template.
  std::map<std::string, std::string, std::less<>> params;
  // As the server library delivers them (sorted by name, not in wire order).
  std::vector<std::pair<std::string, std::string>> headers;
  // The body; empty for a multipart form, whose parts are in `form`.
  std::string body;
  std::vector<RecordedFormPart> form;
  int remote_port = 0;

  // The first value of the header (case-insensitive), or "".
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The body as JSON, or a discarded value when it is not JSON.
  nlohmann::json Json() const;
  // The form part called `name`, or null.
  const RecordedFormPart* Part(std::string_view name) const;
  // The value of the named segment, or "".
  std::string Param(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Waited before the status line goes out (slow headers).
  std::chrono::milliseconds delay{0};
  // Waited after the head went out, before the body (a stall).
  std::chrono::milliseconds stall{0};
  // Sent with chunked transfer encoding and no length (a file too).
  bool chunked = false;
  // Waited before each piece of the body after the first (a slow but
  // moving transfer).
  std::chrono::milliseconds pace{0};
  // When set, the body is this file, read as it is sent (its size is the
  // length); `body` is then unused.
  std::string file;
};

Reply JsonReply(const nlohmann::json& body, int status = 200);
// A reply whose body is a JSON text of exactly `size` bytes (at least 2).
Reply JsonOfSize(size_t size, int status = 200);
// A reply of `size` bytes of binary data.
Reply BytesOfSize(size_t size, int status = 200);
// An HTML error page, as a proxy in front of the backend sends.
Reply HtmlPage(int status);
// A reply with no body.
Reply EmptyReply(int status);
Reply Redirect(std::string location, int status = 302);
// The file at `path` as a download: its length, and its bytes read as they
// go out; 404 when there is no such file, as a file server answers.
Reply FileReply(const std::string& path);

class FakeBackend {
 public:
  // kHttpsOtherName serves a certificate from the test authority that
  // names another host, not 127.0.0.1.
  enum class Scheme { kHttp, kHttps, kHttpsOtherName };
  using Handler = std::function<Reply(const RecordedRequest&)>;

  explicit FakeBackend(Scheme scheme = Scheme::kHttp);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // "http://127.0.0.1:PORT" (or https).
  const std::string& base() const;
  std::string Url(std::string_view path) const;
  int port() const;

  // Points the backend client at this server (and, for HTTPS, makes it
  // trust the test authority) until the fake is destroyed.
  void UseAsBackend() const;

  // Answers `method` requests to `path`; a path ending in "*" matches every
  // path that starts with what comes before it, and a segment "{name}"
  // matches one segment of the path as it was sent (its value in
  // RecordedRequest::params). Later handlers win.
  void On(std::string method, std::string path, Handler handler);
  void On(std::string method, std::string path, Reply reply);
  // Answers the endpoint of the client's table, by its method and path;
  // `suffix` follows the path ("*" for every suffix).
  void On(const api::Endpoint& endpoint, Handler handler, const std::string& suffix = {});
  void On(const api::Endpoint& endpoint, Reply reply, const std::string& suffix = {});
  // Unmatched requests get 404 {"error": "not found"}.

  // Called with every request and the reply it got, on the server's
  // threads, before the reply goes out.
  using Observer = std::function<void(const RecordedRequest&, const Reply&)>;
  void OnServed(Observer observer);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(std::string_view path) const;
  // The requests that the endpoint's path (a template too) matches.
  std::vector<RecordedRequest> RequestsTo(const api::Endpoint& endpoint) const;
  // The last request; an empty record when there was none.
  RecordedRequest LastRequest() const;
  size_t RequestCount() const;
  // Distinct client connections seen so far.
  size_t Connections() const;
  // The most requests that were being answered at the same time.
  int PeakConcurrent() const;
  void ClearRequests();

  // The PEM file of the authority that signs every HTTPS fake backend's
  // certificate (made once per process). The certificate is also valid for
  // the game client's release host, which tests map to the fake backend.
  static const std::string& CaFile();
  // An address on 127.0.0.1 where nothing listens.
  static std::string ClosedPortUrl();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvi::testing
