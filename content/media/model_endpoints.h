// The backend's endpoints of the game's models, beside the records of
// backend/endpoints.h (the fake backend serves them from here too).
#pragma once

#include "backend/endpoints.h"

namespace morvi::endpoints {

inline constexpr Endpoint kCacheModels{Method::kGet, "/api/launcher/cache/models", 10s, kMiB,
                                       kToken};
inline constexpr Endpoint kCacheModel{Method::kGet, "/api/launcher/cache/models/{id}", 10s, kMiB,
                                      kToken};
// The model file itself, read raw up to 16 MiB.
inline constexpr Endpoint kCacheModelRaw{Method::kGet, "/api/launcher/cache/models/{id}/raw", 30s,
                                         16 * kMiB, kToken};

}  // namespace morvi::endpoints
