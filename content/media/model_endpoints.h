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

namespace morvi::endpoints {

// Animation archives (decoded by the backend, JSON) and the NPCs that use
// a sequence; both read raw.
inline constexpr Endpoint kCacheAnimArchive{Method::kGet, "/api/launcher/cache/anims/{id}", 15s,
                                            16 * kMiB, kToken};
inline constexpr Endpoint kCacheSeqUsedBy{Method::kGet, "/api/launcher/cache/seqs/{id}/used-by",
                                          10s, 16 * kMiB, kToken};

// The reference set the backend mirrors, and the import of its models.
inline constexpr Endpoint kReferenceObjects{Method::kGet, "/api/launcher/cache/reference/objects",
                                            120s, 16 * kMiB, kToken};
inline constexpr Endpoint kReferenceObject{
    Method::kGet, "/api/launcher/cache/reference/objects/{id}", 120s, 16 * kMiB, kToken};
inline constexpr Endpoint kReferenceRefresh{Method::kPost, "/api/launcher/cache/reference/refresh",
                                            120s, kMiB, kToken};
inline constexpr Endpoint kReferenceModel{Method::kGet, "/api/launcher/cache/reference/models/{id}",
                                          120s, 16 * kMiB, kToken};
inline constexpr Endpoint kModelImportPreview{
    Method::kPost, "/api/launcher/cache/model-import/preview", 120s, 16 * kMiB, kToken};
inline constexpr Endpoint kModelImportPublish{
    Method::kPost, "/api/launcher/cache/model-import/publish", 120s, kMiB, kToken};

}  // namespace morvi::endpoints
