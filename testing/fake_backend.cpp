/*
 * Runs an HTTP or HTTPS server inside the test process that records requests and answers them from
 * handlers a test registers. The constructor binds a port, starts the listening thread and routes
 * requests to Impl::Serve, which copies the request into a RecordedRequest, picks the newest
 * matching route, runs its handler and hands the Reply to Impl::Apply. Server threads and the test
 * share the routes, records and counters under one mutex. It is released while a handler or
 * observer runs, so these may call back into the fake. The destructor raises the stop flag first,
 * which cuts short replies that are still waiting.
 */
#include "testing/fake_backend.h"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/core/text_util.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "backend/transport.h"
#include "game/release_table.h"
#include "testing/fake_music_desk.h"

#if defined(__SANITIZE_THREAD__)
// The server library is built without ThreadSanitizer, which then cannot see
// its internal synchronisation; its races are its own and not the code under
// test.
extern "C" const char* __tsan_default_suppressions() {  // NOLINT
  return "race:libcpp-httplib.so\n";
}
#endif

namespace morvi::testing {
namespace {

// ---- Test certificate authority --------------------------------------------

struct Pki {
  // Paths of PEM files, not their contents.
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
  // Signed by the same authority for another host only.
  std::string other_name_cert_file;
};

[[noreturn]] void PkiFailure(const char* what) {
  throw std::runtime_error(std::string("test certificates: ") + what);
}

// Builds one extension from OpenSSL's textual form. The issuer matters for "keyid", which is read
// from the issuer's own subject key identifier. X509_add_ext stores a copy, so the extension is
// freed here.
void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) PkiFailure("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The names the test servers' certificate is valid for: this machine and
// the game client's release host, which tests map to a fake backend.
std::string ServerNames() {
  std::string names = "IP:127.0.0.1,DNS:localhost,DNS:" + std::string(release::kHost);
  // The news image hosts and the music service's image host too, which
  // tests map to the fake backend.
  for (const char* host : endpoints::kNewsImageHosts) names += std::string(",DNS:") + host;
  names += std::string(",DNS:") + FakeMusicDesk::kImageHost;
  return names;
}

// Makes a self-signed authority when issuer is null, otherwise a server certificate signed with
// issuer_key. The caller owns the result and frees it.
X509* MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial,
               const std::string& alt_names = ServerNames()) {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago, so a small clock difference does not make it "not yet valid", and for
  // seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  // The key identifier is a hash of the public key, so the key has to be set before this point.
  // The authority must carry its identifier before it can issue, since the other branch refers to
  // it.
  if (!issuer) {
    AddExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExt(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    AddExt(cert, signer, NID_basic_constraints, "CA:FALSE");
    AddExt(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExt(cert, signer, NID_ext_key_usage, "serverAuth");
    AddExt(cert, signer, NID_subject_alt_name, alt_names.c_str());
    AddExt(cert, signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last: the signature covers every field and extension set above.
  if (!X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256())) PkiFailure("sign");
  return cert;
}

// Writes the certificate when there is one, otherwise the private key, unencrypted.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) PkiFailure("write");
  bool ok = cert ? PEM_write_X509(f, cert) == 1
                 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // Buffered output may fail only when it is flushed, so the result of closing counts as well.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) PkiFailure("write");
}

Pki MakePki() {
  namespace fs = std::filesystem;
  const char* run = std::getenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe)
  fs::path parent = run && *run ? fs::path(run) : fs::temp_directory_path();
  // mkdtemp replaces the six X's in place and creates the folder for this user only, so dir holds
  // the real name afterwards.
  std::string dir = (parent / "morvi-test-pki-XXXXXX").string();
  if (!mkdtemp(dir.data())) PkiFailure("folder");

  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!ca_key || !key) PkiFailure("key");
  X509* ca = MakeCert(ca_key, "Morvi Test Authority", nullptr, nullptr, 1);
  X509* cert = MakeCert(key, "127.0.0.1", ca, ca_key, 2);
  // Both server certificates use the same key, so one key file serves either of them. Only the
  // listed names differ.
  X509* other = MakeCert(key, "elsewhere.morvi.test", ca, ca_key, 3, "DNS:elsewhere.morvi.test");
  Pki pki{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key", dir + "/elsewhere.pem"};
  WritePem(pki.ca_file, ca, nullptr);
  WritePem(pki.cert_file, cert, nullptr);
  WritePem(pki.key_file, nullptr, key);
  WritePem(pki.other_name_cert_file, other, nullptr);
  X509_free(other);
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
  return pki;
}

// Built on the first call and kept for the process. Initialisation of a local static is
// thread-safe, so concurrent first callers get the same files.
const Pki& TestPki() {
  static const Pki pki = MakePki();
  return pki;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "%2F" into 2 * 16 + 15 = 47, which is "/". An incomplete or non-hexadecimal escape stays
// as it is, and so does "+".
std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// "/a/b" gives "", "a" and "b". A trailing slash adds an empty segment, so "/a/" and "/a" differ
// in count and do not match each other. The views point into the argument.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (true) {
    size_t slash = path.find('/', pos);
    out.push_back(path.substr(pos, slash == std::string_view::npos ? slash : slash - pos));
    if (slash == std::string_view::npos) return out;
    pos = slash + 1;
  }
}

// A template matches the path as it was sent segment by segment, so that an
// escaped "/" stays inside its segment.
bool MatchesTemplate(std::string_view pattern, std::string_view raw_path,
                     std::map<std::string, std::string, std::less<>>* params) {
  auto want = Segments(pattern);
  auto got = Segments(raw_path);
  if (want.size() != got.size()) return false;
  std::map<std::string, std::string, std::less<>> found;
  for (size_t i = 0; i < want.size(); ++i) {
    // A bare "{}" has no name and is compared literally.
    if (want[i].size() > 2 && want[i].front() == '{' && want[i].back() == '}') {
      if (got[i].empty()) return false;
      found[std::string(want[i].substr(1, want[i].size() - 2))] = PercentDecoded(got[i]);
    } else if (want[i] != got[i]) {
      return false;
    }
  }
  // Handed over only after a full match, so a route that fails halfway leaves no parameters in the
  // record.
  if (params) *params = std::move(found);
  return true;
}

bool MatchesPath(const std::string& pattern, const RecordedRequest& r,
                 std::map<std::string, std::string, std::less<>>* params) {
  if (pattern.find('{') != std::string::npos) return MatchesTemplate(pattern, r.raw_path, params);
  if (!pattern.empty() && pattern.back() == '*')
    return r.path.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
  return pattern == r.path;
}

}  // namespace

