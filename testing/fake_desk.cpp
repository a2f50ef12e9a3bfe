/*
 * Builds the routes of the fake services and puts the launcher's ones behind request checks.
 * Install asks the desk for its routes and registers each through CheckedHandler, which runs
 * RefuseLauncherRequest first and calls the desk's handler only when nothing was refused.
 */
#include "testing/fake_desk.h"

#include <algorithm>
#include <utility>

namespace morvi::testing {
namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The media type of a header value, without parameters, lower-cased.
std::string MediaType(const std::string& value) {
  std::string type = Lower(value.substr(0, value.find(';')));
  type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
  return type;
}

// Takes the comma-separated entries in turn, so "text/html, application/json;q=0.9" passes on its
// second entry once the parameter and spaces are gone.
bool AcceptsJson(const std::string& accept) {
  if (accept.empty()) return true;  // no Accept header takes anything
  size_t start = 0;
  while (start <= accept.size()) {
    size_t comma = accept.find(',', start);
    std::string type = MediaType(accept.substr(start, comma - start));
    if (type == "application/json" || type == "application/*" || type == "*/*") return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

}  // namespace

FakeRoute LauncherRoute(const api::Endpoint& endpoint, FakeBackend::Handler handler,
                        FakeRoute::Body body) {
  return FakeRoute{api::MethodName(endpoint.method), endpoint.path, std::move(handler),
                   FakeRoute::Caller::kLauncher, body};
}

FakeRoute OpenRoute(std::string method, std::string path, FakeBackend::Handler handler) {
  return FakeRoute{std::move(method), std::move(path), std::move(handler),
                   FakeRoute::Caller::kAnyone};
}

std::optional<Reply> RefuseLauncherRequest(const RecordedRequest& r, FakeRoute::Body body,
                                           bool reads_body) {
  // Both marks are needed: "morvi" in any case within the User-Agent, and exactly "1" in the
  // launcher header.
  if (Lower(r.Header("User-Agent")).find("morvi") == std::string::npos ||
      r.Header("X-Morvi-Launcher") != "1")
    return JsonReply({{"error", "launcher_only"}}, 403);
  if (!AcceptsJson(r.Header("Accept"))) return JsonReply({{"error", "not_acceptable"}}, 406);
  if (!reads_body) return std::nullopt;
  // A POST, PUT or PATCH counts as having a body even when it is empty, so it still needs the
  // right Content-Type.
  bool has_body = !r.body.empty() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
  if (!has_body) return std::nullopt;
  const std::string type = MediaType(r.Header("Content-Type"));
  if (body == FakeRoute::Body::kForm) {
    if (type != "multipart/form-data") return JsonReply({{"error", "unsupported_media_type"}}, 415);
    return std::nullopt;
  }
  if (type != "application/json") return JsonReply({{"error", "unsupported_media_type"}}, 415);
  if (r.Json().is_discarded()) return JsonReply({{"error", "invalid_json"}}, 400);
  return std::nullopt;
}

FakeBackend::Handler CheckedHandler(FakeRoute route) {
  // An open route gets its bare handler, with none of the launcher checks.
  if (route.caller == FakeRoute::Caller::kAnyone) return std::move(route.handler);
  return [body = route.body, handler = std::move(route.handler)](const RecordedRequest& r) {
    std::optional<Reply> refused = RefuseLauncherRequest(r, body, true);
    return refused ? *refused : handler(r);
  };
}

void FakeDesk::Install(FakeBackend& backend) {
  for (auto& route : Routes()) {
    // Method and path are copied first because the same call moves the route away, and the order
    // in which arguments are evaluated is not fixed.
    std::string method = route.method, path = route.path;
    backend.On(std::move(method), std::move(path), CheckedHandler(std::move(route)));
  }
}

}  // namespace morvi::testing
