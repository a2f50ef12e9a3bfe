// libcurl under the backend client. Connections are pooled as easy handles:
// each pooled handle keeps at most one live connection to one origin, so the
// per-origin count of handles bounds the connections to that origin. DNS
// results are shared between all handles. TLS sessions are not: libcurl
// 7.88 hands one OpenSSL session object to handshakes on several threads at
// once, and OpenSSL changes that object while it resumes it (ThreadSanitizer
// shows the race in the concurrent download test), so each handle resumes
// only its own sessions.
#include "backend/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "app/core/text_util.h"
#include "app/core/version.h"

namespace morvi::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxIdleAll = 32;
constexpr size_t kMaxIdlePerHost = 8;
constexpr int kMaxConnsPerHost = 8;
constexpr auto kIdleTimeout = std::chrono::seconds(90);
constexpr int kMaxRedirects = 10;
// A redirect's own body is read and dropped up to this size.
constexpr int64_t kRedirectBodyLimit = int64_t{64} * 1024;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

// ---- URLs -----------------------------------------------------------------

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;
  std::string origin;  // scheme://host:port
};

Result<UrlParts> ParseUrl(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return Fail("out of memory");
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return Fail("invalid address");
  auto part = [&](CURLUPart which, unsigned flags) -> std::string {
    char* s = nullptr;
    if (curl_url_get(u.get(), which, &s, flags) != CURLUE_OK || !s) return "";
    std::string out(s);
    curl_free(s);
    return out;
  };
  UrlParts p;
  p.scheme = AsciiLower(part(CURLUPART_SCHEME, 0));
  p.host = AsciiLower(part(CURLUPART_HOST, 0));
  p.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (p.scheme != "http" && p.scheme != "https") return Fail("unsupported address scheme");
  if (p.host.empty()) return Fail("address without host");
  p.origin = p.scheme + "://" + p.host + ":" + p.port;
  return p;
}

// The address without its query, for error texts.
std::string WithoutQuery(const std::string& url) {
  return url.substr(0, std::min(url.find('?'), url.find('#')));
}

// ---- The pool -------------------------------------------------------------

struct Share {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Share() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks.at(static_cast<size_t>(data)).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->locks.at(static_cast<size_t>(data)).unlock();
  }
};

class Pool {
 public:
  Pool() = default;

  Result<CURL*> Acquire(const std::string& origin, std::optional<Clock::time_point> deadline) {
    std::vector<CURL*> expired;
    CURL* handle = nullptr;
    bool got_slot = true;
    {
      std::unique_lock lock(mu_);
      CollectExpired(expired);
      Host& host = hosts_[origin];
      auto free_slot = [&] { return host.in_use < kMaxConnsPerHost; };
      if (deadline) {
        got_slot = cv_.wait_until(lock, *deadline, free_slot);
      } else {
        cv_.wait(lock, free_slot);
      }
      if (got_slot) {
        ++host.in_use;
        ++in_use_;
        if (!host.idle.empty()) {
          handle = host.idle.back().handle;
          host.idle.pop_back();
          --idle_;
        }
      }
    }
    for (CURL* h : expired) curl_easy_cleanup(h);
    if (!got_slot) return Fail(ErrorCode::kTimedOut, "timed out waiting for a free connection");
    if (!handle) {
      handle = curl_easy_init();
      if (!handle) {
        Release(origin, nullptr);
        return Fail("could not create an HTTP handle");
      }
    }
    return handle;
  }

  // Hands a handle back; null or not reusable closes it.
  void Release(const std::string& origin, CURL* handle, bool reusable = true) {
    std::vector<CURL*> closed;
    {
      std::lock_guard lock(mu_);
      Host& host = hosts_[origin];
      --host.in_use;
      --in_use_;
      if (handle && reusable) {
        host.idle.push_back({handle, Clock::now()});
        ++idle_;
        if (host.idle.size() > kMaxIdlePerHost) {
          closed.push_back(host.idle.front().handle);
          host.idle.pop_front();
          --idle_;
        }
        while (idle_ > kMaxIdleAll) EvictOldest(closed);
      } else if (handle) {
        closed.push_back(handle);
      }
    }
    cv_.notify_all();
    for (CURL* h : closed) curl_easy_cleanup(h);
  }

  void CloseIdle() {
    std::vector<CURL*> closed;
    {
      std::lock_guard lock(mu_);
      for (auto& [origin, host] : hosts_) {
        for (auto& e : host.idle) closed.push_back(e.handle);
        host.idle.clear();
      }
      idle_ = 0;
    }
    for (CURL* h : closed) curl_easy_cleanup(h);
  }