// ---- Records and replies ----------------------------------------------------

std::string RecordedRequest::Header(std::string_view name) const {
  std::string want = AsciiLower(name);
  for (const auto& [k, v] : headers)
    if (AsciiLower(k) == want) return v;
  return "";
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  std::string want = AsciiLower(name);
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return AsciiLower(h.first) == want; });
}

// Parsing with exceptions off gives a discarded value for bad text. Its is_object() is false, so a
// handler's type check turns it away.
nlohmann::json RecordedRequest::Json() const { return nlohmann::json::parse(body, nullptr, false); }

// The pointer is into form and lasts as long as this record does.
const RecordedFormPart* RecordedRequest::Part(std::string_view name) const {
  for (const auto& p : form)
    if (p.name == name) return &p;
  return nullptr;
}

std::string RecordedRequest::Param(std::string_view name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

Reply JsonReply(const nlohmann::json& body, int status) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

// A size of 10 gives eight x's between two quotes. Sizes 0 and 1 are raised to 2, the length of an
// empty JSON text.
Reply JsonOfSize(size_t size, int status) {
  Reply r;
  r.status = status;
  size = std::max<size_t>(size, 2);
  r.body = "\"" + std::string(size - 2, 'x') + "\"";
  return r;
}

// The bytes run 0, 131, 11 and so on, and repeat only after 251, so a lost or misplaced piece
// shows up in a comparison. The same size gives the same bytes.
Reply BytesOfSize(size_t size, int status) {
  Reply r;
  r.status = status;
  r.content_type = "application/octet-stream";
  r.body.resize(size);
  for (size_t i = 0; i < size; ++i) r.body[i] = static_cast<char>(i * 131 % 251);
  return r;
}

Reply HtmlPage(int status) {
  Reply r;
  r.status = status;
  r.content_type = "text/html";
  r.body = "<html><head><title>" + std::to_string(status) +
           "</title></head><body><h1>Something went wrong</h1></body></html>";
  return r;
}

// With the content type cleared as well as the body, Apply sets no content at all.
Reply EmptyReply(int status) {
  Reply r;
  r.status = status;
  r.content_type.clear();
  return r;
}

Reply Redirect(std::string location, int status) {
  Reply r = EmptyReply(status);
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// Only the path is kept. The file is opened when the reply is applied, and ApplyFile answers 404
// if it has gone by then.
Reply FileReply(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return JsonReply({{"error", "not found"}}, 404);
  Reply r;
  r.content_type = "application/octet-stream";
  r.file = path;
  return r;
}

// ---- The server -------------------------------------------------------------

struct FakeBackend::Impl {
  // What UseAsBackend installed, put back when the fake goes.
  std::optional<Scoped<api::BackendOptions>> as_backend;
  std::optional<Scoped<http::TrustedAuthorities>> trust;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::string base;
  int port = 0;

  // Guards the members declared after it; Wait also uses it with stop_cv.
  mutable std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };
  std::vector<Route> routes;
  std::vector<RecordedRequest> requests;
  Observer observer;
  // Client port numbers, one per open connection. Requests on a kept-alive connection share a port
  // and count once.
  std::set<int> ports;
  int active = 0;
  int peak = 0;

  // Waits `d`, or less when the server stops. False when stopping.
  bool Wait(std::chrono::milliseconds d) {
    // wait_for returns the predicate's value, so the result is true when the time ran out
    // normally. The mutex is free during the wait.
    std::unique_lock lock(mu);
    return !stop_cv.wait_for(lock, d, [&] { return stopping; });
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    // Without a "?" the position is npos, and substr then takes the whole target as the path.
    const size_t q = req.target.find('?');
    rec.raw_path = req.target.substr(0, q);
    if (q != std::string::npos) rec.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    rec.body = req.body;
    for (const auto& [name, part] : req.files)
      rec.form.push_back({part.name, part.filename, part.content_type, part.content});
    rec.remote_port = req.remote_port;

    // Copied out under the lock and called without it, so a slow handler does not hold up other
    // requests.
    Handler handler;
    {
      std::lock_guard lock(mu);
      // Searched from the newest route back, which lets a test override an earlier answer by
      // registering again.
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if (it->method == rec.method && MatchesPath(it->path, rec, &rec.params)) {
          handler = it->handler;
          break;
        }
      }
      // Stored after matching, so the record includes its parameters, and before the handler runs,
      // so the handler already finds its own request in Requests().
      requests.push_back(rec);
      ports.insert(req.remote_port);
      // Counts this request in until its delay has passed. Three requests waiting together raise
      // the peak to 3.
      peak = std::max(peak, ++active);
    }
    Reply reply = handler ? handler(rec) : JsonReply({{"error", "not found"}}, 404);
    Observer observe;
    {
      std::lock_guard lock(mu);
      observe = observer;
    }
    if (observe) observe(rec, reply);
    if (reply.delay.count() > 0) Wait(reply.delay);
    {
      std::lock_guard lock(mu);
      --active;
    }
    Apply(reply, res);
  }

  // Takes the reply by value, so that the body can be moved into the provider.
  void Apply(Reply reply, httplib::Response& res) {
    res.status = reply.status;
    for (auto& [k, v] : reply.headers) res.set_header(k, v);
    const std::string type = reply.content_type;
    if (!reply.file.empty()) {
      ApplyFile(reply, res);
      return;
    }
    if (reply.stall.count() == 0 && !reply.chunked && reply.pace.count() == 0) {
      if (!reply.body.empty() || !type.empty()) res.set_content(reply.body, type);
      return;
    }
    // Shared ownership, because the server calls the provider after Apply has returned.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    auto stall = reply.stall;
    auto pace = reply.pace;
    auto stalled = std::make_shared<bool>(false);
    // Waits for the stall before the first piece and for the pace before later ones. False means
    // the server is stopping, and the provider then ends the transfer.
    auto wait_once = [this, stall, pace, stalled] {
      if (*stalled) return pace.count() == 0 || Wait(pace);
      *stalled = true;
      return stall.count() == 0 || Wait(stall);
    };
    if (reply.chunked) {
      // A body of 10000 bytes goes out as 4096, 4096 and 1808 bytes; one more call finds the
      // offset at the end and closes the stream.
      res.set_chunked_content_provider(type,
                                       [body, wait_once](size_t offset, httplib::DataSink& sink) {
                                         if (!wait_once()) return false;
                                         if (offset >= body->size()) {
                                           sink.done();
                                           return true;
                                         }
                                         size_t n = std::min<size_t>(body->size() - offset, 4096);
                                         return sink.write(body->data() + offset, n);
                                       });
    } else {
      res.set_content_provider(
          body->size(), type,
          [body, wait_once](size_t offset, size_t length, httplib::DataSink& sink) {
            if (!wait_once()) return false;
            return sink.write(body->data() + offset, std::min<size_t>(length, 65536));
          });
    }
  }

  // Streams a file from disk, so that a large download is never held in
  // memory; a stall or pace applies as for a body.
  void ApplyFile(const Reply& reply, httplib::Response& res) {
    auto in = std::make_shared<std::ifstream>(reply.file, std::ios::binary);
    std::error_code ec;
    auto size = std::filesystem::file_size(reply.file, ec);
    if (!*in || ec) {
      res.status = 404;
      res.set_content(R"({"error":"not found"})", "application/json");
      return;
    }
    auto stall = reply.stall;
    auto pace = reply.pace;
    auto first = std::make_shared<bool>(true);
    // A reusable buffer of 1 << 18 = 262144 bytes, the most that is read at once.
    auto buf = std::make_shared<std::vector<char>>(size_t{1} << 18);
    if (reply.chunked) {
      // No length: the file is the whole stream, however long.
      res.set_chunked_content_provider(
          reply.content_type, [in, buf](size_t offset, httplib::DataSink& sink) {
            in->seekg(static_cast<std::streamoff>(offset));
            in->read(buf->data(), static_cast<std::streamsize>(buf->size()));
            auto got = in->gcount();
            if (got <= 0) {
              sink.done();
              return true;
            }
            // A short read at the end sets the eof and fail bits, which would make the next seek
            // fail. Once cleared, a file that has grown meanwhile is read on.
            in->clear();
            return sink.write(buf->data(), static_cast<size_t>(got));
          });
      return;
    }
    res.set_content_provider(
        static_cast<size_t>(size), reply.content_type,
        [this, in, stall, pace, first, buf](size_t offset, size_t length, httplib::DataSink& sink) {
          auto wait = *first ? stall : pace;
          *first = false;
          if (wait.count() > 0 && !Wait(wait)) return false;
          in->seekg(static_cast<std::streamoff>(offset));
          in->read(buf->data(), static_cast<std::streamsize>(std::min(length, buf->size())));
          auto got = in->gcount();
          // The length is already announced, so a file that turned out shorter ends the transfer
          // as a failure.
          if (got <= 0) return false;
          return sink.write(buf->data(), static_cast<size_t>(got));
        });
  }
};

