// The backend's cache repack service: full cache builds (jobs) and the raw
// sprite workspace that a folder import fills through sessions. Every
// action has the same time limit and reply limit; the build's archive comes
// from its own path under the job, within 30 minutes.
#pragma once

#include "backend/endpoints.h"

namespace morvi::endpoints {

inline constexpr std::chrono::milliseconds kRepackTimeout = 120s;
inline constexpr size_t kRepackReplyLimit = 72 * kMiB;

#define MORVI_REPACK_PATH "/api/launcher/cache/repack"
inline constexpr Endpoint kRepackList{Method::kGet, MORVI_REPACK_PATH, kRepackTimeout,
                                      kRepackReplyLimit, kToken};
inline constexpr Endpoint kRepackStart{Method::kPost, MORVI_REPACK_PATH, kRepackTimeout,
                                       kRepackReplyLimit, kToken};
inline constexpr Endpoint kRepackClearImport{Method::kDelete, MORVI_REPACK_PATH "/raw",
                                             kRepackTimeout, kRepackReplyLimit, kToken};
inline constexpr Endpoint kRepackRawBegin{Method::kPost, MORVI_REPACK_PATH "/raw-begin",
                                          kRepackTimeout, kRepackReplyLimit, kToken};
inline constexpr Endpoint kRepackRawBatch{Method::kPost, MORVI_REPACK_PATH "/raw-batch",
                                          kRepackTimeout, kRepackReplyLimit, kToken};
inline constexpr Endpoint kRepackRawFinish{Method::kPost, MORVI_REPACK_PATH "/raw-finish",
                                           kRepackTimeout, kRepackReplyLimit, kToken};
inline constexpr Endpoint kRepackJob{Method::kGet, MORVI_REPACK_PATH "/{id}", kRepackTimeout,
                                     kRepackReplyLimit, kToken};
inline constexpr Endpoint kRepackJobDelete{Method::kDelete, MORVI_REPACK_PATH "/{id}",
                                           kRepackTimeout, kRepackReplyLimit, kToken};
inline constexpr Endpoint kRepackRawEntryDelete{Method::kDelete, MORVI_REPACK_PATH "/raw/{id}",
                                                kRepackTimeout, kRepackReplyLimit, kToken};
inline constexpr Endpoint kRepackDownload{Method::kGet, MORVI_REPACK_PATH "/{id}/build.zip",
                                          std::chrono::minutes(30), 0, kToken};
#undef MORVI_REPACK_PATH

}  // namespace morvi::endpoints
