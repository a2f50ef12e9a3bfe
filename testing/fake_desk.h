// The one way a stateful service of the fake backend (a desk) is served:
// the desk lists its routes, and installing it puts every route that the
// launcher calls behind the checks the real service makes of the launcher's
// requests, whichever desk it belongs to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backend/endpoints.h"
#include "testing/fake_backend.h"

namespace morvi::testing {

struct FakeRoute {
  // Who calls the route: the launcher (its requests are checked), or anyone
  // (the website's side, a file server, a test's own path).
  enum class Caller { kLauncher, kAnyone };
  // What a request's body must be: JSON, or a multipart form (an upload).
  enum class Body { kJson, kForm };

  std::string method;
  std::string path;
  FakeBackend::Handler handler;
  Caller caller = Caller::kLauncher;
  Body body = Body::kJson;
};

// A launcher route of the client's endpoint table.
FakeRoute LauncherRoute(const api::Endpoint& endpoint, FakeBackend::Handler handler,
                        FakeRoute::Body body = FakeRoute::Body::kJson);
// A route anyone may call.
FakeRoute OpenRoute(std::string method, std::string path, FakeBackend::Handler handler);

// What the real service refuses from anything but the launcher (403 without
// its client identification, 406 when JSON is not accepted) and, for a
// request with a body, a body of the wrong kind (415, or 400 for broken
// JSON). Nothing when the request passes.
std::optional<Reply> RefuseLauncherRequest(const RecordedRequest& r, FakeRoute::Body body,
                                           bool reads_body);
// The route's handler as served: a launcher route behind those checks.
FakeBackend::Handler CheckedHandler(FakeRoute route);

class FakeDesk {
 public:
  virtual ~FakeDesk() = default;
  // Every route the desk serves.
  virtual std::vector<FakeRoute> Routes() = 0;
  // Serves the routes on `backend`, each launcher route checked; the desk
  // must outlive the backend's last request.
  void Install(FakeBackend& backend);
};

}  // namespace morvi::testing
