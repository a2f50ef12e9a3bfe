// The app: scheme: the interface bundle served from memory, slow requests
// on a worker.
#include "shell/shell_internal.h"

namespace morvi::shell_internal {

using nlohmann::json;

// ---------- Assets ----------

void FinishAsset(WebKitURISchemeRequest* request, const AssetResponse& response) {
  // Both kinds of body end up as one GBytes, so the rest need not know which the handler filled;
  // `bytes` wins when both are set, and an empty body gives a stream of length 0.
  std::shared_ptr<GBytes> bytes = response.bytes;
  if (!bytes) {
    // WebKit may read the stream after `response` is gone, so the body is copied into a string
    // that the GBytes owns and deletes with its last reference.
    auto* copy = new std::string(response.body);
    bytes.reset(g_bytes_new_with_free_func(
                    copy->data(), copy->size(),
                    [](gpointer p) { delete static_cast<std::string*>(p); }, copy),
                g_bytes_unref);
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes.get());
  WebKitURISchemeResponse* out =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes.get())));
  // The new response holds its own reference to the stream, so ours is dropped here.
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(
      out, static_cast<guint>(response.status),
      soup_status_get_phrase(static_cast<guint>(response.status)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers.entries())
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (const std::string* type = response.headers.Get("Content-Type"))
    webkit_uri_scheme_response_set_content_type(out, type->c_str());
  webkit_uri_scheme_response_set_http_headers(out, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, out);
  g_object_unref(out);
}

// A request answered off the main thread. The job owns one reference to it, which the destructor
// drops if the worker never took it over.
struct AssetJob : Job {
  AssetRequest req;
  WebKitURISchemeRequest* request = nullptr;

  ~AssetJob() override {
    if (request) g_object_unref(request);
  }
  void RunOnWorker(Run& run) override {
    auto response = std::make_shared<AssetResponse>();
    run.assets(req, *response);
    // Taken out of the job so that its destructor does not drop the same reference again; from
    // here on it belongs to the two callbacks, of which the one that runs drops it.
    auto* r = request;
    request = nullptr;
    run.core->Post(
        [r, response] {
          FinishAsset(r, *response);
          g_object_unref(r);
        },
        [r] { g_object_unref(r); });
    run.WorkDone();
  }
};

void OnAssetRequest(WebKitURISchemeRequest* request, gpointer user) {
  auto& run = *static_cast<Run*>(user);
  AssetRequest req;
  const gchar* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  // The flag leaves the path's escapes alone, so that they are decoded once, below: "%2500"
  // becomes the text "%00", not a NUL.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  bool own_host = false;
  bool path_ok = false;
  if (uri) {
    const char* host = g_uri_get_host(uri);
    own_host = host && g_ascii_strcasecmp(host, kAppHost) == 0;
    if (auto path = DecodeRequestPath(g_uri_get_path(uri))) {
      req.path = std::move(*path);
      path_ok = true;
    }
    if (const char* q = g_uri_get_query(uri)) req.query = q;
    g_uri_unref(uri);
  }
  // An address of a host alone has an empty path and asks for "/". A failed decode lands here too,
  // but `path_ok` still refuses it.
  if (req.path.empty()) req.path = "/";
  // A path that does not decode ("%00", a bad escape) names nothing.
  if (!own_host || !path_ok || req.path.front() != '/') {
    AssetResponse response;
    AssetSecurityMiddleware(NotFoundHandler())(req, response);
    FinishAsset(request, response);
    return;
  }
  if (BundleHas(req.path)) {
    // Embedded files are served from memory right here.
    AssetResponse response;
    run.assets(req, response);
    FinishAsset(request, response);
    return;
  }
  auto job = std::make_unique<AssetJob>();
  job->req = std::move(req);
  // The answer comes after this callback has returned, so the job needs a reference of its own.
  job->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  Submit(run, std::move(job));
}

}  // namespace morvi::shell_internal
