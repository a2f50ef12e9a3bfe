// The endpoints of the game client's launch: the client log lines the
// bridge passes on.
// Records as in backend/endpoints.h, shared with the fake backend of the
// tests.
#pragma once

#include "backend/endpoints.h"

namespace morvi::endpoints {

// Game client.
inline constexpr Endpoint kBridgeClientLogs{Method::kPost, "/api/launcher/client-logs", 15s, kMiB,
                                            kToken};

}  // namespace morvi::endpoints
