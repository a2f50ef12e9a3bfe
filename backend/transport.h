// The HTTP transport that every backend request goes through: one process-
// wide connection pool, the client identification and flag headers, the
// size-limited body read, and a streaming form for downloads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/error.h"
#include "app/core/instance.h"

namespace morvi::http {

using Duration = std::chrono::milliseconds;

struct Header {
  std::string name;
  std::string value;
};
// Headers in the order they are sent or were received.
using Headers = std::vector<Header>;

// One part of a multipart/form-data body: a text field, or a file when
// `filename` is set.
struct FormPart {
  std::string name;
  std::string data;
  std::string filename;
  std::string content_type;  // "" lets the part go without a type
};

// The value of the first header called `name` (case-insensitive), or null.
const std::string* FindHeader(const Headers& headers, std::string_view name);
// Sets `name` to `value`, replacing every earlier value; a new header goes
// to the end.
void SetHeader(Headers& headers, std::string_view name, std::string value);
// Removes every header called `name`.
void RemoveHeader(Headers& headers, std::string_view name);
// The length a head announces: its Content-Length when that is a plain
// decimal number (one too long for 64 bits reads as the largest).
std::optional<int64_t> ContentLength(const Headers& headers);

inline constexpr std::string_view kClientIdHeader = "User-Agent";
inline constexpr std::string_view kClientFlagHeader = "X-Morvi-Launcher";
inline constexpr std::string_view kBearerHeader = "Authorization";
inline constexpr std::string_view kDeviceHashHeader = "X-Morvi-Device";
inline constexpr std::string_view kInstallIdHeader = "X-Morvi-Install";

// The client identification value: a fixed prefix and the launcher version.
std::string ClientIdentification();

// The headers a request leaves with: a request whose client identification
// names the product and whose flag is "1" is sent as it is; any other gets
// the identification (when it does not name the product) and the flag.
// `headers` itself is never changed.
bool HasClientHeaders(const Headers& headers);
Headers WithClientHeaders(const Headers& headers);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Sent as the request body when set (also when empty).
  std::optional<std::string> body;
  // When not empty, sent as a multipart/form-data body in place of `body`,
  // with its own content type and boundary.
  std::vector<FormPart> form;
  // Bound on the whole exchange: waiting for a connection, redirects and
  // the body. Zero means none.
  Duration timeout{0};
  // Bound on opening the connection (TCP and TLS). Zero means libcurl's own.
  Duration connect_timeout{0};
  // The exchange fails with a time-out when no byte arrives for this long,
  // however long it has run. Zero means no such bound.
  Duration idle_timeout{0};
  // False: a redirect reply is returned as the final reply.
  bool follow_redirects = true;
  // Asked while the exchange runs (several times a second); true ends it
  // with an error of kind kCancelled, also while waiting for the head.
  std::function<bool()> cancelled;
  // Asked before each redirect is followed, with the next address and the
  // number of redirects followed so far; an error ends the call with it.
  std::function<Status(const std::string& next_url, int redirects)> check_redirect;
};

struct ReplyHead {
  int status = 0;
  Headers headers;
  // The address that answered, after redirects (also in BodySink::OnHead).
  std::string url;
};

struct Response {
  ReplyHead head;
  // The body, for the buffered form; empty when it went to a sink.
  std::string body;
  // Set when the reply's head arrived but reading its body failed (the size
  // limit, the time limit, a broken connection, the sink's own error).
  std::optional<Error> read_failure;
};

// Receives the final reply of a request as it arrives.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Called once the final reply's head is in; returns the most bytes the
  // body may have. A body longer than that ends the transfer with the
  // too-large error before more is read.
  virtual int64_t OnHead(const ReplyHead& head) = 0;
  // Called with each piece of the body, in order. An error ends the transfer
  // and becomes the response's read failure.
  virtual Status OnData(std::string_view piece) = 0;
};

// Sends `request` once and streams the final reply's body into `sink`.
// Redirects are followed (at most 10); a redirect to another origin drops
// the bearer token, device hash and installation id, and a redirect from
// https to http is refused. The error is a transport failure: no reply head
// arrived (no connection, TLS failure, time limit, refused redirect).
Result<Response> Stream(const Request& request, BodySink& sink);

// Sends `request` once and reads the final reply's body into memory, up to
// `limit(status)` bytes.
Result<Response> Send(const Request& request, const std::function<int64_t(int status)>& limit);
Result<Response> Send(const Request& request, int64_t limit);

// The errors of a size-limited read.
Error NegativeLimitError(int64_t limit);
Error BodyTooLargeError(int64_t limit);

// Reads `read` to its end, never more than limit + 1 bytes. `read` fills the
// buffer it is given and returns how many bytes it wrote, 0 at the end.
using ReadFunc = std::function<Result<size_t>(char* buffer, size_t size)>;
Result<std::string> ReadApiError(const ReadFunc& read, int64_t limit);

// An error that reports its cause's message unchanged and hands the cause
// back through Unwrap.
struct WrappedError {
  Error cause;
  const std::string& Message() const { return cause.message(); }
  std::string Text() const { return cause.Text(); }
  const Error& Unwrap() const { return cause; }
  // As a plain error: the cause's message with the cause kept beneath it,
  // marked kWrapped so callers can still tell it was a wrapped failure.
  Error AsError() const { return Error("", cause).WithCode(ErrorCode::kWrapped); }
};

// Makes the shared transport (libcurl's global state, the pool); run once
// at program start before any thread sends. Later calls do nothing.
void InitHttpTransport();

// Closes every idle pooled connection.
void CloseIdleConnections();

// Whom the transport trusts: the system's certificate authorities, unless
// `ca_file` names a file of others (installed with
// Scoped<TrustedAuthorities> by a test or the automation build's start-up).
struct TrustedAuthorities {
  std::string ca_file;
};

#ifdef MORVI_AUTOMATION
// Where the test build connects: connections for "HOST:PORT" go to
// "ADDRESS:PORT" instead, by entries in libcurl's connect-to form
// "HOST:PORT:ADDRESS:PORT" (Scoped<HostMapping>).
struct HostMapping {
  std::vector<std::string> connect_to;
};
// Where the connect-to mapping sends "HOST:PORT": the address and port, or
// none.
std::optional<std::pair<std::string, int>> MappedAddress(const std::string& host, int port);
#endif

// What the pool holds (tests and benchmarks).
struct PoolStats {
  size_t idle = 0;
  size_t in_use = 0;
  size_t connections_opened = 0;
};
PoolStats GetPoolStats();

}  // namespace morvi::http
