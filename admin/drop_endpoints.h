// The endpoints of the NPC drop catalog, shared with the fake backend.
#pragma once

#include "backend/endpoints.h"

namespace morvi::endpoints {

// The size is an inclusive reply limit: a list reply of exactly kMiB is accepted, one byte more
// fails the call.
inline constexpr Endpoint kNpcDropList{Method::kGet, "/api/launcher/npc-drops/tables", 10s, kMiB,
                                       kToken};
// The name in braces must match the path argument that NpcDropGet passes.
inline constexpr Endpoint kNpcDropGet{Method::kGet, "/api/launcher/npc-drops/tables/{owner_id}",
                                      10s, kMiB, kToken};
inline constexpr Endpoint kNpcDropHistory{Method::kGet, "/api/launcher/npc-drops/history", 10s,
                                          kMiB, kToken};
// The two previews get 30 s and publishing 45 s, against 10 s for the reads.
inline constexpr Endpoint kNpcDropPreview{Method::kPost, "/api/launcher/npc-drops/preview", 30s,
                                          kMiB, kToken};
inline constexpr Endpoint kNpcDropRollbackPreview{
    Method::kPost, "/api/launcher/npc-drops/rollback-preview", 30s, kMiB, kToken};
inline constexpr Endpoint kNpcDropPublish{Method::kPost, "/api/launcher/npc-drops/publish", 45s,
                                          kMiB, kToken};

}  // namespace morvi::endpoints
