// The endpoints of the NPC placements: the map underlay's catalog and
// tiles, the list and map points, one placement, validation, the review
// queue of drafts, the preview of a publication plan and its publication.
#pragma once

#include "backend/endpoints.h"

namespace morvi::endpoints {

inline constexpr Endpoint kNpcPlacementUnderlay{
    Method::kGet, "/api/launcher/admin/npc-placements/underlay", 10s, kMiB, kToken};
// One terrain tile (a PNG) of the catalog's revision.
inline constexpr Endpoint kNpcPlacementUnderlayTile{
    Method::kGet, "/api/launcher/admin/npc-placements/underlay/{revision}/{plane}/{region}", 15s,
    kMiB, kToken};
inline constexpr Endpoint kNpcPlacementList{Method::kGet, "/api/launcher/admin/npc-placements", 10s,
                                            kMiB, kToken};
inline constexpr Endpoint kNpcPlacementMap{Method::kGet, "/api/launcher/admin/npc-placements/map",
                                           10s, kMiB, kToken};
inline constexpr Endpoint kNpcPlacement{
    Method::kGet, "/api/launcher/admin/npc-placements/placement/{key}", 10s, kMiB, kToken};
inline constexpr Endpoint kNpcPlacementValidate{
    Method::kPost, "/api/launcher/admin/npc-placements/validate", 15s, kMiB, kToken};
// The review queue: its drafts (GET), a new or replaced draft (POST), and
// one draft discarded at its revision (DELETE).
inline constexpr Endpoint kNpcPlacementStaging{
    Method::kGet, "/api/launcher/admin/npc-placements/staging", 10s, kMiB, kToken};
inline constexpr Endpoint kNpcPlacementStage{
    Method::kPost, "/api/launcher/admin/npc-placements/staging", 15s, kMiB, kToken};
inline constexpr Endpoint kNpcPlacementDiscard{
    Method::kDelete, "/api/launcher/admin/npc-placements/staging/{id}", 15s, kMiB, kToken};
inline constexpr Endpoint kNpcPlacementPreview{
    Method::kPost, "/api/launcher/admin/npc-placements/preview", 30s, kMiB, kToken};
inline constexpr Endpoint kNpcPlacementPublish{
    Method::kPost, "/api/launcher/admin/npc-placements/publish", 110s, kMiB, kToken};

// Body and query keys.
inline constexpr const char* kNpcPlacementMovementKey = "movement";
inline constexpr const char* kNpcPlacementKey = "placement";
inline constexpr const char* kNpcPlacementSourceKeyKey = "source_key";
inline constexpr const char* kNpcPlacementOperationKey = "operation";
inline constexpr const char* kNpcPlacementSourceRevisionKey = "source_revision";
inline constexpr const char* kNpcPlacementQueueIdKey = "queue_id";
inline constexpr const char* kNpcPlacementQueueRevisionKey = "queue_revision";
inline constexpr const char* kNpcPlacementRevisionKey = "revision";
inline constexpr const char* kNpcPlacementIdsKey = "ids";
inline constexpr const char* kNpcPlacementPlanTokenKey = "plan_token";
inline constexpr const char* kNpcPlacementConfirmKey = "confirm";

}  // namespace morvi::endpoints