  PoolStats Stats() const {
    std::lock_guard lock(mu_);
    return {idle_, in_use_, opened_.load()};
  }
  void CountOpened(long n) { opened_ += static_cast<size_t>(std::max(0L, n)); }

 private:
  struct Idle {
    CURL* handle;
    Clock::time_point since;
  };
  struct Host {
    int in_use = 0;
    std::deque<Idle> idle;  // oldest first
  };

  void CollectExpired(std::vector<CURL*>& out) {
    auto now = Clock::now();
    for (auto& [origin, host] : hosts_) {
      while (!host.idle.empty() && now - host.idle.front().since >= kIdleTimeout) {
        out.push_back(host.idle.front().handle);
        host.idle.pop_front();
        --idle_;
      }
    }
  }
  void EvictOldest(std::vector<CURL*>& out) {
    Host* oldest = nullptr;
    for (auto& [origin, host] : hosts_)
      if (!host.idle.empty() && (!oldest || host.idle.front().since < oldest->idle.front().since))
        oldest = &host;
    if (!oldest) return;
    out.push_back(oldest->idle.front().handle);
    oldest->idle.pop_front();
    --idle_;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Host> hosts_;
  size_t idle_ = 0;
  size_t in_use_ = 0;
  std::atomic<size_t> opened_{0};
};

struct Transport {
  Share share;
  Pool pool;
};

// Made on first use and kept for the life of the process (never destroyed,
// so that workers still running at exit find it intact).
Transport& Shared() {
  static auto* t = new Transport();
  return *t;
}

std::string TrustedCa() { return Current<TrustedAuthorities>()->ca_file; }

#ifdef MORVI_AUTOMATION
std::vector<std::string> ConnectTo() { return Current<HostMapping>()->connect_to; }
#endif

// ---- One exchange ---------------------------------------------------------

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The state of one hop, shared with libcurl's callbacks.
struct Hop {
  BodySink* sink = nullptr;
  ReplyHead head;
  bool head_done = false;
  bool follow = true;     // redirects are followed
  bool redirect = false;  // this reply is a redirect to follow
  int64_t limit = 0;
  int64_t received = 0;
  std::optional<Error> read_failure;
  CURL* handle = nullptr;
  // The idle bound: the time the byte count last moved.
  Duration idle_timeout{0};
  curl_off_t last_count = -1;
  Clock::time_point last_move;
  bool idle_expired = false;
  const std::function<bool()>* cancelled = nullptr;
  bool was_cancelled = false;
};

int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* hop = static_cast<Hop*>(user);
  if (hop->cancelled && *hop->cancelled && (*hop->cancelled)()) {
    hop->was_cancelled = true;
    return 1;
  }
  if (hop->idle_timeout.count() <= 0) return 0;
  auto now = Clock::now();
  if (dlnow + ulnow != hop->last_count) {
    hop->last_count = dlnow + ulnow;
    hop->last_move = now;
    return 0;
  }
  if (now - hop->last_move < hop->idle_timeout) return 0;
  hop->idle_expired = true;
  return 1;  // aborts the transfer
}