FakeBackend::FakeBackend(Scheme scheme) : impl_(std::make_unique<Impl>()) {
  if (scheme != Scheme::kHttp) {
    const Pki& pki = TestPki();
    const std::string& cert =
        scheme == Scheme::kHttpsOtherName ? pki.other_name_cert_file : pki.cert_file;
    impl_->server = std::make_unique<httplib::SSLServer>(cert.c_str(), pki.key_file.c_str());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  auto& svr = *impl_->server;
  // A connection occupies a worker for as long as it is open, idle or stalled, so the pool is
  // large enough for many at once. The server takes ownership of the queue.
  svr.new_task_queue = [] { return new httplib::ThreadPool(48); };
  svr.set_keep_alive_max_count(100000);
  svr.set_keep_alive_timeout(2);
  svr.set_tcp_nodelay(true);
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->Serve(req, res);
  };
  svr.Get(".*", serve);
  svr.Post(".*", serve);
  svr.Put(".*", serve);
  svr.Patch(".*", serve);
  svr.Delete(".*", serve);
  // Bound before the thread starts, so the port and base address are known when the constructor
  // returns.
  impl_->port = svr.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("fake backend: cannot bind");
  impl_->base = std::string(scheme == Scheme::kHttp ? "http" : "https") +
                "://127.0.0.1:" + std::to_string(impl_->port);
  // The loop below waits until the server accepts connections. A request or a stop() right after
  // construction therefore finds it running.
  impl_->thread = std::thread([&svr] { svr.listen_after_bind(); });
  while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeBackend::~FakeBackend() {
  {
    std::lock_guard lock(impl_->mu);
    // Set before stop(), so that workers sleeping in Wait wake up and finish.
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  // Idle client connections would keep the server's workers waiting.
  http::CloseIdleConnections();
  impl_->server->stop();
  // The workers use impl_, so the thread has to end before the members go.
  if (impl_->thread.joinable()) impl_->thread.join();
}

const std::string& FakeBackend::base() const { return impl_->base; }
std::string FakeBackend::Url(std::string_view path) const {
  return impl_->base + std::string(path);
}
int FakeBackend::port() const { return impl_->port; }

// Const because only the object behind impl_ changes. The authority is installed for HTTPS alone.
void FakeBackend::UseAsBackend() const {
  impl_->as_backend.emplace(api::BackendOptions{.base = impl_->base});
  if (impl_->base.starts_with("https:"))
    impl_->trust.emplace(http::TrustedAuthorities{.ca_file = CaFile()});
}

void FakeBackend::OnServed(Observer observer) {
  std::lock_guard lock(impl_->mu);
  impl_->observer = std::move(observer);
}

// Adds to the end and removes nothing. A request that was already matched goes on with its old
// handler.
void FakeBackend::On(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void FakeBackend::On(std::string method, std::string path, Reply reply) {
  On(std::move(method), std::move(path), [reply](const RecordedRequest&) { return reply; });
}

void FakeBackend::On(const api::Endpoint& endpoint, Handler handler, const std::string& suffix) {
  On(api::MethodName(endpoint.method), endpoint.path + suffix, std::move(handler));
}

void FakeBackend::On(const api::Endpoint& endpoint, Reply reply, const std::string& suffix) {
  On(api::MethodName(endpoint.method), endpoint.path + suffix, std::move(reply));
}

std::vector<RecordedRequest> FakeBackend::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// Compares the decoded path exactly, without wildcards or templates, and whatever the method.
std::vector<RecordedRequest> FakeBackend::RequestsTo(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests)
    if (r.path == path) out.push_back(r);
  return out;
}

// Matches like a route does, but ignores the method, so GET and PUT on one path are both returned.
std::vector<RecordedRequest> FakeBackend::RequestsTo(const api::Endpoint& endpoint) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests)
    if (MatchesPath(endpoint.path, r, nullptr)) out.push_back(r);
  return out;
}

RecordedRequest FakeBackend::LastRequest() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests.empty() ? RecordedRequest{} : impl_->requests.back();
}

size_t FakeBackend::RequestCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests.size();
}

size_t FakeBackend::Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->ports.size();
}

int FakeBackend::PeakConcurrent() const {
  std::lock_guard lock(impl_->mu);
  return impl_->peak;
}

// Routes and the count of requests in progress stay. The next request sets the peak to what is
// active then, and a connection that is still open counts again once it is used.
void FakeBackend::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
  impl_->ports.clear();
  impl_->peak = 0;
}

const std::string& FakeBackend::CaFile() { return TestPki().ca_file; }

// Binds to port 0 so that the system picks a free port, reads the number back and closes the
// socket without ever listening on it.
std::string FakeBackend::ClosedPortUrl() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("fake backend: no free port");
  }
  int port = ntohs(addr.sin_port);
  close(fd);
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace morvi::testing