Error IdleError(const std::string& method, const std::string& url, Duration idle);

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {  // a new reply head (after 1xx, say)
    hop->head.headers.clear();
    hop->head_done = false;
    return n;
  }
  if (hop->head_done) return n;  // trailers after a chunked body
  if (!line.empty()) {
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
      hop->head.headers.push_back(
          {std::string(line.substr(0, colon)), std::string(TrimSpace(line.substr(colon + 1)))});
    return n;
  }
  long status = 0;
  curl_easy_getinfo(hop->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return n;  // an interim reply; the real one follows
  hop->head.status = static_cast<int>(status);
  hop->head_done = true;
  hop->redirect =
      hop->follow && IsRedirect(hop->head.status) && FindHeader(hop->head.headers, "Location");
  if (hop->redirect) {
    hop->limit = kRedirectBodyLimit;
  } else {
    hop->limit = hop->sink->OnHead(hop->head);
    if (hop->limit < 0) {
      hop->read_failure = NegativeLimitError(hop->limit);
      return 0;
    }
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t n = size * count;
  if (static_cast<int64_t>(n) > hop->limit - hop->received) {
    if (!hop->redirect) hop->read_failure = BodyTooLargeError(hop->limit);
    return 0;
  }
  hop->received += static_cast<int64_t>(n);
  if (hop->redirect) return n;
  if (auto st = hop->sink->OnData(std::string_view(data, n)); !st) {
    hop->read_failure = st.error();
    return 0;
  }
  return n;
}

struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// The multipart body of `form` for handle `h`; null when a part cannot be
// built.
Mime BuildMime(CURL* h, const std::vector<FormPart>& form) {
  Mime mime(curl_mime_init(h));
  if (!mime) return nullptr;
  for (const auto& p : form) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    if (!part || curl_mime_name(part, p.name.c_str()) != CURLE_OK ||
        curl_mime_data(part, p.data.data(), p.data.size()) != CURLE_OK)
      return nullptr;
    if (!p.filename.empty() && curl_mime_filename(part, p.filename.c_str()) != CURLE_OK)
      return nullptr;
    if (!p.content_type.empty() && curl_mime_type(part, p.content_type.c_str()) != CURLE_OK)
      return nullptr;
  }
  return mime;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Error CurlError(const Request& r, const std::string& url, CURLcode code, const char* detail) {
  std::string text = r.method + " " + WithoutQuery(url) + ": ";
  text += (detail && *detail) ? detail : curl_easy_strerror(code);
  return Error(text).WithCode(code == CURLE_OPERATION_TIMEDOUT ? ErrorCode::kTimedOut
                                                               : ErrorCode::kIo);
}

// Sets up `h` for one hop. The handle keeps its live connection across the
// reset.
void Configure(CURL* h, const std::string& method, const std::string& url,
               const std::optional<std::string>& body, curl_mime* form, curl_slist* headers,
               Hop* hop, char* errbuf, long timeout_ms, long connect_timeout_ms,
               curl_slist* connect_to) {
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_SHARE, Shared().share.share);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(kIdleTimeout.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (std::string ca = TrustedCa(); !ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  if (timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  if (connect_timeout_ms > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
  if (hop->idle_timeout.count() > 0 || (hop->cancelled && *hop->cancelled)) {
    hop->last_move = Clock::now();
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, hop);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, hop);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, hop);
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (form) {
    curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

Slist BuildHeaderList(const Headers& headers) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  };
  for (const auto& h : headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  add("Expect:");  // no 100-continue round trip for larger bodies
  return Slist(list);
}

Error IdleError(const std::string& method, const std::string& url, Duration idle) {
  auto ms = idle.count();
  std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return Error(method + " " + WithoutQuery(url) + ": no data received for " + span)
      .WithCode(ErrorCode::kTimedOut);
}

}  // namespace

// ---- Headers --------------------------------------------------------------

const std::string* FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& h : headers)
    if (EqualsIgnoreCase(h.name, name)) return &h.value;
  return nullptr;
}

void SetHeader(Headers& headers, std::string_view name, std::string value) {
  auto it = std::find_if(headers.begin(), headers.end(),
                         [&](const Header& h) { return EqualsIgnoreCase(h.name, name); });
  if (it == headers.end()) {
    headers.push_back({std::string(name), std::move(value)});
    return;
  }
  it->value = std::move(value);
  headers.erase(std::remove_if(std::next(it), headers.end(),
                               [&](const Header& h) { return EqualsIgnoreCase(h.name, name); }),
                headers.end());
}

void RemoveHeader(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return EqualsIgnoreCase(h.name, name); });
}

std::string ClientIdentification() { return std::string("MorviLauncher/") + kLauncherVersion; }

namespace {
bool NamesProduct(const std::string* id) {
  return id && AsciiLower(*id).find("morvi") != std::string::npos;
}
}  // namespace

bool HasClientHeaders(const Headers& headers) {
  const std::string* flag = FindHeader(headers, kClientFlagHeader);
  return NamesProduct(FindHeader(headers, kClientIdHeader)) && flag && *flag == "1";
}

Headers WithClientHeaders(const Headers& headers) {
  Headers out = headers;
  if (!NamesProduct(FindHeader(out, kClientIdHeader)))
    SetHeader(out, kClientIdHeader, ClientIdentification());
  SetHeader(out, kClientFlagHeader, "1");
  return out;
}

// ---- Body reads -----------------------------------------------------------

Error NegativeLimitError(int64_t limit) {
  return Error("invalid response size limit " + std::to_string(limit));
}

Error BodyTooLargeError(int64_t limit) {
  return Error("response body exceeds " + std::to_string(limit) + " bytes");
}

Result<std::string> ReadApiError(const ReadFunc& read, int64_t limit) {
  if (limit < 0) return Fail(NegativeLimitError(limit));
  std::string out;
  std::array<char, 16384> buf{};
  for (;;) {
    // Never ask for more than one byte past the limit.
    auto room = static_cast<uint64_t>(limit) + 1 - out.size();
    if (room == 0) break;
    size_t want = static_cast<size_t>(std::min<uint64_t>(room, buf.size()));
    auto got = read(buf.data(), want);
    if (!got) return Fail(got.error());
    if (*got == 0) break;
    out.append(buf.data(), std::min(*got, want));
  }
  if (static_cast<int64_t>(out.size()) > limit) return Fail(BodyTooLargeError(limit));
  return out;
}

// ---- Sending --------------------------------------------------------------

void InitHttpTransport() { (void)Shared(); }

Result<Response> Stream(const Request& request, BodySink& sink) {
  Transport& transport = Shared();
  std::optional<Clock::time_point> deadline;
  if (request.timeout.count() > 0) deadline = Clock::now() + request.timeout;

  auto first = ParseUrl(request.url);
  if (!first) return Fail(request.method + " " + WithoutQuery(request.url), first.error());

  std::string method = request.method;
  std::string url = request.url;
  std::optional<std::string> body = request.body;
  bool send_form = !request.form.empty();
  Headers headers = request.headers;
  bool left_origin = false;
  bool was_https = first->scheme == "https";
  UrlParts parts = *first;

  for (int redirects = 0;; ++redirects) {
    long timeout_ms = 0;
    if (deadline) {
      auto left = std::chrono::duration_cast<Duration>(*deadline - Clock::now()).count();
      if (left <= 0) return Fail(CurlError(request, url, CURLE_OPERATION_TIMEDOUT, nullptr));
      timeout_ms = static_cast<long>(left);
    }
    auto handle = transport.pool.Acquire(parts.origin, deadline);
    if (!handle) return Fail(request.method + " " + WithoutQuery(url), handle.error());

    Slist list = BuildHeaderList(HasClientHeaders(headers) ? headers : WithClientHeaders(headers));
    Hop hop;
    hop.sink = &sink;
    hop.follow = request.follow_redirects;
    hop.handle = *handle;
    hop.head.url = url;  // the sink sees which address answered
    hop.idle_timeout = request.idle_timeout;
    if (request.cancelled) hop.cancelled = &request.cancelled;
    Slist connect_to;
#ifdef MORVI_AUTOMATION
    curl_slist* mapping = nullptr;
    for (const auto& entry : ConnectTo())
      if (curl_slist* next = curl_slist_append(mapping, entry.c_str())) mapping = next;
    connect_to.reset(mapping);
#endif
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    Mime form;
    if (send_form) {
      form = BuildMime(*handle, request.form);
      if (!form) {
        transport.pool.Release(parts.origin, *handle);
        return Fail(request.method + " " + WithoutQuery(url) + ": could not build the form");
      }
    }
    Configure(*handle, method, url, body, form.get(), list.get(), &hop, errbuf.data(), timeout_ms,
              static_cast<long>(request.connect_timeout.count()), connect_to.get());
    CURLcode code = curl_easy_perform(*handle);
    long opened = 0;
    curl_easy_getinfo(*handle, CURLINFO_NUM_CONNECTS, &opened);
    transport.pool.CountOpened(opened);

    std::string next;
    if (hop.redirect) {
      char* location = nullptr;
      if (curl_easy_getinfo(*handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        next = location;
    }
    if (form) {
      // Unbind the form before it goes, so the pooled handle keeps no
      // pointer to it.
      curl_easy_setopt(*handle, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
      form.reset();
    }
    // A handle whose transfer broke off may hold a half-read connection;
    // libcurl closes such connections itself, so the handle stays usable.
    transport.pool.Release(parts.origin, *handle);

    if (hop.idle_expired && !hop.read_failure)
      hop.read_failure = IdleError(request.method, url, request.idle_timeout);
    if (hop.was_cancelled && !hop.read_failure)
      hop.read_failure = Error(request.method + " " + WithoutQuery(url) + ": cancelled")
                             .WithCode(ErrorCode::kCancelled);
    if (!hop.head_done) {
      if (hop.read_failure) return Fail(*hop.read_failure);
      return Fail(
          CurlError(request, url, code == CURLE_OK ? CURLE_GOT_NOTHING : code, errbuf.data()));
    }
    if (!hop.redirect) {
      Response out;
      out.head = std::move(hop.head);
      out.head.url = url;
      if (hop.read_failure) {
        out.read_failure = std::move(hop.read_failure);
      } else if (code != CURLE_OK) {
        out.read_failure = CurlError(request, url, code, errbuf.data());
      }
      return out;
    }

    // Follow the redirect.
    if (redirects >= kMaxRedirects)
      return Fail(request.method + " " + WithoutQuery(request.url) +
                  ": stopped after 10 redirects");
    if (next.empty())
      return Fail(request.method + " " + WithoutQuery(url) + ": redirect to an invalid address");
    auto np = ParseUrl(next);
    if (!np) return Fail(request.method + " " + WithoutQuery(url) + ": redirect", np.error());
    if (was_https && np->scheme != "https")
      return Fail(request.method + " " + WithoutQuery(url) +
                  ": redirect from https to http refused");
    if (request.check_redirect) {
      if (auto st = request.check_redirect(next, redirects); !st) return Fail(st.error());
    }
    // A body is only ever sent to the origin it was meant for: a password
    // or a token in it must not follow a redirect to another server.
    if ((request.body || !request.form.empty()) && np->origin != first->origin)
      return Fail(request.method + " " + WithoutQuery(url) +
                  ": redirect to another origin refused for a request with a body");
    if (np->origin != first->origin) left_origin = true;
    if (left_origin) {
      RemoveHeader(headers, kBearerHeader);
      RemoveHeader(headers, kDeviceHashHeader);
      RemoveHeader(headers, kInstallIdHeader);
    }
    int status = hop.head.status;
    if ((status == 301 || status == 302 || status == 303) && method != "GET" && method != "HEAD") {
      method = "GET";
      body.reset();
      send_form = false;
      RemoveHeader(headers, "Content-Type");
    }
    url = std::move(next);
    parts = *np;
    was_https = was_https || parts.scheme == "https";
  }
}

std::optional<int64_t> ContentLength(const Headers& headers) {
  const std::string* text = FindHeader(headers, "Content-Length");
  if (!text || text->empty()) return std::nullopt;
  int64_t n = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    n = n > (INT64_MAX - digit) / 10 ? INT64_MAX : n * 10 + digit;
  }
  return n;
}

namespace {
class BufferSink : public BodySink {
 public:
  BufferSink(const std::function<int64_t(int)>& limit, bool has_body)
      : limit_(limit), has_body_(has_body) {}
  // The buffer is made once at the announced length (never more than the
  // limit allows; a longer body fails at the limit anyway), so that a large
  // body is not copied as the buffer grows.
  int64_t OnHead(const ReplyHead& head) override {
    const int64_t limit = limit_(head.status);
    if (auto length = ContentLength(head.headers); length && has_body_ && limit > 0)
      body.reserve(static_cast<size_t>(std::min(*length, limit)));
    return limit;
  }
  Status OnData(std::string_view piece) override {
    body.append(piece);
    return {};
  }
  std::string body;

 private:
  const std::function<int64_t(int)>& limit_;
  const bool has_body_;
};
}  // namespace

Result<Response> Send(const Request& request, const std::function<int64_t(int status)>& limit) {
  BufferSink sink(limit, request.method != "HEAD");
  auto r = Stream(request, sink);
  if (!r) return r;
  if (!r->read_failure) r->body = std::move(sink.body);
  return r;
}

Result<Response> Send(const Request& request, int64_t limit) {
  return Send(request, [limit](int) { return limit; });
}

void CloseIdleConnections() { Shared().pool.CloseIdle(); }

#ifdef MORVI_AUTOMATION
std::optional<std::pair<std::string, int>> MappedAddress(const std::string& host, int port) {
  const std::string from = host + ":" + std::to_string(port) + ":";
  for (const auto& entry : ConnectTo()) {
    if (!entry.starts_with(from)) continue;
    std::string to = entry.substr(from.size());
    size_t colon = to.rfind(':');
    if (colon == std::string::npos || colon == 0) continue;
    int mapped = 0;
    for (char c : to.substr(colon + 1)) {
      if (c < '0' || c > '9' || mapped > 65535) {
        mapped = -1;
        break;
      }
      mapped = mapped * 10 + (c - '0');
    }
    if (mapped <= 0 || mapped > 65535) continue;
    return std::pair{to.substr(0, colon), mapped};
  }
  return std::nullopt;
}
#endif

PoolStats GetPoolStats() { return Shared().pool.Stats(); }

}  // namespace morvi::http
